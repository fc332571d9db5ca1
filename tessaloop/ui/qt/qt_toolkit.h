#pragma once

#include <memory>

#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui::qt {

// The Qt toolkit: a QApplication for the UI thread, one fixed QWidget window per component,
// QApplication's event loop.
std::shared_ptr<Toolkit> toolkit();

} // namespace tessaloop::ui::qt
