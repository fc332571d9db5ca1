#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <variant>

#include "tessaloop/ui/element_tree.h"

namespace tessaloop::ui {

class UpdaterWindow;
struct WrapperElement;
struct TextElement;
struct PushButtonElement;
struct ProgressBarElement;

// How the toolkit walks the children of an element.
enum class VisitOrder : std::uint8_t { FirstToLast, LastToFirst };

// Asked of visit_children in place of an element number: visit the root element itself.
inline constexpr std::uint32_t kVisitRootItself = std::numeric_limits<std::uint32_t>::max();

// Where the state of an item lives inside the component: the component itself (the window),
// one of its element members, or nothing of its own (containers, the spacer, the badge). The
// inner elements of a standard widget live in that widget.
struct WindowRoot {
    friend bool operator==(WindowRoot, WindowRoot) = default;
};
using ElementSlot = std::variant<std::monostate, WindowRoot, WrapperElement UpdaterWindow::*,
                                 TextElement UpdaterWindow::*, PushButtonElement UpdaterWindow::*,
                                 ProgressBarElement UpdaterWindow::*>;

// Where the window keeps the state of one of its own elements; nothing for the containers, the
// spacer, the badge and the inner elements of the standard widgets.
ElementSlot slot_of(ElementId id);

// One entry of the item table: an item's kind (the toolkit's element type) and its place.
struct ItemRef {
    ItemKind kind{};
    std::uint32_t element = 0; // its element number
    std::uint32_t owner = 0;   // the standard widget it belongs to, else the item itself
    ElementSlot slot;          // where the item, or the widget it belongs to, lives
};

// The 54 items in item-index order.
using ItemTable = std::array<ItemRef, kItemCount>;

// The item table: built the first time it is asked for and then kept and shared by every lookup
// for the life of the process. Safe to call from several threads at once.
const ItemTable& item_table();

namespace detail {
ItemTable build_item_table();
// Installs a table built now into `slot` unless one is there already, and returns the one
// installed: of two threads that build at the same time, both use the first one installed and
// the other copy is freed.
const ItemTable& install_item_table(std::atomic<const ItemTable*>& slot);
} // namespace detail

// The three optional parts of a standard push button; part index k is part k mod 3 of push
// button k div 3 (kPushButtons order).
enum class ButtonPart : std::uint8_t { Icon = 0, Caption = 1, FocusBorder = 2 };

inline constexpr std::uint32_t kButtonPartCount = 3 * kPushButtons.size();

// The element number of each part index.
inline constexpr std::array<std::uint32_t, kButtonPartCount> kButtonPartElements = [] {
    std::array<std::uint32_t, kButtonPartCount> elements{};
    for (std::uint32_t n = 0; n < kElementCount; ++n)
        if (kElementTree[n].is_part) elements[kElementTree[n].index] = n;
    return elements;
}();

// The standard push button's rules for its parts: the icon exists while it has an icon, the
// caption while the caption is not empty, the focus border while it has keyboard focus and is
// enabled.
bool button_part_exists(const PushButtonElement& button, ButtonPart part);

// The one instance that a push button part can have.
struct ButtonPartInstance {
    std::uint32_t part_index = 0;
    std::uint32_t instance = 0;
    std::uint32_t button = 0;  // the push button's element number
    std::uint32_t element = 0; // the part's element number
    ButtonPart part{};
    friend bool operator==(const ButtonPartInstance&, const ButtonPartInstance&) = default;
};

// The instance numbers of a part that exist now: [begin, end), either empty or instance 0.
struct InstanceRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool empty() const { return begin == end; }
    friend bool operator==(const InstanceRange&, const InstanceRange&) = default;
};

// What a walk hands its visitor: an item, or an existing instance of a push button part.
struct VisitedChild {
    std::uint32_t element = 0;
    std::variant<ItemRef, ButtonPartInstance> what;
};

enum class VisitAction : std::uint8_t { Continue, Stop };
using ChildVisitor = std::function<VisitAction(const VisitedChild&)>;

} // namespace tessaloop::ui
