/*
 * Measures texts and push buttons with Qt for the layout code. Texts are measured with the
 * application font at a whole pixel size that fitted_pixel_size may step down until the text fits
 * its room. Push buttons are sized by the current QStyle around their caption and optional icon.
 */
#include "tessaloop/ui/qt/qt_measurer.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionButton>

#include "tessaloop/ui/widget_parts.h"

namespace tessaloop::ui::qt {

int fitted_pixel_size(TextFont font, const std::function<QSizeF(int pixel_size)>& size_at) {
    const int own = static_cast<int>(std::lround(font.pixel_size));
    // With no room on either axis, the result is the font's own size rounded to the nearest pixel,
    // so 13.6 becomes 14.
    if (font.fit_width <= 0 && font.fit_height <= 0) return own;
    const auto fits = [&font](QSizeF size) {
        // A room of zero or less sets no limit on that axis.
        return (font.fit_width <= 0 || size.width() <= font.fit_width) &&
               (font.fit_height <= 0 || size.height() <= font.fit_height);
    };
    // Example: own size 14, room 100 wide; widths of 120 at 14, 108 at 13 and 99 at 12 give 12.
    if (fits(size_at(own))) return own;
    // Downwards one pixel at a time: hinting makes widths not strictly proportional to the size,
    // so the first size that fits is the largest one.
    for (int size = own - 1; size > kSmallestFittedPixelSize; --size)
        if (fits(size_at(size))) return size;
    // Reached when no size from own − 1 down to kSmallestFittedPixelSize + 1 fits: own 14 then
    // gives 10, while own 8, for which the loop does not run, stays 8.
    return std::min(own, kSmallestFittedPixelSize);
}

QFont text_font(int pixel_size, int weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixel_size);
    // A weight of 0 keeps the application font's own weight.
    if (weight != 0) f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

namespace {

QSizeF natural_size(const QString& text, const QFont& font) {
    // With flags 0 the text is measured with its line breaks; both sides are rounded up, so a
    // 52.3-pixel width reserves 53.
    const QSizeF size = QFontMetricsF(font).size(0, text);
    return {std::ceil(size.width()), std::ceil(size.height())};
}

} // namespace

QFont text_font(const QString& text, TextFont font) {
    const int size = fitted_pixel_size(font, [&](int pixel_size) {
        return natural_size(text, text_font(pixel_size, font.weight));
    });
    return text_font(size, font.weight);
}

QSizeF QtMeasurer::text_size(const QString& text, TextFont font) const {
    return natural_size(text, text_font(text, font));
}

PushButtonMetrics QtMeasurer::push_button(const QString& caption, bool has_icon) const {
    // The font Qt assigns to QPushButton widgets, which can differ from the general application
    // font.
    const QFont font = QApplication::font("QPushButton");
    const QFontMetrics metrics(font);
    QStyleOptionButton option;
    option.text = caption;
    option.fontMetrics = metrics;
    // Measured at the size it is drawn at.
    constexpr int icon_size = static_cast<int>(kButtonIconSize);
    if (has_icon) option.iconSize = QSize(icon_size, icon_size);

    // The content: the caption's lines and the icon beside them.
    QSize content = caption.isEmpty() ? QSize(0, 0) : metrics.size(Qt::TextShowMnemonic, caption);
    if (has_icon) {
        // A caption of width w and an icon give w + icon_size + 4, the 4 separating them; an icon
        // alone gives just icon_size.
        content.rwidth() += icon_size + (caption.isEmpty() ? 0 : 4);
        content.setHeight(std::max(content.height(), icon_size));
    }
    // A button never gets lower than a line of text.
    QSize contents(content.width(), std::max(content.height(), metrics.height()));
    const QSize preferred =
        QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, nullptr);

    PushButtonMetrics result;
    result.preferred_width = static_cast<float>(preferred.width());
    result.preferred_height = static_cast<float>(preferred.height());
    // Minimum equals preferred, so the layout never squeezes a button below the style's size.
    result.minimum_width = result.preferred_width;
    result.minimum_height = result.preferred_height;
    result.content_minimum_width = static_cast<float>(content.width());
    result.content_minimum_height = static_cast<float>(content.height());
    return result;
}

} // namespace tessaloop::ui::qt
