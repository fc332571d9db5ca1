/*
 * Connects the window's fixed element tree to the places its data lives, and walks an element's
 * children. slot_of names the UpdaterWindow member for an element, and build_item_table records
 * one item per fixed element together with its owner's slot. item_table builds that table once for
 * the process and shares it between threads. Push button parts are dynamic: each part index stands
 * for one button and one of its three parts, and has at most one instance, which exists only while
 * the button's current state calls for it. visit_children walks fixed children in either order,
 * expands part children in place and stops at the visitor's first Stop.
 */
#include "tessaloop/ui/element_traversal.h"

#include <memory>

#include <fmt/format.h>

#include "tessaloop/ui/updater_window.h"
#include "util/fatal.h"

namespace tessaloop::ui {

namespace {

// Every element number that indexes kElementTree passes through here first; numbers at or past
// kElementCount go to util::fatal_error.
void check_element(std::uint32_t element) {
    if (element >= kElementCount)
        util::fatal_error(
            fmt::format("element {} out of range: the tree has {}", element, kElementCount));
}

void check_part_index(std::uint32_t part_index) {
    if (part_index >= kButtonPartCount)
        util::fatal_error(fmt::format("invalid dyn_index {}", part_index));
}

// Part indexes pack three parts per push button: index 5 is part static_cast<ButtonPart>(2) of the
// button kPushButtons[1].
ButtonPart part_of(std::uint32_t part_index) {
    return static_cast<ButtonPart>(part_index % 3);
}

PushButtonElement& button_of(UpdaterWindow& window, std::uint32_t part_index) {
    return *window.push_button_at(kPushButtons[part_index / 3]);
}

} // namespace

// Where an element's values live in UpdaterWindow: the window itself, a member, or nowhere
// (std::monostate) for layout and inner elements.
ElementSlot slot_of(ElementId id) {
    using W = UpdaterWindow;
    switch (id) {
    case ElementId::Window:
        return WindowRoot{};
    case ElementId::HelpButtonWrapper:
        return &W::help_button_wrapper;
    case ElementId::ConnectingPage:
        return &W::connecting_page;
    case ElementId::HelpPanel:
        return &W::help_panel;
    case ElementId::MainPage:
        return &W::main_page;
    case ElementId::ReadySection:
        return &W::ready_section;
    case ElementId::ProgressSection:
        return &W::progress_section;
    case ElementId::ErrorSection:
        return &W::error_section;
    case ElementId::DoneSection:
        return &W::done_section;
    case ElementId::ConnectingLabel:
        return &W::connecting_label;
    case ElementId::ReadyTitle:
        return &W::ready_title;
    case ElementId::VersionCaption:
        return &W::version_caption;
    case ElementId::CurrentVersionLabel:
        return &W::current_version_label;
    case ElementId::ToLabel:
        return &W::to_label;
    case ElementId::NewVersionLabel:
        return &W::new_version_label;
    case ElementId::StageLine:
        return &W::stage_line;
    case ElementId::ErrorLabel:
        return &W::error_label;
    case ElementId::DoneLabel:
        return &W::done_label;
    case ElementId::HelpButton:
        return &W::help_button;
    case ElementId::WebsiteButton:
        return &W::website_button;
    case ElementId::ReleaseNotesButton:
        return &W::release_notes_button;
    case ElementId::StartButton:
        return &W::start_button;
    case ElementId::ExitButton:
        return &W::exit_button;
    case ElementId::ProgressBar:
        return &W::progress_bar;
    case ElementId::LinkRow:
    case ElementId::AttributionBadge:
    case ElementId::StatusArea:
    case ElementId::ReadySpacer:
    case ElementId::ButtonRow:
    case ElementId::ButtonFrame:
    case ElementId::ButtonTouchArea:
    case ElementId::ButtonFocusScope:
    case ElementId::ButtonFocusBorder:
    case ElementId::ButtonInnerBorder:
    case ElementId::ButtonIcon:
    case ElementId::ButtonCaption:
    case ElementId::ProgressClip:
    case ElementId::ProgressTrack:
    case ElementId::ProgressFill:
    case ElementId::BadgeLogo:
    case ElementId::BadgeText:
        return std::monostate{};
    }
    // Reached only for an id outside the listed cases.
    return std::monostate{};
}

namespace detail {

ItemTable build_item_table() {
    ItemTable table{};
    for (std::uint32_t n = 0; n < kElementCount; ++n) {
        const ElementRecord& record = kElementTree[n];
        // Part records are skipped: their instances come and go with the button's state, so they
        // have no fixed item.
        if (record.is_part) continue;
        // An inner element of a standard widget lives in that widget.
        table[record.index] = {record.item_kind, n, record.owner,
                               slot_of(kElementTree[record.owner].id)};
    }
    return table;
}

const ItemTable& install_item_table(std::atomic<const ItemTable*>& slot) {
    // The acquire load pairs with the exchange's release, so a thread that sees the pointer also
    // sees the whole table. Two threads may both build one, and only the first to exchange is
    // kept.
    if (const ItemTable* installed = slot.load(std::memory_order_acquire)) return *installed;
    auto built = std::make_unique<const ItemTable>(build_item_table());
    const ItemTable* expected = nullptr;
    if (slot.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire))
        return *built.release(); // kept for the life of the process
    return *expected;            // another thread was first; ours goes with `built`
}

} // namespace detail

const ItemTable& item_table() {
    // Holds the table for every later call; the first call builds it.
    static std::atomic<const ItemTable*> installed{nullptr};
    return detail::install_item_table(installed);
}

// Decides whether a button part has its one instance now, from the button's current icon, caption,
// focus and enabled values; a part value outside the three cases has none.
bool button_part_exists(const PushButtonElement& button, ButtonPart part) {
    switch (part) {
    case ButtonPart::Icon:
        return button.icon.value() != ButtonIcon::None;
    case ButtonPart::Caption:
        return !button.caption.isEmpty();
    case ButtonPart::FocusBorder:
        return button.has_focus.value() && button.enabled.value();
    }
    return false;
}

ItemRef UpdaterWindow::item_ref(std::uint32_t element) const {
    check_element(element);
    const ElementRecord& record = kElementTree[element];
    // Parts have no entry in the item table, so asking for one ends the process rather than
    // indexing the table with a part's index.
    if (record.is_part) util::fatal_error("get_item_ref called on dynamic tree");
    return item_table()[record.index];
}

InstanceRange UpdaterWindow::button_part_range(std::uint32_t part_index) {
    check_part_index(part_index);
    // The part's one instance exists exactly while the push button's rule holds now.
    if (!button_part_exists(button_of(*this, part_index), part_of(part_index))) return {0, 0};
    return {0, 1};
}

std::optional<ButtonPartInstance> UpdaterWindow::button_part(std::uint32_t part_index,
                                                             std::uint32_t instance) {
    const InstanceRange range = button_part_range(part_index);
    // Any instance other than 0, or 0 while the part does not exist, gives nothing.
    if (instance < range.begin || instance >= range.end) return std::nullopt;
    return ButtonPartInstance{part_index, instance, kPushButtons[part_index / 3],
                              kButtonPartElements[part_index], part_of(part_index)};
}

std::optional<std::uint32_t> UpdaterWindow::visit_button_parts(std::uint32_t part_index,
                                                               VisitOrder order,
                                                               const ChildVisitor& visitor) {
    // Each part has at most one instance, so both orders visit the same single one.
    (void)order;
    const std::optional<ButtonPartInstance> part = button_part(part_index, 0);
    if (part && visitor({part->element, *part}) == VisitAction::Stop) return part->element;
    return std::nullopt;
}

std::optional<std::uint32_t> UpdaterWindow::visit_children(std::uint32_t element, VisitOrder order,
                                                           const ChildVisitor& visitor) {
    // The root sentinel visits element 0 alone and returns 0 if the visitor stops there.
    if (element == kVisitRootItself) {
        if (visitor({0, item_ref(0)}) == VisitAction::Stop) return 0u;
        return std::nullopt;
    }
    check_element(element);
    const ElementRecord& record = kElementTree[element];
    if (record.is_part) return std::nullopt;
    for (std::uint32_t i = 0; i < record.children; ++i) {
        // Reverse order counts down from the last child: with first_child 10 and 3 children it
        // visits 12, 11, 10.
        const std::uint32_t child = order == VisitOrder::FirstToLast
                                        ? record.first_child + i
                                        : record.first_child + record.children - 1 - i;
        const ElementRecord& child_record = kElementTree[child];
        // A part child expands to its instance, if it exists now, and a stop inside it ends the
        // whole walk.
        if (child_record.is_part) {
            if (auto stopped = visit_button_parts(child_record.index, order, visitor))
                return stopped;
        } else if (visitor({child, item_ref(child)}) == VisitAction::Stop) {
            return child;
        }
    }
    // Every child was visited without a stop.
    return std::nullopt;
}

} // namespace tessaloop::ui
