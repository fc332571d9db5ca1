#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <QProperty>
#include <QSizeF>
#include <QString>

namespace tessaloop::ui {

class UpdaterWindow;

// An error of the UI toolkit's platform: set-up, window creation, showing, the event loop.
struct PlatformError {
    std::string text;
};

// The colour scheme that the system reports for a window; None while the window cannot tell.
enum class ColorScheme : std::uint8_t { None = 0, Dark = 1, Light = 2 };

// The font of one of the window's texts: the platform's default UI font family at a size in
// logical pixels and a weight (0: no weight set, the font's default applies). A free-standing
// text also names the room it is centred in (0: none): where the platform's font makes the text
// wider or taller than that room at its own size, the toolkit measures and draws it at the
// largest smaller size at which it fits (not below a legible floor), so it is read whole.
struct TextFont {
    float pixel_size = 0;
    int weight = 0;
    float fit_width = 0;
    float fit_height = 0;
};

// What the standard push button reports for a caption, in logical pixels: its preferred and
// minimum size and the minimum size of its content (the row with its icon and caption). Its
// maximum is unbounded.
struct PushButtonMetrics {
    float preferred_width = 0;
    float preferred_height = 0;
    float minimum_width = 0;
    float minimum_height = 0;
    float content_minimum_width = 0;
    float content_minimum_height = 0;
};

// The toolkit's measurement. Text sizes are natural sizes (no wrapping, lines broken only at
// line feeds) rounded up to whole logical pixels, in the font the text is drawn with (for a
// text with a room, possibly smaller than its own size; see TextFont).
class Measurer {
  public:
    virtual ~Measurer() = default;
    virtual QSizeF text_size(const QString& text, TextFont font) const = 0;
    virtual PushButtonMetrics push_button(const QString& caption, bool has_icon) const = 0;
};

// A toolkit window that shows one component. It refers to its component weakly.
class ToolkitWindow {
  public:
    virtual ~ToolkitWindow() = default;
    virtual std::expected<void, PlatformError> show() = 0;
    virtual std::expected<void, PlatformError> hide() = 0;
    virtual const Measurer& measurer() const = 0;
    // Forgets everything the window keeps for these items (node numbers of the item table):
    // cached graphics, hover, press and focus.
    virtual void unregister_items(std::span<const std::uint32_t> item_nodes) = 0;

    // The scheme the system reports for this window, kept current by the window.
    QProperty<ColorScheme> color_scheme{ColorScheme::None};
};

// The UI toolkit's platform: set-up for the calling thread, new windows, the event loop.
class Toolkit {
  public:
    virtual ~Toolkit() = default;
    // The first call on a thread sets the platform up; later calls find it.
    virtual std::expected<void, PlatformError> set_up_platform() = 0;
    virtual std::expected<std::shared_ptr<ToolkitWindow>, PlatformError>
    create_window(std::weak_ptr<UpdaterWindow> content) = 0;
    // Runs the event loop on the calling thread until it ends (the window has been closed).
    virtual std::expected<void, PlatformError> run_event_loop() = 0;
};

} // namespace tessaloop::ui
