#pragma once

#include <memory>

#include <QProperty>

#include "tessaloop/ui/light_dark_palette.h"
#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui {

// What the component owns besides its elements: the palette, the slot of the toolkit window
// that shows the component (empty until create_window_once fills it) and a weak reference back
// to the component. Ownership runs one way only: component, globals, palette and window.
struct WindowGlobals {
    std::unique_ptr<LightDarkPalette> palette;
    QProperty<std::shared_ptr<ToolkitWindow>> window;
    std::weak_ptr<UpdaterWindow> component;
    std::shared_ptr<Toolkit> toolkit;
};

// Gives the window in the slot, creating it the first time; a failure leaves the slot empty so
// a later call tries again.
std::expected<std::shared_ptr<ToolkitWindow>, PlatformError>
create_window_once(WindowGlobals& globals);

} // namespace tessaloop::ui
