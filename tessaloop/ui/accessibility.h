#pragma once

#include <cstdint>

#include <QString>

#include "tessaloop/ui/element_traversal.h"

namespace tessaloop::ui {

// What an element is to assistive technology.
enum class AccessibleRole : std::uint8_t { None, Button, Text, Image, ProgressIndicator };

// The string properties that the toolkit asks for. Label is the accessible name; the others
// past MaximumValue are ones this window has on no element.
enum class AccessibleStringProperty : std::uint8_t {
    Label,
    Checkable,
    Checked,
    Enabled,
    Value,
    MinimumValue,
    MaximumValue,
    Description,
    ValueStep,
};

// The actions assistive technology can ask for.
enum class AccessibleAction : std::uint8_t { Default, Increment, Decrement, SetValue };

// A set of supported actions.
class AccessibleActions {
  public:
    constexpr AccessibleActions() = default;
    constexpr AccessibleActions(std::initializer_list<AccessibleAction> actions) {
        for (AccessibleAction a : actions)
            bits_ |= bit(a);
    }
    constexpr bool contains(AccessibleAction a) const { return (bits_ & bit(a)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    friend constexpr bool operator==(AccessibleActions, AccessibleActions) = default;

  private:
    static constexpr std::uint8_t bit(AccessibleAction a) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(a));
    }
    std::uint8_t bits_ = 0;
};

// The role of a push button part's instance: the icon is an image; the caption and the focus
// border are nothing to assistive technology.
constexpr AccessibleRole accessible_role_of_part(ButtonPart part) {
    return part == ButtonPart::Icon ? AccessibleRole::Image : AccessibleRole::None;
}

// The attribution badge's own texts, drawn by the badge and read as its accessible labels.
QString badge_logo_label();
QString badge_text_label();

} // namespace tessaloop::ui
