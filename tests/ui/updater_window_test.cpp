/*
 * Tests UpdaterWindow against a FakeToolkit that logs each platform call and can be made to fail
 * platform set-up, window creation or the event loop. The WindowOnFake fixture builds a fresh
 * window for each test. The tests write the window's input properties and read the derived ones
 * back, and they check the order in which create and run call the toolkit. The single-handler
 * Callback and create_window_once are tested on their own, without a window.
 */
#include "tessaloop/ui/updater_window.h"

#include <gtest/gtest.h>

#include "fake_toolkit.h"

namespace tessaloop::ui {
namespace {

using testing::FakeToolkit;

// The window is made in a member initialiser, so it exists before the test body runs. If create
// fails, the EXPECT marks the test as failed and window is left null.
struct WindowOnFake : ::testing::Test {
    std::shared_ptr<FakeToolkit> toolkit = std::make_shared<FakeToolkit>();
    std::shared_ptr<UpdaterWindow> window = [this] {
        auto made = UpdaterWindow::create(toolkit);
        EXPECT_TRUE(made.has_value());
        return made.value_or(nullptr);
    }();
    // The toolkit holds the window only weakly; this locks and dereferences it, so call it only
    // while a window exists.
    testing::FakeWindow& fake_window() { return *toolkit->window.lock(); }
};

TEST_F(WindowOnFake, StartsWithInitialValuesOnTheConnectingPage) {
    EXPECT_EQ(window->error_text.value(), QString());
    EXPECT_EQ(window->current_version.value(), QString());
    EXPECT_EQ(window->new_version.value(), QString());
    EXPECT_EQ(window->status_text.value(), QString());
    EXPECT_EQ(window->progress.value(), 0.0f);
    EXPECT_FALSE(window->busy.value());
    EXPECT_EQ(window->stage.value(), 1);
    EXPECT_EQ(window->stage_count.value(), 4);
    EXPECT_EQ(window->state.value(), UpdaterState::Idle);
    EXPECT_FALSE(window->help_shown.value());
    // On a fresh window current_version is empty, which is what puts the connecting page up rather
    // than the main one.
    EXPECT_TRUE(window->connecting.value());
    EXPECT_FALSE(window->main_visible.value());

    // The window exists and is not shown.
    ASSERT_NE(window->window_handle(false), nullptr);
    EXPECT_FALSE(fake_window().shown);
    EXPECT_TRUE(window->is_shown(node_of(ElementId::ConnectingLabel)));
    EXPECT_FALSE(window->is_shown(node_of(ElementId::HelpButton)));
    EXPECT_FALSE(window->is_shown(node_of(ElementId::StartButton)));
}

TEST_F(WindowOnFake, ConnectingFollowsTheExactVersionText) {
    struct Step {
        const char* version;
        bool help;
        bool connecting;
        bool main_visible;
    };
    // The steps run in order on one window, so each starts from the previous step's state.
    // connecting is true only when the version text is exactly empty, with no trimming.
    // main_visible needs both a version and help hidden.
    const Step steps[] = {
        {" ", false, false, true}, // a single blank is not empty
        {"", false, true, false},  // back to the empty text
        {"Unknown", false, false, true},
        {"Unknown", true, false, false}, // help hides the main page
        {"", true, true, false},
    };
    for (const Step& step : steps) {
        window->current_version = QString::fromUtf8(step.version);
        window->help_shown = step.help;
        EXPECT_EQ(window->connecting.value(), step.connecting) << '"' << step.version << '"';
        EXPECT_EQ(window->main_visible.value(), step.main_visible) << '"' << step.version << '"';
    }
}

// The probe's binding counts how often stage_line's text is recomputed. Writing values the window
// already holds (stage 1, an empty status) must not trigger it, while a real change must.
TEST_F(WindowOnFake, AnEqualWriteNotifiesNobody) {
    int evaluations = 0;
    QProperty<QString> probe;
    probe.setBinding([&] {
        ++evaluations;
        return window->stage_line.text.value();
    });
    // setBinding has already evaluated once, so the count is taken after that first evaluation.
    const int before = evaluations;
    window->stage = 1;
    window->status_text = QString();
    EXPECT_EQ(evaluations, before);
    window->stage = 2;
    EXPECT_GT(evaluations, before);
    // Stage 2 of the default 4, with an empty status, gives "2/4 ".
    EXPECT_EQ(probe.value(), QStringLiteral("2/4 "));
}

// set_handler replaces rather than adds. The first lambda's copy of the shared_ptr is dropped, so
// use_count falls back to 1, and raise reaches only the second handler.
TEST(Callback, RaisesItsOneHandlerAndNothingWithout) {
    Callback callback;
    callback.raise(); // no handler: no effect, no error

    auto first = std::make_shared<int>(0);
    callback.set_handler([first] { ++*first; });
    int second = 0;
    callback.set_handler([&second] { ++second; });
    EXPECT_EQ(first.use_count(), 1) << "the replaced handler is released";
    callback.raise();
    EXPECT_EQ(*first, 0);
    EXPECT_EQ(second, 1);
}

// A raise made while the handler is running is ignored, so a handler that raises itself does not
// recurse. Once it returns, the next raise calls it again.
TEST(Callback, ARaiseFromInsideTheHandlerDoesNothing) {
    Callback callback;
    int calls = 0;
    callback.set_handler([&] {
        ++calls;
        callback.raise();
    });
    callback.raise();
    EXPECT_EQ(calls, 1);
    callback.raise(); // the handler is back in place
    EXPECT_EQ(calls, 2);
}

// Setting the fake window's reported scheme is enough to re-derive the background and every text
// colour. None gets the light palette, and the background stays opaque in every case.
TEST_F(WindowOnFake, PaletteFollowsTheReportedScheme) {
    struct Case {
        ColorScheme scheme;
        QColor background;
        QColor text;
    };
    const Case cases[] = {
        {ColorScheme::Dark, QColor(0x1c, 0x1c, 0x1c), QColor(255, 255, 255, 255)},
        {ColorScheme::Light, QColor(0xfa, 0xfa, 0xfa), QColor(0, 0, 0, 230)},
        {ColorScheme::None, QColor(0xfa, 0xfa, 0xfa), QColor(0, 0, 0, 230)},
    };
    TextElement* texts[] = {&window->connecting_label, &window->ready_title,
                            &window->version_caption,  &window->current_version_label,
                            &window->to_label,         &window->new_version_label,
                            &window->stage_line,       &window->error_label,
                            &window->done_label};
    for (const Case& c : cases) {
        fake_window().color_scheme = c.scheme;
        EXPECT_EQ(window->background.value(), c.background) << int(c.scheme);
        EXPECT_EQ(window->background.value().alpha(), 255);
        for (const TextElement* text : texts)
            EXPECT_EQ(text->color.value(), c.text) << int(c.scheme);
    }
}

// When platform set-up fails, create returns that error and makes no further toolkit call, so the
// log holds set_up_platform alone.
TEST(UpdaterWindowCreate, SetsUpThePlatformFirstAndStopsWhenItFails) {
    auto toolkit = std::make_shared<FakeToolkit>();
    toolkit->fail_set_up = true;
    auto made = UpdaterWindow::create(toolkit);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().text, "no display");
    EXPECT_EQ(toolkit->log->calls, std::vector<std::string>{"set_up_platform"});
}

// With the first window creation failing, create returns the error, no content object outlives it,
// and nothing is unregistered.
TEST(UpdaterWindowCreate, AFailedWindowLeavesNoComponent) {
    auto toolkit = std::make_shared<FakeToolkit>();
    toolkit->window_failures = 1;
    auto made = UpdaterWindow::create(toolkit);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().text, "no window");
    EXPECT_TRUE(toolkit->last_content.expired());
    EXPECT_TRUE(toolkit->log->unregistered.empty()) << "no window, nothing to unregister";
}

TEST_F(WindowOnFake, RunShowsRunsTheLoopAndHides) {
    // The log is cleared so that only run's own calls are compared.
    toolkit->log->calls.clear();
    ASSERT_TRUE(window->run().has_value());
    EXPECT_EQ(toolkit->log->calls, (std::vector<std::string>{"show", "run_event_loop", "hide"}));
    EXPECT_FALSE(fake_window().shown);
}

// When the event loop fails, run returns its error without the hide that follows a successful
// loop, so the window stays shown.
TEST_F(WindowOnFake, AFailedEventLoopEndsRunWithTheWindowShown) {
    toolkit->fail_event_loop = true;
    auto ran = window->run();
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().text, "no event loop");
    EXPECT_TRUE(fake_window().shown);
}

// window_handle(true) creates the window, later calls return the same pointer, and create_window
// appears once in the log. Resetting the fixture's pointer destroys the window, and the log must
// then hold exactly the one unregister entry given.
TEST_F(WindowOnFake, TheWindowIsCreatedOnceAndTheItemsUnregisteredAtTheEnd) {
    const std::shared_ptr<ToolkitWindow> made = window->window_handle(true);
    EXPECT_EQ(window->window_handle(false), made);
    EXPECT_EQ(std::count(toolkit->log->calls.begin(), toolkit->log->calls.end(), "create_window"),
              1);
    window.reset();
    EXPECT_EQ(toolkit->log->unregistered, std::vector<std::size_t>{54});
}

// After a failed attempt globals.window is still null, so the next call tries again and stores the
// window it returns.
TEST(CreateWindowOnce, TriesAgainAfterAFailure) {
    auto toolkit = std::make_shared<FakeToolkit>();
    WindowGlobals globals;
    globals.toolkit = toolkit;
    toolkit->window_failures = 1;
    EXPECT_FALSE(create_window_once(globals).has_value());
    EXPECT_EQ(globals.window.value(), nullptr);
    auto second = create_window_once(globals);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(globals.window.value(), *second);
}

} // namespace
} // namespace tessaloop::ui
