#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <QColor>
#include <QProperty>
#include <QString>

#include "tessaloop/ui/accessibility.h"
#include "tessaloop/ui/callback.h"
#include "tessaloop/ui/element_traversal.h"
#include "tessaloop/ui/element_tree.h"
#include "tessaloop/ui/elements.h"
#include "tessaloop/ui/layout_properties.h"
#include "tessaloop/ui/toolkit.h"
#include "tessaloop/ui/window_globals.h"
#include "tessaloop/ui/window_limits.h"

namespace tessaloop::ui {

// The window's screen state. The component enforces no transitions.
enum class UpdaterState : std::uint8_t { Idle = 0, Updating = 1, Error = 2, Done = 3 };

inline constexpr char kWindowTitle[] = "Tamberly 6 Firmware Update";

// The program's one window: typed properties and callbacks, the element tree that shows them,
// and the toolkit window that draws it. Used on the UI thread only (the thread that called
// create()); other threads hold weak references and post closures to the UI thread.
class UpdaterWindow : public std::enable_shared_from_this<UpdaterWindow> {
    struct Private {};

  public:
    // Sets up the toolkit's platform for the calling thread (the first call creates it), builds
    // the component and its window (not shown). On a platform or window error nothing is left.
    static std::expected<std::shared_ptr<UpdaterWindow>, PlatformError> create();
    // The same on a given toolkit.
    static std::expected<std::shared_ptr<UpdaterWindow>, PlatformError>
    create(std::shared_ptr<Toolkit> toolkit);

    explicit UpdaterWindow(Private);
    ~UpdaterWindow();
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;

    // Shows the window and runs the event loop until the window is closed; then hides it. The
    // first step that fails ends it with that step's error (a failed event loop leaves the
    // window shown).
    std::expected<void, PlatformError> run();

    // The window; with `create_if_missing` it is created when the slot is empty.
    std::shared_ptr<ToolkitWindow> window_handle(bool create_if_missing);

    // ---- Public properties: read and written on the UI thread only. ----
    QProperty<QString> error_text;
    QProperty<float> progress{0};
    QProperty<bool> busy{false};
    QProperty<QString> current_version;
    QProperty<QString> new_version;
    QProperty<std::int32_t> stage{0};
    QProperty<std::int32_t> stage_count{0};
    QProperty<UpdaterState> state{UpdaterState::Idle};
    QProperty<QString> status_text;

    Callback start_clicked;
    Callback exit_clicked;
    Callback website_clicked;
    Callback release_notes_clicked;

    // ---- Window-internal. ----
    QProperty<bool> help_shown{false};
    QProperty<bool> connecting{false};   // current_version is the empty text
    QProperty<bool> main_visible{false}; // neither help_shown nor connecting

    // The toolkit's animation clock in whole milliseconds; the connecting text depends on it.
    // The toolkit window advances it before it draws, and only while the connecting page is
    // shown: a hidden connecting text then neither changes nor makes its size, its page's limits
    // or the window's constraints re-evaluate.
    QProperty<std::uint64_t> animation_clock_ms{0};

    // Moves on whenever the fonts that the toolkit measures with change (a system font change
    // while the program runs), told by the toolkit window. Every measurement reads it, so the
    // natural sizes and the layouts built on them follow.
    QProperty<std::uint64_t> font_generation{0};

    QProperty<QColor> background; // the palette's background colour

    // The elements (tree and numbering in element_tree.h).
    WrapperElement help_button_wrapper, connecting_page, help_panel, main_page;
    WrapperElement ready_section, progress_section, error_section, done_section;
    TextElement connecting_label, ready_title, version_caption, current_version_label, to_label,
        new_version_label, stage_line, error_label, done_label;
    PushButtonElement help_button, website_button, release_notes_button, start_button, exit_button;
    ProgressBarElement progress_bar;

    // Natural sizes of the three free-standing texts, in whole logical pixels.
    QProperty<float> connecting_label_min_height, connecting_label_min_width,
        connecting_label_preferred_height, connecting_label_preferred_width;
    QProperty<float> error_label_min_height, error_label_min_width, error_label_preferred_height,
        error_label_preferred_width;
    QProperty<float> done_label_min_height, done_label_min_width, done_label_preferred_height,
        done_label_preferred_width;

    // Elements by node number; null where the node is not of that kind.
    WrapperElement* wrapper_at(std::uint32_t node);
    TextElement* text_at(std::uint32_t node);
    PushButtonElement* push_button_at(std::uint32_t node);
    ProgressBarElement* progress_bar_at(std::uint32_t node);
    // Whether the node and every wrapper above it are shown.
    bool is_shown(std::uint32_t node);
    // Whether the node is a push button that is shown and enabled (takes pointer and keys).
    bool is_interactive(std::uint32_t node);

    // The help button's click: flips help_shown.
    void toggle_help();

    // ---- Element traversal and accessibility (element_traversal.cpp, accessibility.cpp). ----
    // What the toolkit asks about the numbered elements; UI thread only.
    std::span<const ElementRecord, kElementCount> element_tree() const { return kElementTree; }
    // Hands each child of `element` (or, for kVisitRootItself, the root) to `visitor` in
    // `order`: items as they are, parts through visit_button_parts. Gives the element at which
    // the visitor stopped the walk, or nothing if it did not stop.
    std::optional<std::uint32_t> visit_children(std::uint32_t element, VisitOrder order,
                                                const ChildVisitor& visitor);
    // The item-table entry of an item. Fatal for a number past the last element or a part.
    ItemRef item_ref(std::uint32_t element) const;
    // The part dispatch, by part index (fatal above 14).
    InstanceRange button_part_range(std::uint32_t part_index);
    std::optional<ButtonPartInstance> button_part(std::uint32_t part_index, std::uint32_t instance);
    std::optional<std::uint32_t> visit_button_parts(std::uint32_t part_index, VisitOrder order,
                                                    const ChildVisitor& visitor);

    AccessibleRole accessible_role_of(std::uint32_t element) const;
    // The property's text as the element shows it now; nothing where the element has no such
    // property (an empty text is a present, empty answer).
    std::optional<QString> accessible_text_of(std::uint32_t element,
                                              AccessibleStringProperty property);
    AccessibleActions accessible_actions_of(std::uint32_t element) const;
    // The default action of a push button runs its click whether or not the button is enabled
    // or shown; every other request does nothing.
    void accessible_action(std::uint32_t element, AccessibleAction action);
    // ---- End of element traversal and accessibility. ----

    // ---- Layout and size limits (layout_properties.h, bound in layout_bindings.cpp). ----
    LayoutProperties layout;
    // The rectangle of a node relative to its parent's origin; (0, 0, 0, 0) for the wrappers
    // and for any number past the last node. Inner elements of the standard widgets are placed
    // by their widget.
    ItemRect item_rect(std::uint32_t node);
    // The window's limits as the window shell asks for them: the content's limits with minimum
    // and maximum fixed at 400 (horizontal) or 300 (vertical).
    SizeLimits size_limits(Orientation orientation);
    // ---- End of layout and size limits. ----

    const WindowGlobals& globals() const { return *globals_; }
    // The measurement of the toolkit window; null before the window exists. Read inside a
    // binding, it makes the binding follow the window's creation and a change of the fonts.
    const Measurer* measurer() const;
    // The size of a text as the toolkit window measures it now; 0 by 0 before the window exists.
    QSizeF natural_size(const TextElement& text) const;

  private:
    void init(std::shared_ptr<WindowGlobals> globals);
    // The first step of destroying the component: unregisters every item from the window.
    void release();
    // The element of type T at a node, found through its slot; null where the node is not one.
    template <typename T> T* element_at(std::uint32_t node);

    std::shared_ptr<WindowGlobals> globals_;
};

} // namespace tessaloop::ui
