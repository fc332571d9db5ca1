/*
 * Implements the toolkit interface on Qt Widgets. set_up_platform creates the QApplication if
 * there is none and installs the accessibility bridge, create_window wraps a WindowWidget in a
 * ToolkitWindow, and run_event_loop runs QApplication::exec. Each of the three entry points ends
 * in, or starts with, on_ui_thread, which rejects a missing or non-widget application and any
 * caller outside the application's thread.
 */
#include "tessaloop/ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QThread>

#include "tessaloop/ui/qt/accessibility_bridge.h"
#include "tessaloop/ui/qt/qt_measurer.h"
#include "tessaloop/ui/qt/window_widget.h"

namespace tessaloop::ui::qt {

namespace {

class QtWindow final : public ToolkitWindow {
  public:
    explicit QtWindow(std::weak_ptr<UpdaterWindow> content)
        : widget_(std::make_unique<WindowWidget>(std::move(content), color_scheme)) {}

    std::expected<void, PlatformError> show() override {
        widget_->show();
        return {};
    }
    std::expected<void, PlatformError> hide() override {
        widget_->hide();
        return {};
    }
    const Measurer& measurer() const override { return measurer_; }
    // The ids are ignored: the widget drops all the items it knows, whichever were named.
    void unregister_items(std::span<const std::uint32_t>) override { widget_->forget_items(); }
    QWidget* widget() const { return widget_.get(); }

  private:
    QtMeasurer measurer_;
    // Declared after the measurer, so the widget is destroyed first.
    std::unique_ptr<WindowWidget> widget_;
};

// The toolkit runs on the UI thread: the thread that made the application.
std::expected<void, PlatformError> on_ui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return std::unexpected(PlatformError{"the UI toolkit is not set up"});
    if (!qobject_cast<QApplication*>(app))
        return std::unexpected(PlatformError{"the UI toolkit's application is not a widget one"});
    if (QThread::currentThread() != app->thread())
        return std::unexpected(PlatformError{"the UI toolkit is set up for another thread"});
    return {};
}

class QtToolkit final : public Toolkit {
  public:
    std::expected<void, PlatformError> set_up_platform() override {
        if (!QCoreApplication::instance()) {
            // Lives for the rest of the process, like the UI thread it belongs to.
            static int argc = 1;
            static char name[] = "tessaloop";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        // Installed even when the thread check below fails.
        install_accessibility_bridge();
        return on_ui_thread();
    }

    std::expected<std::shared_ptr<ToolkitWindow>, PlatformError>
    create_window(std::weak_ptr<UpdaterWindow> content) override {
        if (auto ready = on_ui_thread(); !ready) return std::unexpected(ready.error());
        return std::make_shared<QtWindow>(std::move(content));
    }

    std::expected<void, PlatformError> run_event_loop() override {
        if (auto ready = on_ui_thread(); !ready) return std::unexpected(ready.error());
        // Any nonzero exit code, as passed to QApplication::exit, becomes an error carrying that
        // code.
        if (const int code = QApplication::exec(); code != 0)
            return std::unexpected(
                PlatformError{"the event loop ended with code " + std::to_string(code)});
        return {};
    }
};

} // namespace

QWidget* widget_of(ToolkitWindow& window) {
    // Null for a ToolkitWindow this toolkit did not create.
    auto* qt_window = dynamic_cast<QtWindow*>(&window);
    return qt_window ? qt_window->widget() : nullptr;
}

std::shared_ptr<Toolkit> toolkit() {
    // One toolkit per process, created on the first call and shared by every later one.
    static const std::shared_ptr<Toolkit> instance = std::make_shared<QtToolkit>();
    return instance;
}

} // namespace tessaloop::ui::qt
