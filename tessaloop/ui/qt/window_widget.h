#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QProperty>
#include <QTimer>
#include <QWidget>

#include "tessaloop/ui/elements.h"
#include "tessaloop/ui/qt/window_painter.h"
#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui {
class UpdaterWindow;
}

namespace tessaloop::ui::qt {

// The fixed-size top-level widget that shows one component. It refers to the component weakly,
// draws it, feeds it pointer and keyboard input and reports the colour scheme and the font
// changes it sees. It repaints only what changes on the screen: a new value of the progress bar
// only when the bar's drawn length moves by a pixel, and then only the columns that moved, at
// most once a frame; the busy bar's frames only where its segment moves.
class WindowWidget final : public QWidget {
  public:
    WindowWidget(std::weak_ptr<UpdaterWindow> content, QProperty<ColorScheme>& scheme);
    ~WindowWidget() override;
    // The component it shows, while it exists (asked by the accessibility bridge).
    std::shared_ptr<UpdaterWindow> content() const { return content_.lock(); }

    // Forgets what it keeps for the component's items: hover, press, focus, subscriptions.
    void forget_items();

    // The push button under a window position that takes input now, if any.
    std::optional<std::uint32_t> button_at(QPointF position);
    // The push button that holds keyboard focus, if any.
    std::optional<std::uint32_t> focused_button() const { return focus_; }
    // The wait, in milliseconds, before the next animation frame; none while nothing animates.
    std::optional<int> next_frame_in() const {
        return next_frame_.isActive() ? std::optional<int>(next_frame_.remainingTime())
                                      : std::nullopt;
    }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void update_color_scheme();
    void subscribe(UpdaterWindow& component);
    // Moves a flag of the push buttons (hovered, pressed, focus) from the button in `holder` to
    // `node`.
    void move_flag(std::optional<std::uint32_t>& holder, std::optional<std::uint32_t> node,
                   QProperty<bool> PushButtonElement::*flag);
    void set_hovered(std::optional<std::uint32_t> node);
    void set_pressed(std::optional<std::uint32_t> node);
    void set_focus(std::optional<std::uint32_t> node);
    void schedule_animation(UpdaterWindow& component);
    // Repaints the progress bar, at most once a frame, when what it draws changes: its
    // indeterminate flag, or a value that moves its drawn length by a pixel.
    void repaint_progress_bar(UpdaterWindow& component, bool indeterminate_changed);
    // Where the progress bar is drawn in the window, rounded out to whole pixels, with what
    // the style may draw around it.
    QRect progress_bar_rect(UpdaterWindow& component);
    // The next frame of what animates: the connecting text, the busy bar.
    void next_frame(UpdaterWindow& component);
    RectOf rect_of(UpdaterWindow& component);

    std::weak_ptr<UpdaterWindow> content_;
    QProperty<ColorScheme>& scheme_;
    std::vector<QPropertyNotifier> notifiers_;
    bool painting_ = false;
    // The progress bar's filled length, in pixels, of the last repaint asked for; the frame
    // that draws it.
    int progress_fill_ = -1;
    QTimer progress_frame_;

    std::optional<std::uint32_t> hovered_, pressed_, focus_;
    bool pressed_by_key_ = false;

    // The animation clock: whole milliseconds since the window was made.
    QElapsedTimer clock_;
    QTimer next_frame_;
};

// The colour scheme that the system reports for a widget: dark, light, or none when it cannot
// tell.
ColorScheme reported_color_scheme(const QWidget& widget);

} // namespace tessaloop::ui::qt
