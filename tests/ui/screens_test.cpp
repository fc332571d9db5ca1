/*
 * Checks, on the fake toolkit, which elements the window shows and which buttons take clicks for
 * every mix of connecting page, help panel and state. It also covers the help toggle and the
 * button forwards. screen_of samples ten flags from the window into a Screen, and describe turns a
 * Screen into the names of its set flags. Comparing those strings makes a failure print both sets
 * of shown parts readably. Each test gets its own window from testing::window_on_fake.
 */
#include "tessaloop/ui/updater_window.h"

#include <gtest/gtest.h>

#include "fake_toolkit.h"

namespace tessaloop::ui {
namespace {

struct Screens : ::testing::Test {
    std::shared_ptr<UpdaterWindow> window = testing::window_on_fake();
};

// What is shown on one screen: the help button, the connecting page, the help panel, each of
// the four sections and the button row; and whether Start and Exit take clicks.
struct Screen {
    // help_panel is read from the LinkRow node.
    bool help_button, connecting, help_panel, ready, progress, error, done, button_row;
    bool start, exit;
};

Screen screen_of(UpdaterWindow& w) {
    using enum ElementId;
    return {w.is_shown(node_of(HelpButton)),        w.is_shown(node_of(ConnectingLabel)),
            w.is_shown(node_of(LinkRow)),           w.is_shown(node_of(ReadyTitle)),
            w.is_shown(node_of(ProgressBar)),       w.is_shown(node_of(ErrorLabel)),
            w.is_shown(node_of(DoneLabel)),         w.is_shown(node_of(ButtonRow)),
            w.is_interactive(node_of(StartButton)), w.is_interactive(node_of(ExitButton))};
}

// Only true flags are named, each with a trailing space; the Idle ready page gives "help_button
// ready button_row start exit ".
std::string describe(const Screen& s) {
    std::string text;
    const std::pair<const char*, bool> parts[] = {{"help_button ", s.help_button},
                                                  {"connecting ", s.connecting},
                                                  {"help_panel ", s.help_panel},
                                                  {"ready ", s.ready},
                                                  {"progress ", s.progress},
                                                  {"error ", s.error},
                                                  {"done ", s.done},
                                                  {"button_row ", s.button_row},
                                                  {"start ", s.start},
                                                  {"exit ", s.exit}};
    for (const auto& [name, on] : parts)
        if (on) text += name;
    return text;
}

// Covers 2 × 2 × 4 = 16 combinations; the expected Screen starts all false and sets only what each
// page shows.
TEST_F(Screens, ShowOnePageAndOneSectionForEachCombination) {
    const UpdaterState states[] = {UpdaterState::Idle, UpdaterState::Updating, UpdaterState::Error,
                                   UpdaterState::Done};
    for (bool connecting : {true, false}) {
        for (bool help : {false, true}) {
            for (UpdaterState state : states) {
                window->current_version = connecting ? QString() : QStringLiteral("V1.5.0");
                window->help_shown = help;
                window->state = state;
                Screen expected{};
                // The connecting page hides the help button and the button row, so neither Start
                // nor Exit takes clicks in any state.
                if (connecting) {
                    expected.connecting = true;
                    expected.help_panel = help; // drawn over the connecting page
                } else if (help) {
                    expected.help_button = expected.help_panel = true;
                } else {
                    expected.help_button = expected.button_row = true;
                    expected.ready = state == UpdaterState::Idle;
                    expected.progress = state == UpdaterState::Updating;
                    expected.error = state == UpdaterState::Error;
                    expected.done = state == UpdaterState::Done;
                    expected.start = state == UpdaterState::Idle;
                    // Exit takes clicks in Idle, Error and Done.
                    expected.exit = state != UpdaterState::Updating;
                }
                EXPECT_EQ(describe(screen_of(*window)), describe(expected))
                    << "connecting " << connecting << ", help " << help << ", state " << int(state);
                // The enabled rules hold whatever page is shown.
                EXPECT_EQ(window->start_button.enabled.value(), state == UpdaterState::Idle);
                // enabled ignores the page, while is_interactive also needs the button to be
                // shown; this is why the two can differ on the connecting and help pages.
                EXPECT_EQ(window->exit_button.enabled.value(), state != UpdaterState::Updating);
            }
        }
    }
}

// Each click flips help_shown, and the icon follows it: Help while the panel is closed, Close
// while it is open.
TEST_F(Screens, HelpButtonTogglesHelpAndItsIcon) {
    window->current_version = QStringLiteral("V1.5.0");
    EXPECT_EQ(window->help_button.icon.value(), ButtonIcon::Help);
    window->help_button.click();
    EXPECT_TRUE(window->help_shown.value());
    EXPECT_EQ(window->help_button.icon.value(), ButtonIcon::Close);
    window->help_button.click();
    EXPECT_FALSE(window->help_shown.value());
    EXPECT_EQ(window->help_button.icon.value(), ButtonIcon::Help);
}

TEST_F(Screens, ButtonClicksRaiseTheirCallbacksWhateverTheState) {
    window->state = UpdaterState::Updating; // the forwards look at neither state nor enabled
    struct Case {
        PushButtonElement& button;
        Callback& callback;
    };
    const Case cases[] = {{window->start_button, window->start_clicked},
                          {window->exit_button, window->exit_clicked},
                          {window->website_button, window->website_clicked},
                          {window->release_notes_button, window->release_notes_clicked}};
    // Clicking before any handler is set must neither fail nor count.
    for (const Case& c : cases)
        c.button.click(); // no handlers yet: nothing happens
    int raised[4] = {};
    for (int i = 0; i < 4; ++i)
        cases[i].callback.set_handler([&raised, i] { ++raised[i]; });
    for (int i = 0; i < 4; ++i) {
        cases[i].button.click();
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(raised[j], j <= i ? 1 : 0) << i << ' ' << j;
    }
    window->help_button.click();
    EXPECT_EQ(raised[0] + raised[1] + raised[2] + raised[3], 4) << "help raises no callback";
}

// Stage, status and progress set while help hides the progress section must appear once it is
// shown again: stage 3 and "Programming..." read "3/4 Programming...".
TEST_F(Screens, HiddenContentFollowsItsPropertiesAndShowsThemAgain) {
    window->current_version = QStringLiteral("V1.5.0");
    window->state = UpdaterState::Updating;
    window->help_shown = true;
    window->stage = 3;
    window->status_text = QStringLiteral("Programming...");
    window->progress = 0.5f;
    window->help_shown = false;
    EXPECT_TRUE(window->is_shown(node_of(ElementId::StageLine)));
    EXPECT_EQ(window->stage_line.text.value(), QStringLiteral("3/4 Programming..."));
    EXPECT_EQ(window->progress_bar.value.value(), 0.5f);
}

} // namespace
} // namespace tessaloop::ui
