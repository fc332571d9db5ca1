/*
 * Provides a toolkit with no display for tests. FakeToolkit hands out FakeWindow objects that
 * share its FakeToolkitLog, so one list records, in order, platform set-up, window creation, the
 * event loop, show and hide. Failures are switched on through public fields before the component
 * calls in. Measurements follow FakeMeasurer's character-count formula unless a Measurer is
 * supplied.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QStringList>

#include "tessaloop/ui/toolkit.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui::testing {

// Text sizes from character counts: 10 pixels per character of the longest line at 20 px, one
// line 1.35 times the pixel size high, rounded up like the toolkit's measurement.
class FakeMeasurer final : public Measurer {
  public:
    // Example: "Exit" at 13 px is ceil(10 × 0.65 × 4) = 26 wide and ceil(1.35 × 13) = 18 high. An
    // empty string still splits into one line.
    QSizeF text_size(const QString& text, TextFont font) const override {
        const QStringList lines = text.split(QLatin1Char('\n'));
        qsizetype longest = 0;
        for (const QString& line : lines)
            longest = std::max(longest, line.size());
        const double scale = font.pixel_size / 20.0;
        return {std::ceil(10.0 * scale * static_cast<double>(longest)),
                std::ceil(1.35 * font.pixel_size * static_cast<double>(lines.size()))};
    }
    // Minimum and preferred sizes are equal: the content plus 20 across and 10 down, with 16 more
    // across for an icon. "Exit" without an icon gives content 26 × 18 and a 46 × 28 button.
    PushButtonMetrics push_button(const QString& caption, bool has_icon) const override {
        const QSizeF content = text_size(caption, {13, 0});
        PushButtonMetrics m;
        m.content_minimum_width = static_cast<float>(content.width()) + (has_icon ? 16 : 0);
        m.content_minimum_height = static_cast<float>(content.height());
        m.preferred_width = m.minimum_width = m.content_minimum_width + 20;
        m.preferred_height = m.minimum_height = m.content_minimum_height + 10;
        return m;
    }
};

struct FakeToolkitLog {
    // Shared by the toolkit and every window it makes, so all calls land in one ordered list.
    std::vector<std::string> calls;
    std::vector<std::size_t> unregistered; // number of items each unregister call named
};

class FakeWindow final : public ToolkitWindow {
  public:
    explicit FakeWindow(std::shared_ptr<FakeToolkitLog> log,
                        std::shared_ptr<const Measurer> measurer = nullptr)
        : log_(std::move(log)), measurer_override_(std::move(measurer)) {}
    std::expected<void, PlatformError> show() override {
        log_->calls.push_back("show");
        shown = true;
        return {};
    }
    std::expected<void, PlatformError> hide() override {
        log_->calls.push_back("hide");
        shown = false;
        return {};
    }
    const Measurer& measurer() const override {
        return measurer_override_ ? *measurer_override_ : measurer_;
    }
    // Only the count is kept, not which items were named.
    void unregister_items(std::span<const std::uint32_t> items) override {
        log_->unregistered.push_back(items.size());
    }

    bool shown = false;

  private:
    std::shared_ptr<FakeToolkitLog> log_;
    FakeMeasurer measurer_;
    std::shared_ptr<const Measurer> measurer_override_;
};

// A toolkit without a display that records what the component asks of it and fails on demand.
class FakeToolkit final : public Toolkit {
  public:
    std::expected<void, PlatformError> set_up_platform() override {
        log->calls.push_back("set_up_platform");
        if (fail_set_up) return std::unexpected(PlatformError{"no display"});
        return {};
    }
    std::expected<std::shared_ptr<ToolkitWindow>, PlatformError>
    create_window(std::weak_ptr<UpdaterWindow> content) override {
        // The content is recorded before the failure check, so a refused attempt still sets
        // last_content.
        log->calls.push_back("create_window");
        last_content = content;
        // With window_failures at 2, the first two calls fail and the third returns a window.
        if (window_failures > 0) {
            --window_failures;
            return std::unexpected(PlatformError{"no window"});
        }
        auto made = std::make_shared<FakeWindow>(log, measurer);
        // Held weakly, so this reference alone keeps no window alive.
        window = made;
        return made;
    }
    // Logs and returns at once, so no loop blocks the test.
    std::expected<void, PlatformError> run_event_loop() override {
        log->calls.push_back("run_event_loop");
        if (fail_event_loop) return std::unexpected(PlatformError{"no event loop"});
        return {};
    }

    std::shared_ptr<FakeToolkitLog> log = std::make_shared<FakeToolkitLog>();
    bool fail_set_up = false;
    int window_failures = 0;
    bool fail_event_loop = false;
    std::weak_ptr<UpdaterWindow> last_content;
    std::shared_ptr<const Measurer> measurer; // measures in new windows in place of FakeMeasurer
    std::weak_ptr<FakeWindow> window;
};

// A component on a fake toolkit, measured by `measurer` if one is given (else FakeMeasurer).
inline std::shared_ptr<UpdaterWindow>
window_on_fake(std::shared_ptr<const Measurer> measurer = nullptr) {
    // No failure switch is set on the new toolkit.
    auto toolkit = std::make_shared<FakeToolkit>();
    toolkit->measurer = std::move(measurer);
    return UpdaterWindow::create(toolkit).value();
}

} // namespace tessaloop::ui::testing
