/*
 * Builds the updater window component, binds its properties and elements to each other, and
 * answers the toolkit's questions about numbered elements. create() sets up the platform, makes
 * the component with its shared globals and runs init to bind every element. It then makes the
 * toolkit window through create_window_once, which fills the globals' window slot; run() and
 * window_handle() go through the same call, and run() uses it again after the event loop to find
 * the window to hide. Text measurements read the window slot and the font generation, so the
 * natural sizes bound in init follow the window's creation and font changes. Element lookups go
 * through the element tree's slot table, and the shown and interactive tests walk parent links up
 * to the root.
 */
#include "tessaloop/ui/updater_window.h"

#include "tessaloop/ui/qt/qt_toolkit.h"
#include "tessaloop/ui/window_texts.h"

namespace tessaloop::ui {

namespace {

constexpr TextFont kTitleFont{20, 600};
constexpr TextFont kVersionLineFont{16, 0};
constexpr TextFont kVersionFont{16, 800};
constexpr TextFont kErrorFont{18, 600};

// A free-standing text's font with the room it is centred in.
constexpr TextFont fitting(TextFont font, float width, float height) {
    font.fit_width = width;
    font.fit_height = height;
    return font;
}

} // namespace

std::expected<std::shared_ptr<ToolkitWindow>, PlatformError>
create_window_once(WindowGlobals& globals) {
    if (std::shared_ptr<ToolkitWindow> window = globals.window.value()) return window;
    // The window refers to its content weakly; the strong reference made here only checks that
    // the component still exists while the window is made.
    std::shared_ptr<UpdaterWindow> component = globals.component.lock();
    // The toolkit window is handed the weak reference from the globals, not the locked pointer, so
    // it never keeps the component alive.
    auto window = globals.toolkit->create_window(globals.component);
    if (!window) return std::unexpected(window.error());
    component.reset();
    // Storing into the QProperty slot notifies the bindings that read it through measurer(), so
    // the natural text sizes re-evaluate once the window exists.
    globals.window = *window;
    return *window;
}

std::expected<std::shared_ptr<UpdaterWindow>, PlatformError> UpdaterWindow::create() {
    return create(qt::toolkit());
}

std::expected<std::shared_ptr<UpdaterWindow>, PlatformError>
UpdaterWindow::create(std::shared_ptr<Toolkit> toolkit) {
    // The platform is set up before anything else; a failure returns before any component exists.
    if (auto ready = toolkit->set_up_platform(); !ready) return std::unexpected(ready.error());

    // The Private tag can only be made inside the class, so every component comes from create()
    // and lives in a shared_ptr, which the weak references in the globals need.
    auto component = std::make_shared<UpdaterWindow>(Private{});

    auto globals = std::make_shared<WindowGlobals>();
    globals->component = component;
    globals->toolkit = std::move(toolkit);
    // The palette is built from the globals it belongs to; the colour bindings in init read it
    // through a reference that lasts as long as the globals own it.
    globals->palette = std::make_unique<LightDarkPalette>(globals);

    // init runs before the window exists, so every natural size is first 0 by 0 and follows once
    // the slot is filled.
    component->init(std::move(globals));

    // On failure the component goes with `component`; it has no window, so its release
    // unregisters nothing.
    if (auto window = create_window_once(*component->globals_); !window)
        return std::unexpected(window.error());
    return component;
}

UpdaterWindow::UpdaterWindow(Private) {}

UpdaterWindow::~UpdaterWindow() {
    release();
}

// With no globals or no window in the slot, nothing was registered with a window, so nothing is
// unregistered; otherwise the window forgets every item of the item table.
void UpdaterWindow::release() {
    if (!globals_) return;
    const std::shared_ptr<ToolkitWindow> window = globals_->window.value();
    if (!window) return;
    window->unregister_items(kItemTable);
}

std::expected<void, PlatformError> UpdaterWindow::run() {
    auto window = create_window_once(*globals_);
    if (!window) return std::unexpected(window.error());
    if (auto shown = (*window)->show(); !shown) return shown;
    if (auto ran = globals_->toolkit->run_event_loop(); !ran) return ran;
    // The slot is read again after the loop; if it has become empty by then, a new window is made,
    // and either way the window in the slot is the one hidden.
    window = create_window_once(*globals_);
    if (!window) return std::unexpected(window.error());
    return (*window)->hide();
}

std::shared_ptr<ToolkitWindow> UpdaterWindow::window_handle(bool create_if_missing) {
    // Without creation this is the slot's content, null before the first window; with creation a
    // failure also gives null and its error is dropped.
    if (!create_if_missing) return globals_->window.value();
    auto window = create_window_once(*globals_);
    return window ? *window : nullptr;
}

const Measurer* UpdaterWindow::measurer() const {
    // Read here so that every measurement made inside a binding follows a change of the fonts.
    (void)font_generation.value();
    const std::shared_ptr<ToolkitWindow> window = globals_ ? globals_->window.value() : nullptr;
    return window ? &window->measurer() : nullptr;
}

QSizeF UpdaterWindow::natural_size(const TextElement& text) const {
    // Reading the slot and the fonts (through measurer()) makes the size follow the window's
    // creation and a change of the fonts as well as the text.
    const QString& content = text.text.value();
    const Measurer* measuring = measurer();
    // Before the window exists, every text measures 0 by 0.
    if (!measuring) return {0, 0};
    return measuring->text_size(content, text.font);
}

template <typename T> T* UpdaterWindow::element_at(std::uint32_t node) {
    if (node >= kElementCount) return nullptr;
    // slot_of maps the node's id to a pointer to the matching member; get_if yields it only when
    // the member's type is T, so text_at on a wrapper node gives null.
    const ElementSlot slot = slot_of(kElementTree[node].id);
    T UpdaterWindow::*const* member = std::get_if<T UpdaterWindow::*>(&slot);
    return member ? &(this->**member) : nullptr;
}

void UpdaterWindow::toggle_help() {
    // Through the bindings in init this hides the main page, shows the help panel and swaps the
    // help button's icon between Help and Close.
    help_shown = !help_shown.value();
}

void UpdaterWindow::init(std::shared_ptr<WindowGlobals> globals) {
    // globals_ is set first because the palette reference below and the window lookups made by the
    // bindings go through it.
    globals_ = std::move(globals);
    const LightDarkPalette& palette = *globals_->palette;

    // The window's own values and bindings.
    background.setBinding([&palette] { return palette.background_color.value(); });
    // A binding reads its inputs' current values and re-evaluates when they change, so
    // main_visible can read connecting before connecting gets its own binding below.
    main_visible.setBinding([this] { return !help_shown.value() && !connecting.value(); });
    bind_layout(*this);
    help_shown = false;
    connecting.setBinding([this] { return current_version.value().isEmpty(); });
    stage = 1;
    state = UpdaterState::Idle;

    // Both the minimum and the preferred size of each free-standing text are bound to its natural
    // size, so it neither asks for more room nor accepts less than it measures. The captured text
    // reference stays valid because the elements are members of the component.
    const auto bind_natural = [this](QProperty<float>& size, const TextElement& text, bool width) {
        size.setBinding([this, &text, width] {
            const QSizeF natural = natural_size(text);
            return static_cast<float>(width ? natural.width() : natural.height());
        });
    };
    bind_natural(connecting_label_min_height, connecting_label, false);
    bind_natural(connecting_label_min_width, connecting_label, true);
    bind_natural(connecting_label_preferred_height, connecting_label, false);
    bind_natural(connecting_label_preferred_width, connecting_label, true);
    bind_natural(error_label_min_height, error_label, false);
    bind_natural(error_label_min_width, error_label, true);
    bind_natural(error_label_preferred_height, error_label, false);
    bind_natural(error_label_preferred_width, error_label, true);
    bind_natural(done_label_min_height, done_label, false);
    bind_natural(done_label_min_width, done_label, true);
    bind_natural(done_label_preferred_height, done_label, false);
    bind_natural(done_label_preferred_width, done_label, true);
    stage_count = 4;

    // The elements in tree order.
    const auto text = [&palette](TextElement& element, TextFont font, bool centred) {
        element.color.setBinding([&palette] { return palette.foreground_color.value(); });
        element.font = font;
        element.centred = centred;
    };
    const auto constant_text = [&](TextElement& element, const char* value, TextFont font,
                                   bool centred) {
        text(element, font, centred);
        element.text = QString::fromUtf8(value);
    };

    // While connecting (no current version yet), the help button and the main page are hidden and
    // only the connecting page shows.
    help_button_wrapper.shown.setBinding([this] { return !connecting.value(); });
    help_button.on_click = [this] { toggle_help(); };
    help_button.icon.setBinding(
        [this] { return help_shown.value() ? ButtonIcon::Close : ButtonIcon::Help; });

    connecting_page.shown.setBinding([this] { return connecting.value(); });
    // The connecting text's room is the whole window, while the error and done texts get only the
    // status area; where a text does not fit its room, the toolkit shrinks its font.
    text(connecting_label, fitting(kTitleFont, kWindowWidth, kWindowHeight), true);
    // This text follows the animation clock, which advances only while the connecting page is
    // shown.
    connecting_label.text.setBinding([this] { return connecting_text(animation_clock_ms); });

    help_panel.shown.setBinding([this] { return help_shown.value(); });
    website_button.on_click = [this] { website_clicked.raise(); };
    website_button.caption = QStringLiteral("Windlemoor\nWebsite");
    release_notes_button.on_click = [this] { release_notes_clicked.raise(); };
    release_notes_button.caption = QStringLiteral("Release Notes");

    main_page.shown.setBinding([this] { return main_visible.value(); });
    ready_section.shown.setBinding([this] { return state.value() == UpdaterState::Idle; });
    constant_text(ready_title, "Press Start to update Tamberly 6", kTitleFont, true);
    constant_text(version_caption, "Updating version", kVersionLineFont, true);
    text(current_version_label, kVersionFont, true);
    current_version_label.text.setBinding([this] { return current_version.value(); });
    constant_text(to_label, "to", kVersionLineFont, true);
    text(new_version_label, kVersionFont, true);
    new_version_label.text.setBinding([this] { return new_version.value(); });

    progress_section.shown.setBinding([this] { return state.value() == UpdaterState::Updating; });
    text(stage_line, kTitleFont, false);
    stage_line.text.setBinding([this] {
        return stage_line_text(stage.value(), stage_count.value(), status_text.value());
    });
    progress_bar.indeterminate.setBinding([this] { return busy.value(); });
    progress_bar.value.setBinding([this] { return progress.value(); });

    error_section.shown.setBinding([this] { return state.value() == UpdaterState::Error; });
    text(error_label, fitting(kErrorFont, kStatusAreaWidth, kStatusAreaHeight), false);
    error_label.text.setBinding([this] { return error_text.value(); });

    done_section.shown.setBinding([this] { return state.value() == UpdaterState::Done; });
    constant_text(done_label, "All done, bleep away!",
                  fitting(kTitleFont, kStatusAreaWidth, kStatusAreaHeight), false);

    start_button.on_click = [this] { start_clicked.raise(); };
    // Start can be pressed only when idle; Exit can be pressed in every state but Updating.
    start_button.enabled.setBinding([this] { return state.value() == UpdaterState::Idle; });
    start_button.caption = QStringLiteral("Start");
    exit_button.on_click = [this] { exit_clicked.raise(); };
    exit_button.enabled.setBinding([this] { return state.value() != UpdaterState::Updating; });
    exit_button.caption = QStringLiteral("Exit");
}

WrapperElement* UpdaterWindow::wrapper_at(std::uint32_t node) {
    return element_at<WrapperElement>(node);
}

TextElement* UpdaterWindow::text_at(std::uint32_t node) {
    return element_at<TextElement>(node);
}

PushButtonElement* UpdaterWindow::push_button_at(std::uint32_t node) {
    return element_at<PushButtonElement>(node);
}

ProgressBarElement* UpdaterWindow::progress_bar_at(std::uint32_t node) {
    return element_at<ProgressBarElement>(node);
}

bool UpdaterWindow::is_shown(std::uint32_t node) {
    if (node >= kElementCount) return false;
    // The walk climbs parent links to the root, node 0, and the first hidden wrapper on the way
    // gives false; nodes that are not wrappers count as shown.
    for (;;) {
        if (const WrapperElement* wrapper = wrapper_at(node); wrapper && !wrapper->shown.value())
            return false;
        if (node == 0) return true;
        node = kElementTree[node].parent;
    }
}

bool UpdaterWindow::is_interactive(std::uint32_t node) {
    const PushButtonElement* button = push_button_at(node);
    // The node must be a push button, be enabled, and have no hidden wrapper above it.
    return button && button->enabled.value() && is_shown(node);
}

} // namespace tessaloop::ui
