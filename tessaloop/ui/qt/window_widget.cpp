#include "tessaloop/ui/qt/window_widget.h"

#include <cmath>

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

// ---- Window shell size constraints (layout): what the component derives from its reported
// limits goes to the window system as is; for this window 400 × 300, minimum = maximum.
namespace {
QSize to_size(WindowSize size) {
    return {static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height))};
}
void apply_shell_constraints(QWidget& widget, const ShellConstraints& shell) {
    if (shell.minimum_size) widget.setMinimumSize(to_size(*shell.minimum_size));
    if (shell.maximum_size) widget.setMaximumSize(to_size(*shell.maximum_size));
    widget.resize(to_size(shell.preferred_size));
}
} // namespace
// ---- End of window shell size constraints.

WindowWidget::WindowWidget(std::weak_ptr<UpdaterWindow> content, QProperty<ColorScheme>& scheme)
    : content_(std::move(content)), scheme_(scheme) {
    // The component exists while its window is made (create_window_once holds it).
    if (const std::shared_ptr<UpdaterWindow> component = content_.lock())
        apply_shell_constraints(*this, component->layout.shell.value());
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
