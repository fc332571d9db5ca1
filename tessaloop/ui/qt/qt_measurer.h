#pragma once

#include <functional>

#include <QFont>

#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui::qt {

// A text with a room is never shrunk below this pixel size to fit it.
inline constexpr int kSmallestFittedPixelSize = 10;

// The whole pixel size a text is measured and drawn at. Its own size, unless the font names a
// room and the text at its own size (measured by `size_at`, rounded up) is wider or taller than
// that room: then the largest smaller size at which it fits, in steps of one pixel (the
// toolkit's fonts take whole pixel sizes), and where none fits, kSmallestFittedPixelSize.
int fitted_pixel_size(TextFont font, const std::function<QSizeF(int pixel_size)>& size_at);

// The platform's default UI font at a pixel size and a weight.
QFont text_font(int pixel_size, int weight);

// The font a text is measured and drawn with: its own, or smaller where it must fit its room.
QFont text_font(const QString& text, TextFont font);

// Text measurement with QFontMetricsF, rounded up to whole pixels; push buttons measured by the
// application's QStyle as a QPushButton would be.
class QtMeasurer final : public Measurer {
  public:
    QSizeF text_size(const QString& text, TextFont font) const override;
    PushButtonMetrics push_button(const QString& caption, bool has_icon) const override;
};

} // namespace tessaloop::ui::qt
