#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

#include "tessaloop/ui/elements.h"

namespace tessaloop::ui::qt {

// The two button icons as SVG documents: 24 × 24, no fill, strokes of width 2 in the current
// colour with round caps and joins.
extern const char kHelpIconSvg[];
extern const char kCloseIconSvg[];

// A button icon rendered at `size` device-independent pixels with its strokes in `color`.
QPixmap render_button_icon(ButtonIcon icon, QSize size, QColor color, qreal device_pixel_ratio);

// The same, rendered once and then taken from Qt's pixmap cache (UI thread only).
QPixmap button_icon(ButtonIcon icon, QSize size, QColor color, qreal device_pixel_ratio);

// The window icon, decoded from the JPEG carried in the program.
QIcon window_icon();

} // namespace tessaloop::ui::qt
