/*
 * Binds the palette's colours to the dark flag, which follows the colour scheme of the window held
 * in the shared globals; each binding is re-evaluated when a property it reads changes.
 */
#include "tessaloop/ui/light_dark_palette.h"

#include "tessaloop/ui/window_globals.h"

namespace tessaloop::ui {

LightDarkPalette::LightDarkPalette(std::weak_ptr<WindowGlobals> globals)
    : globals_(std::move(globals)) {
    background_color.setBinding(
        [this] { return dark.value() ? QColor(0x1c, 0x1c, 0x1c) : QColor(0xfa, 0xfa, 0xfa); });
    color_scheme.setBinding([this] {
        // Once the globals are gone, or while no window is set, the scheme is None and the palette
        // stays light.
        const std::shared_ptr<WindowGlobals> globals = globals_.lock();
        if (!globals) return ColorScheme::None;
        const std::shared_ptr<ToolkitWindow> window = globals->window.value();
        return window ? window->color_scheme.value() : ColorScheme::None;
    });
    dark.setBinding([this] { return color_scheme.value() == ColorScheme::Dark; });
    foreground_color.setBinding(
        [this] { return dark.value() ? QColor(0xff, 0xff, 0xff) : QColor(0x00, 0x00, 0x00, 230); });
}

} // namespace tessaloop::ui
