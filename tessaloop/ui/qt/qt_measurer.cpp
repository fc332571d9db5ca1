#include "tessaloop/ui/qt/qt_measurer.h"

#include <cmath>

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionButton>

namespace tessaloop::ui::qt {

namespace {

// The icon size the push button draws its icon at.
constexpr int kButtonIconSize = 16;

} // namespace

QFont text_font(TextFont font) {
    QFont f = QApplication::font();
    f.setPixelSize(static_cast<int>(std::lround(font.pixel_size)));
    if (font.weight != 0) f.setWeight(static_cast<QFont::Weight>(font.weight));
    return f;
}

QSizeF QtMeasurer::text_size(const QString& text, TextFont font) const {
    const QSizeF size = QFontMetricsF(text_font(font)).size(0, text);
    return {std::ceil(size.width()), std::ceil(size.height())};
}

PushButtonMetrics QtMeasurer::push_button(const QString& caption, bool has_icon) const {
    const QFont font = QApplication::font("QPushButton");
    const QFontMetrics metrics(font);
    QStyleOptionButton option;
    option.text = caption;
    option.fontMetrics = metrics;
    if (has_icon) option.iconSize = QSize(kButtonIconSize, kButtonIconSize);

    // The content: the caption's lines and the icon beside them.
    QSize content = caption.isEmpty() ? QSize(0, 0) : metrics.size(Qt::TextShowMnemonic, caption);
    if (has_icon) {
        content.rwidth() += kButtonIconSize + (caption.isEmpty() ? 0 : 4);
        content.setHeight(std::max(content.height(), kButtonIconSize));
    }
    // A button never gets lower than a line of text.
    QSize contents(content.width(), std::max(content.height(), metrics.height()));
    const QSize preferred =
        QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, nullptr);

    PushButtonMetrics result;
    result.preferred_width = static_cast<float>(preferred.width());
    result.preferred_height = static_cast<float>(preferred.height());
    result.minimum_width = result.preferred_width;
    result.minimum_height = result.preferred_height;
    result.content_minimum_width = static_cast<float>(content.width());
    result.content_minimum_height = static_cast<float>(content.height());
    return result;
}

} // namespace tessaloop::ui::qt
