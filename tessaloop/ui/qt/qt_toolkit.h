#pragma once

#include <memory>

#include <QWidget>

#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui::qt {

// The Qt toolkit: a QApplication for the UI thread, one fixed QWidget window per component,
// QApplication's event loop.
std::shared_ptr<Toolkit> toolkit();

// The widget of a window that this toolkit made; null for any other window.
QWidget* widget_of(ToolkitWindow& window);

} // namespace tessaloop::ui::qt
