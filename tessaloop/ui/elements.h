#pragma once

#include <cstdint>
#include <functional>

#include <QColor>
#include <QProperty>
#include <QString>

#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui {

// A visibility wrapper: shows or hides everything inside it by one rule.
struct WrapperElement {
    QProperty<bool> shown{true};
};

// One of the window's texts, drawn in the platform's default UI font. Lines break only at line
// feeds in the text.
struct TextElement {
    QProperty<QString> text;
    QProperty<QColor> color;
    TextFont font;
    bool centred = false; // horizontal alignment: centre, else left
};

// The icon a push button shows.
enum class ButtonIcon : std::uint8_t { None, Help, Close };

// The toolkit's standard push button.
struct PushButtonElement {
    QString caption;
    QProperty<ButtonIcon> icon{ButtonIcon::None};
    QProperty<bool> enabled{true};
    // Interaction state, kept by the toolkit window.
    QProperty<bool> hovered{false};
    QProperty<bool> pressed{false};
    QProperty<bool> has_focus{false};
    // Set once by the window's init.
    std::function<void()> on_click;

    // The button's own click path (pointer, keyboard and accessibility default action end
    // here). It looks at nothing: disabled buttons are kept from clicking by the input code.
    void click() const {
        if (on_click) on_click();
    }
};

// The toolkit's standard progress bar: a value from 0 to 1, or indeterminate.
struct ProgressBarElement {
    QProperty<float> value{0};
    QProperty<bool> indeterminate{false};
    // The clock of the indeterminate animation in whole milliseconds, advanced by the toolkit
    // window only while it draws the bar indeterminate.
    QProperty<std::uint64_t> animation_clock_ms{0};
};

} // namespace tessaloop::ui
