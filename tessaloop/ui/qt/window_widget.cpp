#include "tessaloop/ui/qt/window_widget.h"

#include <cmath>

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

#include "tessaloop/ui/qt/icons.h"
#include "tessaloop/ui/updater_window.h"
#include "tessaloop/ui/window_texts.h"

namespace tessaloop::ui::qt {

namespace {

// Frame interval of the indeterminate progress bar's animation.
constexpr int kBusyFrameMs = 30;

} // namespace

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
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    clock_.start();
    next_frame_.setSingleShot(true);
    next_frame_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&next_frame_, &QTimer::timeout, this, [this] { update(); });
    update_color_scheme();
    if (const std::shared_ptr<UpdaterWindow> component = content_.lock()) subscribe(*component);
}

WindowWidget::~WindowWidget() = default;

RectOf WindowWidget::rect_of(UpdaterWindow& component) {
    return [&component](std::uint32_t node) { return component.item_rect(node); };
}

void WindowWidget::subscribe(UpdaterWindow& c) {
    // Everything that is drawn: a change schedules a repaint.
    const auto repaint = [this] {
        if (!painting_) update();
    };
    const auto watch = [&](auto& property) { notifiers_.push_back(property.addNotifier(repaint)); };
    watch(c.background);
    for (std::uint32_t n = 0; n < kElementCount; ++n) {
        if (WrapperElement* w = c.wrapper_at(n)) watch(w->shown);
        if (TextElement* t = c.text_at(n)) {
            watch(t->text);
            watch(t->color);
        }
        if (PushButtonElement* b = c.push_button_at(n)) {
            watch(b->icon);
            watch(b->enabled);
            watch(b->hovered);
            watch(b->pressed);
            watch(b->has_focus);
        }
        if (ProgressBarElement* bar = c.progress_bar_at(n)) {
            watch(bar->value);
            watch(bar->indeterminate);
        }
    }
}

void WindowWidget::forget_items() {
    notifiers_.clear();
    hovered_.reset();
    pressed_.reset();
    focus_.reset();
    next_frame_.stop();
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
    if (event->type() == QEvent::ApplicationFontChange) {
        // Every text and push button is measured in the application's fonts.
        if (const std::shared_ptr<UpdaterWindow> component = content_.lock())
            component->font_generation = component->font_generation.value() + 1;
        update();
    }
    return QWidget::event(event);
}

void WindowWidget::schedule_animation(UpdaterWindow& c) {
    const std::uint64_t now = c.animation_clock_ms.value();
    int wait = -1;
    // The connecting text changes at phase boundaries only: the next frame falls on the next.
    if (c.connecting_page.shown.value()) wait = static_cast<int>(next_connecting_change_in(now));
    if (c.is_shown(node_of(ElementId::ProgressBar)) && c.progress_bar.indeterminate.value())
        wait = wait < 0 ? kBusyFrameMs : std::min(wait, kBusyFrameMs);
    if (wait >= 0)
        next_frame_.start(wait);
    else
        next_frame_.stop();
}

void WindowWidget::paintEvent(QPaintEvent*) {
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    if (!component) return;
    painting_ = true;
    // Each animation's clock moves on only while what it animates is drawn, so that nothing
    // hidden changes, re-evaluates or is announced.
    const auto now = static_cast<std::uint64_t>(clock_.elapsed());
    if (component->connecting_page.shown.value()) component->animation_clock_ms = now;
    if (component->progress_bar.indeterminate.value() &&
        component->is_shown(node_of(ElementId::ProgressBar)))
        component->progress_bar.animation_clock_ms = now;
    QPainter painter(this);
    paint_window(painter, *component, rect_of(*component), *this);
    painting_ = false;
    schedule_animation(*component);
}

std::optional<std::uint32_t> WindowWidget::button_at(QPointF position) {
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    if (!component) return std::nullopt;
    const RectOf rects = rect_of(*component);
    // The topmost first: later siblings are drawn over earlier ones.
    for (auto it = kPushButtons.rbegin(); it != kPushButtons.rend(); ++it)
        if (component->is_interactive(*it) && window_rect(rects, *it).contains(position))
            return *it;
    return std::nullopt;
}

void WindowWidget::move_flag(std::optional<std::uint32_t>& holder,
                             std::optional<std::uint32_t> node,
                             QProperty<bool> PushButtonElement::*flag) {
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    if (!component || node == holder) return;
    if (holder) component->push_button_at(*holder)->*flag = false;
    holder = node;
    if (holder) component->push_button_at(*holder)->*flag = true;
}

void WindowWidget::set_hovered(std::optional<std::uint32_t> node) {
    move_flag(hovered_, node, &PushButtonElement::hovered);
}

void WindowWidget::set_pressed(std::optional<std::uint32_t> node) {
    move_flag(pressed_, node, &PushButtonElement::pressed);
}

void WindowWidget::set_focus(std::optional<std::uint32_t> node) {
    move_flag(focus_, node, &PushButtonElement::has_focus);
}

void WindowWidget::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<std::uint32_t> under = button_at(event->position());
    set_hovered(under);
    // A button pressed with the pointer looks pressed only while the pointer is over it.
    if (pressed_ && !pressed_by_key_)
        if (const auto c = content_.lock())
            c->push_button_at(*pressed_)->pressed = under == pressed_;
}

void WindowWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const std::optional<std::uint32_t> under = button_at(event->position());
    if (!under) return;
    // Focus taken with the pointer: the style draws no focus frame.
    setAttribute(Qt::WA_KeyboardFocusChange, false);
    set_focus(under);
    pressed_by_key_ = false;
    set_pressed(under);
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_ || pressed_by_key_) return;
    const std::uint32_t pressed = *pressed_;
    set_pressed(std::nullopt);
    // The click counts only over the same button, while it still takes input.
    if (button_at(event->position()) != pressed) return;
    if (const auto c = content_.lock()) c->push_button_at(pressed)->click();
}

void WindowWidget::leaveEvent(QEvent*) {
    set_hovered(std::nullopt);
}

bool WindowWidget::focusNextPrevChild(bool next) {
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    if (!component) return false;
    // Tab moves through the shown, enabled push buttons in tree order, round and round.
    const auto count = static_cast<int>(kPushButtons.size());
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (focus_ == kPushButtons[i]) at = i;
    for (int step = 1; step <= count; ++step) {
        const int start = at < 0 ? (next ? -1 : count) : at;
        const int i = ((start + (next ? step : -step)) % count + count) % count;
        if (component->is_interactive(kPushButtons[i])) {
            // Focus moved with the keyboard: the style draws the focus frame, so the user sees
            // where it went.
            setAttribute(Qt::WA_KeyboardFocusChange, true);
            if (focus_ == kPushButtons[i]) update();
            set_focus(kPushButtons[i]);
            return true;
        }
    }
    set_focus(std::nullopt);
    return true;
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    const bool usable = component && focus_ && component->is_interactive(*focus_);
    switch (event->key()) {
    case Qt::Key_Space:
        // Like a standard button: down on press, click on release.
        if (usable && !event->isAutoRepeat()) {
            pressed_by_key_ = true;
            set_pressed(focus_);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (usable && !event->isAutoRepeat()) component->push_button_at(*focus_)->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void WindowWidget::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !pressed_by_key_) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    const std::uint32_t pressed = *pressed_;
    set_pressed(std::nullopt);
    pressed_by_key_ = false;
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    if (component && component->is_interactive(pressed))
        component->push_button_at(pressed)->click();
}

void WindowWidget::focusOutEvent(QFocusEvent* event) {
    if (pressed_by_key_) {
        set_pressed(std::nullopt);
        pressed_by_key_ = false;
    }
    QWidget::focusOutEvent(event);
}

} // namespace tessaloop::ui::qt
