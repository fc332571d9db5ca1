#pragma once

#include <memory>

#include <QColor>
#include <QProperty>

#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui {

struct WindowGlobals;

// The window's two colours, following the colour scheme that the system reports for the
// window: dark gives #1c1c1c and white, light or no scheme #fafafa and black at alpha 230.
class LightDarkPalette {
  public:
    // Installs the four bindings in the order background, colour scheme, dark flag, foreground.
    // The scheme is read from the window in the globals' slot; no window reports no scheme.
    explicit LightDarkPalette(std::weak_ptr<WindowGlobals> globals);
    LightDarkPalette(const LightDarkPalette&) = delete;
    LightDarkPalette& operator=(const LightDarkPalette&) = delete;

    QProperty<QColor> background_color;
    QProperty<ColorScheme> color_scheme;
    QProperty<bool> dark;
    QProperty<QColor> foreground_color;

  private:
    std::weak_ptr<WindowGlobals> globals_;
};

} // namespace tessaloop::ui
