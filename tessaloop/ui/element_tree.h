#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tessaloop::ui {

// Every element of the window. The first group are the window's own elements; the second the
// inner elements of the standard widgets (push button, progress bar, attribution badge), which
// occur once per widget.
enum class ElementId : std::uint8_t {
    Window,
    HelpButtonWrapper,
    HelpButton,
    ConnectingPage,
    ConnectingLabel,
    HelpPanel,
    LinkRow,
    WebsiteButton,
    ReleaseNotesButton,
    AttributionBadge,
    MainPage,
    StatusArea,
    ReadySection,
    ReadyTitle,
    ReadySpacer,
    VersionCaption,
    CurrentVersionLabel,
    ToLabel,
    NewVersionLabel,
    ProgressSection,
    StageLine,
    ProgressBar,
    ErrorSection,
    ErrorLabel,
    DoneSection,
    DoneLabel,
    ButtonRow,
    StartButton,
    ExitButton,
    // Inside a push button.
    ButtonFrame,
    ButtonTouchArea,
    ButtonFocusScope,
    ButtonFocusBorder, // part
    ButtonInnerBorder,
    ButtonIcon,    // part
    ButtonCaption, // part
    // Inside the progress bar.
    ProgressClip,
    ProgressTrack,
    ProgressFill,
    // Inside the attribution badge.
    BadgeLogo,
    BadgeText,
};

// What the window's description says an element is.
enum class WidgetKind : std::uint8_t {
    Window,
    Wrapper,   // visibility wrapper: no drawing, no size, shows or hides its content
    Container, // groups its children and gives them an origin
    Text,
    PushButton,
    ProgressBar,
    Badge,
    // Inner elements of the standard widgets.
    BorderedRectangle,
    TouchArea,
    FocusScope,
    Image,
    Part, // an optional part that its push button creates and drops by its own rules
};

// The toolkit's element types of the items.
enum class ItemKind : std::uint8_t {
    Window,
    Clip,
    Empty,
    BorderedRectangle,
    TouchArea,
    FocusScope,
    Text,
    Image,
};

// The record of one numbered element.
struct ElementRecord {
    ElementId id{};
    WidgetKind widget{};
    bool is_part = false;
    ItemKind item_kind{}; // items only
    bool accessible = false;
    std::uint32_t children = 0;    // items only
    std::uint32_t first_child = 0; // items only; the children are numbered consecutively
    std::uint32_t parent = 0;      // the root names itself
    std::uint32_t index = 0;       // item index (items) or part index (parts)
    std::uint32_t owner = 0;       // the standard widget an inner element belongs to, else itself
};

namespace detail {

// One element of the description: what it is and its children in child order, which is also
// drawing order (a later sibling is drawn over an earlier one).
struct Describe {
    ElementId id;
    WidgetKind widget;
    std::initializer_list<Describe> children = {};
};

struct Insides {
    std::span<const Describe> push_button, progress_bar, badge;
};

// The window, described once. The standard widgets' inner elements are added by the derivation.
template <class Visit> constexpr void with_window_description(Visit visit) {
    using enum ElementId;
    using W = WidgetKind;
    // clang-format off
    const Describe window{Window, W::Window, {
        {HelpButtonWrapper, W::Wrapper, {
            {HelpButton, W::PushButton},
        }},
        {ConnectingPage, W::Wrapper, {
            {ConnectingLabel, W::Text},
        }},
        {HelpPanel, W::Wrapper, {
            {LinkRow, W::Container, {
                {WebsiteButton, W::PushButton},
                {ReleaseNotesButton, W::PushButton},
            }},
            {AttributionBadge, W::Badge},
        }},
        {MainPage, W::Wrapper, {
            {StatusArea, W::Container, {
                {ReadySection, W::Wrapper, {
                    {ReadyTitle, W::Text},
                    {ReadySpacer, W::Container},
                    {VersionCaption, W::Text},
                    {CurrentVersionLabel, W::Text},
                    {ToLabel, W::Text},
                    {NewVersionLabel, W::Text},
                }},
                {ProgressSection, W::Wrapper, {
                    {StageLine, W::Text},
                    {ProgressBar, W::ProgressBar},
                }},
                {ErrorSection, W::Wrapper, {
                    {ErrorLabel, W::Text},
                }},
                {DoneSection, W::Wrapper, {
                    {DoneLabel, W::Text},
                }},
            }},
            {ButtonRow, W::Container, {
                {StartButton, W::PushButton},
                {ExitButton, W::PushButton},
            }},
        }},
    }};
    // The inner elements of the standard widgets, the same in every instance.
    const Describe push_button_inside[] = {
        {ButtonFrame, W::BorderedRectangle, {
            {ButtonInnerBorder, W::BorderedRectangle},
            {ButtonIcon, W::Part},
            {ButtonCaption, W::Part},
        }},
        {ButtonTouchArea, W::TouchArea},
        {ButtonFocusScope, W::FocusScope},
        {ButtonFocusBorder, W::Part},
    };
    const Describe progress_bar_inside[] = {
        {ProgressClip, W::Wrapper, {
            {ProgressTrack, W::BorderedRectangle},
            {ProgressFill, W::BorderedRectangle},
        }},
    };
    const Describe badge_inside[] = {
        {BadgeLogo, W::Image},
        {BadgeText, W::Text},
    };
    // clang-format on
    visit(window, Insides{push_button_inside, progress_bar_inside, badge_inside});
}

// A described element with its inner elements expanded, as a flat list during derivation.
struct Expanded {
    const Describe* describe;
    std::uint32_t parent;
    std::uint32_t owner;
    std::vector<std::uint32_t> children;
};

constexpr std::span<const Describe> inside_of(const Describe& d, const Insides& insides) {
    switch (d.widget) {
    case WidgetKind::PushButton:
        return insides.push_button;
    case WidgetKind::ProgressBar:
        return insides.progress_bar;
    case WidgetKind::Badge:
        return insides.badge;
    default:
        return {d.children.begin(), d.children.size()};
    }
}

constexpr bool is_widget_root(WidgetKind w) {
    return w == WidgetKind::PushButton || w == WidgetKind::ProgressBar || w == WidgetKind::Badge;
}

constexpr void expand(std::vector<Expanded>& out, const Describe& d, const Insides& insides,
                      std::uint32_t parent, std::uint32_t owner) {
    const auto self = static_cast<std::uint32_t>(out.size());
    if (is_widget_root(d.widget)) owner = self;
    out.push_back({&d, parent, owner, {}});
    for (const Describe& child : inside_of(d, insides)) {
        out[self].children.push_back(static_cast<std::uint32_t>(out.size()));
        expand(out, child, insides, self, owner);
    }
}

// Element numbers: the root is 0; at each element all of its children are numbered one after
// the other, then the walk goes into each child in turn.
constexpr void number(const std::vector<Expanded>& tree, std::uint32_t at,
                      std::vector<std::uint32_t>& numbers, std::uint32_t& next) {
    for (std::uint32_t child : tree[at].children)
        numbers[child] = next++;
    for (std::uint32_t child : tree[at].children)
        number(tree, child, numbers, next);
}

constexpr ItemKind item_kind_of(WidgetKind w) {
    switch (w) {
    case WidgetKind::Window:
        return ItemKind::Window;
    case WidgetKind::Wrapper:
        return ItemKind::Clip;
    case WidgetKind::Container:
    case WidgetKind::PushButton:
    case WidgetKind::ProgressBar:
    case WidgetKind::Badge:
    case WidgetKind::Part:
        return ItemKind::Empty;
    case WidgetKind::Text:
        return ItemKind::Text;
    case WidgetKind::BorderedRectangle:
        return ItemKind::BorderedRectangle;
    case WidgetKind::TouchArea:
        return ItemKind::TouchArea;
    case WidgetKind::FocusScope:
        return ItemKind::FocusScope;
    case WidgetKind::Image:
        return ItemKind::Image;
    }
    return ItemKind::Empty;
}

// The window marks its texts, push buttons and progress bar accessible, and the badge its logo
// and its text; nothing inside a push button or the progress bar is.
constexpr bool is_accessible(const Describe& d, bool inside_widget, bool inside_badge) {
    switch (d.widget) {
    case WidgetKind::Text:
    case WidgetKind::Image:
        return !inside_widget || inside_badge;
    case WidgetKind::PushButton:
    case WidgetKind::ProgressBar:
        return true;
    default:
        return false;
    }
}

template <std::size_t N> constexpr std::array<ElementRecord, N> derive() {
    std::array<ElementRecord, N> records{};
    with_window_description([&](const Describe& root, const Insides& insides) {
        std::vector<Expanded> tree;
        expand(tree, root, insides, 0, 0);
        std::vector<std::uint32_t> numbers(tree.size(), 0);
        std::uint32_t next = 1;
        number(tree, 0, numbers, next);

        // Push buttons are counted in tree order for their part indices.
        std::vector<std::uint32_t> button_of(tree.size(), 0);
        std::uint32_t buttons = 0;
        for (std::size_t i = 0; i < tree.size(); ++i)
            if (tree[i].describe->widget == WidgetKind::PushButton) button_of[i] = buttons++;

        for (std::size_t i = 0; i < tree.size(); ++i) {
            const Expanded& e = tree[i];
            ElementRecord& r = records[numbers[i]];
            const bool inner = e.owner != i && e.owner != 0;
            const bool in_badge = inner && tree[e.owner].describe->widget == WidgetKind::Badge;
            r.id = e.describe->id;
            r.widget = e.describe->widget;
            r.is_part = r.widget == WidgetKind::Part;
            r.item_kind = item_kind_of(r.widget);
            r.accessible = !r.is_part && is_accessible(*e.describe, inner, in_badge);
            r.parent = numbers[e.parent];
            r.owner = e.owner == 0 ? numbers[i] : numbers[e.owner];
            if (!r.is_part) {
                r.children = static_cast<std::uint32_t>(e.children.size());
                r.first_child = e.children.empty() ? 0 : numbers[e.children.front()];
            } else {
                std::uint32_t which = 0;
                if (r.id == ElementId::ButtonCaption) which = 1;
                if (r.id == ElementId::ButtonFocusBorder) which = 2;
                r.index = 3 * button_of[e.owner] + which;
            }
        }
        std::uint32_t items = 0;
        for (ElementRecord& r : records)
            if (!r.is_part) r.index = items++;
    });
    return records;
}

constexpr std::size_t count_elements() {
    std::size_t count = 0;
    with_window_description([&](const Describe& root, const Insides& insides) {
        std::vector<Expanded> tree;
        expand(tree, root, insides, 0, 0);
        count = tree.size();
    });
    return count;
}

} // namespace detail

// The numbered element tree: records by element number.
inline constexpr std::size_t kElementCount = detail::count_elements();
inline constexpr std::array<ElementRecord, kElementCount> kElementTree =
    detail::derive<kElementCount>();

inline constexpr std::size_t kItemCount = [] {
    std::size_t n = 0;
    for (const ElementRecord& r : kElementTree)
        n += r.is_part ? 0 : 1;
    return n;
}();

// The item table: the element number of each item, by item index.
inline constexpr std::array<std::uint32_t, kItemCount> kItemTable = [] {
    std::array<std::uint32_t, kItemCount> table{};
    for (std::uint32_t n = 0; n < kElementCount; ++n)
        if (!kElementTree[n].is_part) table[kElementTree[n].index] = n;
    return table;
}();

// The element number of one of the window's own elements (kElementCount for an inner element
// of a standard widget, which occurs once per widget: see inner_node).
constexpr std::uint32_t node_of(ElementId id) {
    for (std::uint32_t n = 0; n < kElementCount; ++n)
        if (kElementTree[n].id == id && kElementTree[n].owner == n) return n;
    return kElementCount;
}

// The element number of the inner element `id` of the standard widget at `owner`.
constexpr std::uint32_t inner_node(std::uint32_t owner, ElementId id) {
    for (std::uint32_t n = 0; n < kElementCount; ++n)
        if (kElementTree[n].owner == owner && n != owner && kElementTree[n].id == id) return n;
    return kElementCount;
}

// The five push buttons in part-index order.
inline constexpr std::array<std::uint32_t, 5> kPushButtons = [] {
    std::array<std::uint32_t, 5> buttons{};
    std::size_t i = 0;
    for (std::uint32_t n = 0; n < kElementCount; ++n)
        if (kElementTree[n].widget == WidgetKind::PushButton) buttons[i++] = n;
    return buttons;
}();

} // namespace tessaloop::ui
