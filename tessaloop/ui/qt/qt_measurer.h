#pragma once

#include <QFont>

#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui::qt {

// The platform's default UI font at a text's size and weight.
QFont text_font(TextFont font);

// Text measurement with QFontMetricsF, rounded up to whole pixels; push buttons measured by the
// application's QStyle as a QPushButton would be.
class QtMeasurer final : public Measurer {
  public:
    QSizeF text_size(const QString& text, TextFont font) const override;
    PushButtonMetrics push_button(const QString& caption, bool has_icon) const override;
};

} // namespace tessaloop::ui::qt
