/*
 * Binds the window's layout properties into a chain of size limits and solved positions, then
 * turns them into element rectangles. bind_layout binds the limits first. The leaf limits come
 * from measured text sizes, from kept natural sizes and from the measurer's push button metrics,
 * and each container combines its children's limits up to the window and the shell constraints. It
 * then binds the solved layouts (lists of floats) and single properties that read entries back out
 * of them. item_rect reads those lists through entry, so bind_layout must already have run on the
 * same window; the bindings hold references to the window, which must outlive them.
 */
#include <algorithm>

#include "tessaloop/ui/updater_window.h"
#include "tessaloop/ui/widget_parts.h"

namespace tessaloop::ui {
namespace {

// The window's fixed places and sizes.
constexpr ItemRect kWindowRect{0, 0, kWindowWidth, kWindowHeight};
constexpr ItemRect kHelpButtonRect{350, 0, 50, 30};
constexpr ItemRect kLinkRowRect{0, 115, kWindowWidth, 70};
constexpr ItemRect kBadgeRect{300, 200, 100, 100};
constexpr float kLinkButtonY = 8;
constexpr float kRowButtonHeight = 44, kRowButtonY = 8;
constexpr float kSectionChildX = 8, kSectionChildWidth = 368;

// Reading value() inside a binding makes that binding depend on the whole list, and at() throws
// std::out_of_range when the solver returned fewer than index + 1 entries.
float entry(const QProperty<std::vector<float>>& list, std::size_t index) {
    return list.value().at(index);
}

// The text limits of a text in one direction, from its natural size: they follow the text and
// the window's creation.
SizeLimits measured(const UpdaterWindow& window, const TextElement& text, Orientation axis) {
    // Only one axis of the natural size is used: the width for Horizontal, the height for anything
    // else.
    const QSizeF size = window.natural_size(text);
    return text_limits(
        static_cast<float>(axis == Orientation::Horizontal ? size.width() : size.height()));
}

// A free-standing text's limits from its kept natural sizes.
SizeLimits kept(const QProperty<float>& minimum, const QProperty<float>& preferred) {
    // Only minimum and preferred are filled; every other field of SizeLimits keeps its default.
    return SizeLimits{.minimum = minimum.value(), .preferred = preferred.value()};
}

// The standard push button's own limits in one direction (no maximum) and its content's
// minimum, for its caption and whether it shows an icon.
PushButtonLimits button_limits(const UpdaterWindow& window, const PushButtonElement& button,
                               Orientation axis) {
    // The measurer is told only whether there is an icon, so Help and Close measure the same.
    const bool has_icon = button.icon.value() != ButtonIcon::None;
    const Measurer* measurer = window.measurer();
    // With no measurer the button gives default-constructed limits, and every binding that calls
    // this uses them unchanged.
    if (!measurer) return {};
    const PushButtonMetrics m = measurer->push_button(button.caption, has_icon);
    if (axis == Orientation::Horizontal)
        return {{.minimum = m.minimum_width, .preferred = m.preferred_width},
                m.content_minimum_width};
    return {{.minimum = m.minimum_height, .preferred = m.preferred_height},
            m.content_minimum_height};
}

// The ready section's five texts in child order (title, caption, current, to, new; the spacer has
// no text), measured on one axis. The width limits, the height limits and the solved ready-section
// layout all take this same tuple.
ReadyTexts ready_texts(const UpdaterWindow& w, Orientation axis) {
    return {measured(w, w.ready_title, axis), measured(w, w.version_caption, axis),
            measured(w, w.current_version_label, axis), measured(w, w.to_label, axis),
            measured(w, w.new_version_label, axis)};
}

// Each limits pair is bound from the leaves up. The pages, rows and sections come from their texts
// or buttons, the status area from its four sections, the main page from the status area and
// button row, and the window from the connecting page, link row and main page. A caption change
// therefore reaches window_width_limits through the button row and main page bindings.
void bind_limits(UpdaterWindow& w) {
    LayoutProperties& l = w.layout;
    constexpr Orientation H = Orientation::Horizontal, V = Orientation::Vertical;

    l.connecting_page_width_limits.setBinding([&w] {
        return connecting_page_limits(
            kept(w.connecting_label_min_width, w.connecting_label_preferred_width));
    });
    l.connecting_page_height_limits.setBinding([&w] {
        return connecting_page_limits(
            kept(w.connecting_label_min_height, w.connecting_label_preferred_height));
    });
    l.link_row_width_limits.setBinding([&w] {
        return link_row_width_limits(button_limits(w, w.website_button, H),
                                     button_limits(w, w.release_notes_button, H));
    });
    l.link_row_height_limits.setBinding([&w] {
        return link_row_height_limits(button_limits(w, w.website_button, V),
                                      button_limits(w, w.release_notes_button, V));
    });
    l.ready_section_width_limits.setBinding(
        [&w] { return ready_section_width_limits(ready_texts(w, H)); });
    l.ready_section_height_limits.setBinding(
        [&w] { return ready_section_height_limits(ready_texts(w, V)); });
    l.progress_section_width_limits.setBinding(
        [&w] { return progress_section_width_limits(measured(w, w.stage_line, H)); });
    l.progress_section_height_limits.setBinding(
        [&w] { return progress_section_height_limits(measured(w, w.stage_line, V)); });
    // The error and done sections have no limits properties of their own, so their labels' kept
    // sizes are passed straight in.
    l.status_area_width_limits.setBinding([&w, &l] {
        return status_area_limits(l.ready_section_width_limits, l.progress_section_width_limits,
                                  kept(w.error_label_min_width, w.error_label_preferred_width),
                                  kept(w.done_label_min_width, w.done_label_preferred_width));
    });
    l.status_area_height_limits.setBinding([&w, &l] {
        return status_area_limits(l.ready_section_height_limits, l.progress_section_height_limits,
                                  kept(w.error_label_min_height, w.error_label_preferred_height),
                                  kept(w.done_label_min_height, w.done_label_preferred_height));
    });
    l.button_row_width_limits.setBinding([&w] {
        return button_row_width_limits(button_limits(w, w.start_button, H),
                                       button_limits(w, w.exit_button, H));
    });
    l.button_row_height_limits.setBinding([&w] {
        return button_row_height_limits(button_limits(w, w.start_button, V),
                                        button_limits(w, w.exit_button, V));
    });
    l.main_page_width_limits.setBinding([&l] {
        return main_page_width_limits(l.status_area_width_limits, l.button_row_width_limits);
    });
    l.main_page_height_limits.setBinding([&l] {
        return main_page_height_limits(l.status_area_height_limits, l.button_row_height_limits);
    });
    l.window_width_limits.setBinding([&l] {
        return window_content_limits(l.connecting_page_width_limits, l.link_row_width_limits,
                                     l.main_page_width_limits);
    });
    l.window_height_limits.setBinding([&l] {
        return window_content_limits(l.connecting_page_height_limits, l.link_row_height_limits,
                                     l.main_page_height_limits);
    });
    // The shell follows window_width_limits and window_height_limits through size_limits; it
    // changes whenever either of them does.
    l.shell.setBinding([&w] { return shell_constraints(w.size_limits(H), w.size_limits(V)); });
}

// The solved layouts and the single properties read from them. main_page_layout reads height
// limits bound in bind_limits, which bind_layout runs first.
void bind_boxes(UpdaterWindow& w) {
    LayoutProperties& l = w.layout;
    constexpr Orientation H = Orientation::Horizontal, V = Orientation::Vertical;

    // Only horizontal limits feed the link row and button row solvers; the heights of those
    // buttons come from constants in item_rect (kLinkButtonHeight, kRowButtonHeight).
    l.link_row_layout.setBinding([&w] {
        return solve_link_row(button_limits(w, w.website_button, H),
                              button_limits(w, w.release_notes_button, H));
    });
    // The main page is solved vertically only; its children take fixed widths in item_rect.
    l.main_page_layout.setBinding(
        [&l] { return solve_main_page(l.status_area_height_limits, l.button_row_height_limits); });
    l.ready_section_layout.setBinding([&w] { return solve_ready_section(ready_texts(w, V)); });
    l.progress_section_layout.setBinding(
        [&w] { return solve_progress_section(measured(w, w.stage_line, V)); });
    l.button_row_layout.setBinding([&w] {
        return solve_button_row(button_limits(w, w.start_button, H),
                                button_limits(w, w.exit_button, H));
    });

    // The solved lists alternate position and size for each child. In ready_section_layout, child
    // k has its y at 2k and its height at 2k + 1, so the version caption (third child, after the
    // title and the spacer) reads its height from entry 5, the same entry item_rect uses. The list
    // is captured by reference, so the binding tracks the layout's property itself.
    const auto read_back = [](QProperty<float>& property, const QProperty<std::vector<float>>& list,
                              std::size_t index) {
        property.setBinding([&list, index] { return entry(list, index); });
    };
    // Link buttons read only their x (entries 0 and 2); their width is the constant
    // kLinkButtonWidth.
    read_back(l.website_button_x, l.link_row_layout, 0);
    read_back(l.release_notes_button_x, l.link_row_layout, 2);
    read_back(l.ready_title_height, l.ready_section_layout, 1);
    read_back(l.version_caption_height, l.ready_section_layout, 5);
    read_back(l.current_version_label_height, l.ready_section_layout, 7);
    read_back(l.to_label_height, l.ready_section_layout, 9);
    read_back(l.new_version_label_height, l.ready_section_layout, 11);
    read_back(l.stage_line_height, l.progress_section_layout, 1);
    // Only the bar's y is read back; its height is the constant kProgressBarHeight, so entry 3 is
    // never read.
    read_back(l.progress_bar_y, l.progress_section_layout, 2);
    read_back(l.start_button_x, l.button_row_layout, 0);
    read_back(l.start_button_width, l.button_row_layout, 1);
    read_back(l.exit_button_x, l.button_row_layout, 2);
    read_back(l.exit_button_width, l.button_row_layout, 3);

    // Free-standing labels take natural_extent of their kept minimum and preferred sizes;
    // item_rect then centres that size in the window or the status area.
    const auto natural = [](QProperty<float>& size, const QProperty<float>& minimum,
                            const QProperty<float>& preferred) {
        size.setBinding(
            [&minimum, &preferred] { return natural_extent(minimum.value(), preferred.value()); });
    };
    natural(l.connecting_label_width, w.connecting_label_min_width,
            w.connecting_label_preferred_width);
    natural(l.connecting_label_height, w.connecting_label_min_height,
            w.connecting_label_preferred_height);
    natural(l.error_label_width, w.error_label_min_width, w.error_label_preferred_width);
    natural(l.error_label_height, w.error_label_min_height, w.error_label_preferred_height);
    natural(l.done_label_width, w.done_label_min_width, w.done_label_preferred_width);
    natural(l.done_label_height, w.done_label_min_height, w.done_label_preferred_height);
}

} // namespace

void bind_layout(UpdaterWindow& window) {
    bind_limits(window);
    bind_boxes(window);
}

// The shell binding calls this, so reading shell here would make the shell's binding depend on
// itself.
SizeLimits UpdaterWindow::size_limits(Orientation orientation) {
    return reported_window_limits(orientation, orientation == Orientation::Horizontal
                                                   ? layout.window_width_limits.value()
                                                   : layout.window_height_limits.value());
}

ItemRect UpdaterWindow::item_rect(std::uint32_t node) {
    // Numbers past the tree, including the kElementCount that node_of and inner_node return when
    // nothing matches, give an empty rectangle.
    if (node >= kElementCount) return {};
    const ElementRecord& record = kElementTree[node];
    // Example: for the start button's caption the owner's rectangle is {button_row_layout[0], 8,
    // button_row_layout[1], 44}. The recursion stops after one step, because a widget root owns
    // itself, and widget_part_rect then gets that width and 44.
    if (record.owner != node) {
        // An inner element of a standard widget (push button, progress bar, badge): the widget
        // places it within its own size.
        const ItemRect owner = item_rect(record.owner);
        return widget_part_rect(*this, node, owner.width, owner.height);
    }
    const LayoutProperties& l = layout;
    // Every child of the ready and progress sections shares x 8 and width 368; only y and height
    // vary, and they come from the section's solved list.
    const auto in_section = [](float y, float height) {
        return ItemRect{kSectionChildX, y, kSectionChildWidth, height};
    };
    switch (record.id) {
    case ElementId::Window:
        return kWindowRect;
    case ElementId::HelpButton:
        return kHelpButtonRect;
    case ElementId::ConnectingLabel:
        // Centred in the whole window, because the connecting page wrapper sits at the window's
        // origin.
        return centred_in(kWindowWidth, kWindowHeight, l.connecting_label_width,
                          l.connecting_label_height);
    case ElementId::LinkRow:
        return kLinkRowRect;
    case ElementId::AttributionBadge:
        return kBadgeRect;
    case ElementId::WebsiteButton:
        return {entry(l.link_row_layout, 0), kLinkButtonY, kLinkButtonWidth, kLinkButtonHeight};
    case ElementId::ReleaseNotesButton:
        return {entry(l.link_row_layout, 2), kLinkButtonY, kLinkButtonWidth, kLinkButtonHeight};
    case ElementId::StatusArea:
        // The status area and the button row take their y from main_page_layout entries 0 and 2;
        // their widths and heights are constants.
        return {kBoxPadding, entry(l.main_page_layout, 0), kStatusAreaWidth, kStatusAreaHeight};
    case ElementId::ButtonRow:
        return {kBoxPadding, entry(l.main_page_layout, 2), kStatusAreaWidth, kButtonRowHeight};
    case ElementId::ReadyTitle:
        return in_section(entry(l.ready_section_layout, 0), entry(l.ready_section_layout, 1));
    case ElementId::ReadySpacer:
        // The spacer's height is the constant kSpacerHeight, so its list entry 3 is not read here.
        return in_section(entry(l.ready_section_layout, 2), kSpacerHeight);
    case ElementId::VersionCaption:
        return in_section(entry(l.ready_section_layout, 4), entry(l.ready_section_layout, 5));
    case ElementId::CurrentVersionLabel:
        return in_section(entry(l.ready_section_layout, 6), entry(l.ready_section_layout, 7));
    case ElementId::ToLabel:
        return in_section(entry(l.ready_section_layout, 8), entry(l.ready_section_layout, 9));
    case ElementId::NewVersionLabel:
        return in_section(entry(l.ready_section_layout, 10), entry(l.ready_section_layout, 11));
    case ElementId::StageLine:
        return in_section(entry(l.progress_section_layout, 0), entry(l.progress_section_layout, 1));
    case ElementId::ProgressBar:
        return in_section(entry(l.progress_section_layout, 2), kProgressBarHeight);
    case ElementId::ErrorLabel:
        // Centred in the status area, because the error and done section wrappers sit at its
        // origin.
        return centred_in(kStatusAreaWidth, kStatusAreaHeight, l.error_label_width,
                          l.error_label_height);
    case ElementId::DoneLabel:
        return centred_in(kStatusAreaWidth, kStatusAreaHeight, l.done_label_width,
                          l.done_label_height);
    // Unlike the link buttons, the row buttons also take their width from the solver: entries 1
    // and 3, the same values start_button_width and exit_button_width read back.
    case ElementId::StartButton:
        return {entry(l.button_row_layout, 0), kRowButtonY, entry(l.button_row_layout, 1),
                kRowButtonHeight};
    case ElementId::ExitButton:
        return {entry(l.button_row_layout, 2), kRowButtonY, entry(l.button_row_layout, 3),
                kRowButtonHeight};
    default:
        // The wrappers (pages, sections, the help button's) are empty rectangles at their
        // parent's origin.
        return {};
    }
}

} // namespace tessaloop::ui
