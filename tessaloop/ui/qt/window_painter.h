#pragma once

#include <cstdint>
#include <functional>

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include "tessaloop/ui/window_layout.h"

namespace tessaloop::ui {
class UpdaterWindow;
}

namespace tessaloop::ui::qt {

// The rectangle of a node relative to its parent (the component's item_rect).
using RectOf = std::function<ItemRect(std::uint32_t node)>;

// The rectangle of a node in window coordinates.
QRectF window_rect(const RectOf& rect_of, std::uint32_t node);

// Draws the component: the background, then the element tree in drawing order (a later sibling
// over an earlier one), hidden wrappers with everything inside them left out, and elements
// outside `region` (what is being repainted) skipped. Push buttons and the progress bar are
// drawn by the widget's QStyle, so they look native.
void paint_window(QPainter& painter, UpdaterWindow& window, const RectOf& rect_of,
                  const QWidget& widget, const QRegion& region);

// How many pixels of a progress bar `width` pixels wide are filled for `value` (held between 0
// and 1): the drawn length, which changes far less often than the value.
int progress_bar_fill(float value, int width);

} // namespace tessaloop::ui::qt
