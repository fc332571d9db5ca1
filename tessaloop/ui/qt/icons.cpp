/*
 * Renders the two stroked button icons from inline SVG in a chosen colour, and loads the window
 * icon from a Qt resource. button_icon looks the icon up in Qt's pixmap cache by icon, size,
 * colour and pixel ratio, and only on a miss calls render_button_icon and stores the result.
 */
#include "tessaloop/ui/qt/icons.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace tessaloop::ui::qt {

const char kHelpIconSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
    R"(fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" )"
    R"(stroke-linejoin="round">)"
    R"(<circle cx="12" cy="12" r="10"/>)"
    R"(<path d="M9.09 9A3 3 0 0 1 14.92 10C14.92 12 11.92 13 11.92 13"/>)"
    R"(<path d="M12 17L12.01 17"/>)"
    R"(</svg>)";

const char kCloseIconSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
    R"(fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" )"
    R"(stroke-linejoin="round">)"
    R"(<path d="M18 6L6 18"/>)"
    R"(<path d="M6 6L18 18"/>)"
    R"(</svg>)";

QPixmap render_button_icon(ButtonIcon icon, QSize size, QColor color, qreal device_pixel_ratio) {
    const char* svg = icon == ButtonIcon::Help ? kHelpIconSvg : kCloseIconSvg;
    if (icon == ButtonIcon::None) return {};
    // The current colour is the button's text colour.
    QByteArray document(svg);
    // Only the RGB part goes into the document, as #rrggbb; the colour's alpha is applied
    // separately through the painter's opacity below.
    document.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(document);
    // Allocated in device pixels and tagged with the ratio, so at ratio 2 a 16 × 16 request gives
    // a 32 × 32 pixmap that still paints as 16 × 16.
    QPixmap pixmap(size * device_pixel_ratio);
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    // Cleared to transparent first, since the SVG has no fill and only its strokes should cover
    // the button.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QPixmap button_icon(ButtonIcon icon, QSize size, QColor color, qreal device_pixel_ratio) {
    // The key uses the ARGB name, so colours that differ only in alpha get separate entries,
    // unlike the RGB name written into the SVG.
    const QString key = QStringLiteral("tessaloop-button-icon-%1-%2x%3-%4-%5")
                            .arg(static_cast<int>(icon))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.name(QColor::HexArgb))
                            .arg(device_pixel_ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = render_button_icon(icon, size, color, device_pixel_ratio);
    // The rendered pixmap is returned whether or not the cache keeps it.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon window_icon() {
    QFile file(QStringLiteral(":/tessaloop/window_icon.jpg"));
    // A missing resource or undecodable data gives a null icon rather than an error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const QImage image = QImage::fromData(bytes, "jpg");
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace tessaloop::ui::qt
