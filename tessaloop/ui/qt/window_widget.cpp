#include "tessaloop/ui/qt/window_widget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QStyleHints>

#include "tessaloop/ui/qt/icons.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui::qt {

ColorScheme reported_color_scheme(const QWidget& widget) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    (void)widget;
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return ColorScheme::Dark;
    case Qt::ColorScheme::Light:
        return ColorScheme::Light;
    case Qt::ColorScheme::Unknown:
        return ColorScheme::None;
    }
    return ColorScheme::None;
#else
    // Qt 6.4 reports the scheme only through the palette the platform theme gives: light text
    // on a dark window is a dark scheme.
    const QPalette& palette = widget.palette();
    const int window = palette.color(QPalette::Window).lightness();
    const int text = palette.color(QPalette::WindowText).lightness();
    if (window < text) return ColorScheme::Dark;
    if (window > text) return ColorScheme::Light;
    return ColorScheme::None;
#endif
}

WindowWidget::WindowWidget(std::weak_ptr<UpdaterWindow> content, QProperty<ColorScheme>& scheme)
    : content_(std::move(content)), scheme_(scheme) {
    setFixedSize(kWindowWidth, kWindowHeight);
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(window_icon());
    update_color_scheme();
}

WindowWidget::~WindowWidget() = default;

void WindowWidget::forget_items() {
    update();
}

void WindowWidget::update_color_scheme() {
    scheme_ = reported_color_scheme(*this);
}

void WindowWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update_color_scheme();
    QWidget::changeEvent(event);
}

bool WindowWidget::event(QEvent* event) {
    if (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange)
        update_color_scheme();
    return QWidget::event(event);
}

void WindowWidget::paintEvent(QPaintEvent*) {
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    if (!component) return;
    QPainter painter(this);
    painter.fillRect(rect(), component->background.value());
}

} // namespace tessaloop::ui::qt
