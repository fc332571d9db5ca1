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

// How far past its own rectangle the style may draw a progress bar (the rounded end of its
// fill, a frame's shadow).
constexpr int kBarOverdraw = 6;

// The progress bar's value is drawn at most once a frame (60 a second): the reports of a fast
// flash write come far more often.
constexpr int kProgressFrameMs = 16;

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
    QObject::connect(&next_frame_, &QTimer::timeout, this, [this] {
        if (const std::shared_ptr<UpdaterWindow> component = content_.lock())
            next_frame(*component);
    });
    progress_frame_.setSingleShot(true);
    QObject::connect(&progress_frame_, &QTimer::timeout, this, [this] {
        if (const std::shared_ptr<UpdaterWindow> component = content_.lock())
            update(progress_bar_rect(*component));
    });
    update_color_scheme();
    if (const std::shared_ptr<UpdaterWindow> component = content_.lock()) subscribe(*component);
}

WindowWidget::~WindowWidget() = default;

RectOf WindowWidget::rect_of(UpdaterWindow& component) {
    return [&component](std::uint32_t node) { return component.item_rect(node); };
}

void WindowWidget::subscribe(UpdaterWindow& c) {
    // Everything else that is drawn changes seldom (pages, texts, colours, button states): a
    // change schedules a repaint of the whole window, which Qt merges with any other before the
    // next frame.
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
    }
    // The progress bar takes a value with every report of a flash write, thousands per update,
    // and moves by a pixel only every so many of them.
    notifiers_.push_back(
        c.progress_bar.value.addNotifier([this, &c] { repaint_progress_bar(c, false); }));
    notifiers_.push_back(
        c.progress_bar.indeterminate.addNotifier([this, &c] { repaint_progress_bar(c, true); }));
}

QRect WindowWidget::progress_bar_rect(UpdaterWindow& c) {
    return window_rect(rect_of(c), node_of(ElementId::ProgressBar))
        .toAlignedRect()
        .adjusted(-kBarOverdraw, -kBarOverdraw, kBarOverdraw, kBarOverdraw);
}

void WindowWidget::next_frame(UpdaterWindow& c) {
    // The connecting text may change its size with its phase: the whole window (its clock moves
    // on when it is drawn).
    if (c.connecting_page.shown.value()) {
        update();
        return;
    }
    // The busy bar's segment moves on: only the bar changes.
    if (!c.progress_bar.indeterminate.value() || !c.is_shown(node_of(ElementId::ProgressBar)))
        return;
    c.progress_bar.animation_clock_ms = static_cast<std::uint64_t>(clock_.elapsed());
    update(progress_bar_rect(c));
}

void WindowWidget::repaint_progress_bar(UpdaterWindow& c, bool indeterminate_changed) {
    // The width that the bar is drawn in, as the painter rounds it.
    const int width =
        window_rect(rect_of(c), node_of(ElementId::ProgressBar)).toAlignedRect().width();
    const int fill = progress_bar_fill(c.progress_bar.value.value(), std::max(1, width));
    if (!indeterminate_changed && fill == progress_fill_) return;
    progress_fill_ = fill;
    if (painting_ || !c.is_shown(node_of(ElementId::ProgressBar))) return;
    // An indeterminate bar does not show its value.
    if (!indeterminate_changed && c.progress_bar.indeterminate.value()) return;
    // Drawn with the next frame, together with whatever else the bar takes until then.
    if (!progress_frame_.isActive()) progress_frame_.start(kProgressFrameMs);
}

void WindowWidget::forget_items() {
    notifiers_.clear();
    progress_frame_.stop();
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
    if (wait < 0)
        next_frame_.stop();
    else if (!next_frame_.isActive() || next_frame_.remainingTime() > wait)
        // A frame already due sooner stays: repaints in quick succession (the pointer moving
        // over the buttons) must not keep putting it off.
        next_frame_.start(wait);
}

void WindowWidget::paintEvent(QPaintEvent* event) {
    const std::shared_ptr<UpdaterWindow> component = content_.lock();
    if (!component) return;
    painting_ = true;
    // The connecting text's clock moves on only while the text is drawn, so that hidden it
    // neither changes, nor re-evaluates, nor is announced. (The busy bar's moves with its
    // frames, which run only while the bar is shown.)
    if (component->connecting_page.shown.value())
        component->animation_clock_ms = static_cast<std::uint64_t>(clock_.elapsed());
    QPainter painter(this);
    paint_window(painter, *component, rect_of(*component), *this, event->region());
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
