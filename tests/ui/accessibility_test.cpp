/*
 * Checks the accessible answers the updater window gives the toolkit for each element number: its
 * role, its string properties and its actions. The tests run on a fake toolkit. Properties come
 * back as optional strings, where absent and present-but-empty are different answers. The tests
 * read them right after writing window properties to show that answers follow the current state.
 * The Actions fixture counts each button callback, to show which accessible actions raise them.
 */
#include "tessaloop/ui/accessibility.h"

#include <map>
#include <set>
#include <span>

#include <gtest/gtest.h>

#include "fake_toolkit.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui {
namespace {

using P = AccessibleStringProperty;
using Text = std::optional<QString>;

// Nine properties. texts_of reads the first seven, and only the no-property test also reads
// Description and ValueStep.
constexpr P kAllProperties[] = {P::Label,        P::Checkable,   P::Checked,
                                P::Enabled,      P::Value,       P::MinimumValue,
                                P::MaximumValue, P::Description, P::ValueStep};

// Absent, which the tests keep apart from a present empty string such as the help button's label.
const Text kAbsent = std::nullopt;
Text text(const char* value) {
    return QString::fromUtf8(value);
}

struct Accessibility : ::testing::Test {
    std::shared_ptr<UpdaterWindow> window = testing::window_on_fake();

    // The seven properties that the toolkit asks for, in the order of kAllProperties.
    std::vector<Text> texts_of(std::uint32_t element) {
        std::vector<Text> texts;
        // first<7> makes a fixed-size span of the first seven entries, Label through MaximumValue.
        for (P p : std::span(kAllProperties).first<7>())
            texts.push_back(window->accessible_text_of(element, p));
        return texts;
    }
    // Seven entries to line up with texts_of: a label and six absent properties.
    std::vector<Text> label_only(const Text& label) {
        return {label, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
    }
};

TEST_F(Accessibility, RolesOfTheSeventeenAndNoneElsewhere) {
    const std::map<std::uint32_t, AccessibleRole> roles = {
        {5, AccessibleRole::Button},
        {13, AccessibleRole::Text},
        {16, AccessibleRole::Button},
        {17, AccessibleRole::Button},
        {32, AccessibleRole::Image},
        {33, AccessibleRole::Text},
        {40, AccessibleRole::Text},
        {42, AccessibleRole::Text},
        {43, AccessibleRole::Text},
        {44, AccessibleRole::Text},
        {45, AccessibleRole::Text},
        {46, AccessibleRole::Text},
        {47, AccessibleRole::ProgressIndicator},
        {51, AccessibleRole::Text},
        {52, AccessibleRole::Text},
        {53, AccessibleRole::Button},
        {54, AccessibleRole::Button},
    };
    // Every number below 75 that has no entry in the map must answer None, including wrappers,
    // inner elements and parts.
    for (std::uint32_t n = 0; n < 75; ++n) {
        const auto found = roles.find(n);
        EXPECT_EQ(window->accessible_role_of(n),
                  found == roles.end() ? AccessibleRole::None : found->second)
            << n;
    }
    // The root sentinel used by traversal has no role of its own.
    EXPECT_EQ(window->accessible_role_of(kVisitRootItself), AccessibleRole::None);
    // Of a button's parts, only the icon is exposed, as an image.
    EXPECT_EQ(accessible_role_of_part(ButtonPart::Icon), AccessibleRole::Image);
    EXPECT_EQ(accessible_role_of_part(ButtonPart::Caption), AccessibleRole::None);
    EXPECT_EQ(accessible_role_of_part(ButtonPart::FocusBorder), AccessibleRole::None);
}

// The list mixes valid element numbers with 500, far past the tree. An out-of-range number gets
// absent answers here, not a fatal error.
TEST_F(Accessibility, WrappersTheSpacerAndInnerElementsHaveNoProperties) {
    // Element 41 (the spacer), the eight visibility wrappers, containers, inner elements, a
    // part, and numbers past the last element.
    for (std::uint32_t n : {0u,  1u,  2u,  3u,  4u,  14u, 15u, 34u, 35u, 36u, 37u,
                            38u, 39u, 41u, 48u, 50u, 6u,  10u, 11u, 61u, 69u, 500u}) {
        SCOPED_TRACE(n);
        for (P p : kAllProperties)
            EXPECT_EQ(window->accessible_text_of(n, p), kAbsent);
        EXPECT_TRUE(window->accessible_actions_of(n).empty());
    }
}

TEST_F(Accessibility, ConnectingLabelIsTheThirteenCharactersShownNow) {
    // The label is always 13 characters: 0 ms shows one dot and two spaces, 700 ms two dots and
    // one space, 1200 ms three dots.
    window->animation_clock_ms = 0;
    EXPECT_EQ(texts_of(13), label_only(text("Connecting.  ")));
    EXPECT_EQ(window->accessible_text_of(13, P::Label)->size(), 13);
    window->animation_clock_ms = 700;
    EXPECT_EQ(window->accessible_text_of(13, P::Label), text("Connecting.. "));
    window->animation_clock_ms = 1200;
    EXPECT_EQ(window->accessible_text_of(13, P::Label), text("Connecting..."));
}

TEST_F(Accessibility, HelpButtonHasAnEmptyLabelAndIsNeitherCheckableNorChecked) {
    // The help button reports an empty label and is not checkable, not checked and enabled. Help
    // being shown and the Updating state change none of this, unlike Start and Exit.
    const std::vector<Text> expected = {text(""), text("false"), text("false"), text("true"),
                                        kAbsent,  kAbsent,       kAbsent};
    EXPECT_EQ(texts_of(5), expected);
    // Present and empty, not absent.
    ASSERT_TRUE(window->accessible_text_of(5, P::Label).has_value());
    EXPECT_TRUE(window->accessible_text_of(5, P::Label)->isEmpty());
    window->help_shown = true;
    window->state = UpdaterState::Updating;
    EXPECT_EQ(texts_of(5), expected);
}

TEST_F(Accessibility, PushButtonsReportCaptionAndEnabledByState) {
    EXPECT_EQ(window->accessible_text_of(16, P::Label), text("Windlemoor\nWebsite"));
    EXPECT_EQ(window->accessible_text_of(17, P::Label), text("Release Notes"));
    EXPECT_EQ(window->accessible_text_of(53, P::Label), text("Start"));
    EXPECT_EQ(window->accessible_text_of(54, P::Label), text("Exit"));

    struct Case {
        UpdaterState state;
        const char* start;
        const char* exit;
    };
    // Start is enabled only when Idle. Exit is disabled only while Updating.
    const Case cases[] = {{UpdaterState::Idle, "true", "true"},
                          {UpdaterState::Updating, "false", "false"},
                          {UpdaterState::Error, "false", "true"},
                          {UpdaterState::Done, "false", "true"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        window->state = c.state;
        // Whatever page is shown: the answers do not look at visibility.
        for (bool help : {false, true}) {
            window->help_shown = help;
            EXPECT_EQ(window->accessible_text_of(53, P::Enabled), text(c.start));
            EXPECT_EQ(window->accessible_text_of(54, P::Enabled), text(c.exit));
            EXPECT_EQ(window->accessible_text_of(16, P::Enabled), text("true"));
            EXPECT_EQ(window->accessible_text_of(53, P::Checked), text("false"));
            EXPECT_EQ(window->accessible_text_of(54, P::Checkable), text("false"));
            EXPECT_EQ(window->accessible_text_of(54, P::Value), kAbsent);
        }
    }
}

TEST_F(Accessibility, TextsAnswerWithTheirLabelOnly) {
    window->current_version = QStringLiteral("V1.5.0");
    window->new_version = QStringLiteral("V1.6.1");
    window->stage = 2;
    window->status_text = QStringLiteral("Erasing...");
    window->error_text = QStringLiteral("Line one\nLine two");
    EXPECT_EQ(texts_of(40), label_only(text("Press Start to update Tamberly 6")));
    EXPECT_EQ(texts_of(42), label_only(text("Updating version")));
    EXPECT_EQ(texts_of(43), label_only(text("V1.5.0")));
    EXPECT_EQ(texts_of(44), label_only(text("to")));
    EXPECT_EQ(texts_of(45), label_only(text("V1.6.1")));
    // Stage 2 and the status text combine as "2/4 Erasing...".
    EXPECT_EQ(texts_of(46), label_only(text("2/4 Erasing...")));
    EXPECT_EQ(texts_of(51), label_only(text("Line one\nLine two")));
    EXPECT_EQ(texts_of(52), label_only(text("All done, bleep away!")));
    // The badge's own texts.
    EXPECT_EQ(texts_of(32), label_only(badge_logo_label()));
    EXPECT_EQ(texts_of(33), label_only(badge_text_label()));
    EXPECT_FALSE(badge_text_label().isEmpty());

    // Read at the moment of the question, shown or not: a later write is the next answer.
    window->current_version = QString();
    window->error_text = QString();
    // An empty version is still a present label with empty text, not an absent one.
    EXPECT_EQ(window->accessible_text_of(43, P::Label), text(""));
    EXPECT_EQ(window->accessible_text_of(51, P::Label), text(""));
}

TEST_F(Accessibility, ProgressBarValueIsEmptyWhileBusyElseTheNumberText) {
    window->progress = 0.25f;
    // The progress bar has no label, a value, a minimum of 0 and a maximum of 1.
    EXPECT_EQ(texts_of(47), (std::vector<Text>{kAbsent, kAbsent, kAbsent, kAbsent, text("0.25"),
                                               text("0"), text("1")}));
    window->busy = true;
    const Text busy_value = window->accessible_text_of(47, P::Value);
    ASSERT_TRUE(busy_value.has_value());
    EXPECT_TRUE(busy_value->isEmpty());
    EXPECT_EQ(window->accessible_text_of(47, P::MinimumValue), text("0"));
    EXPECT_EQ(window->accessible_text_of(47, P::MaximumValue), text("1"));
    window->busy = false;
    // Values are written without trailing zeros: 0 gives "0", 1 gives "1" and 0.5 gives "0.5".
    for (auto [progress, expected] : {std::pair{0.f, "0"}, {1.f, "1"}, {0.5f, "0.5"}}) {
        window->progress = progress;
        EXPECT_EQ(window->accessible_text_of(47, P::Value), text(expected));
    }
}

// Counts the raises of each callback.
struct Raised {
    int start = 0, exit = 0, website = 0, release_notes = 0;
    friend bool operator==(const Raised&, const Raised&) = default;
};

// Each button callback bumps its own counter in raised, so a test can compare every callback count
// with a single equality.
struct Actions : Accessibility {
    Raised raised;
    Actions() {
        window->start_clicked.set_handler([this] { ++raised.start; });
        window->exit_clicked.set_handler([this] { ++raised.exit; });
        window->website_clicked.set_handler([this] { ++raised.website; });
        window->release_notes_clicked.set_handler([this] { ++raised.release_notes; });
    }
};

TEST_F(Actions, OnlyThePushButtonsHaveTheDefaultAction) {
    // The five push buttons, including the help button at element 5.
    const std::set<std::uint32_t> buttons = {5, 16, 17, 53, 54};
    for (std::uint32_t n = 0; n < 75; ++n) {
        const AccessibleActions actions = window->accessible_actions_of(n);
        EXPECT_EQ(actions.contains(AccessibleAction::Default), buttons.contains(n)) << n;
        EXPECT_FALSE(actions.contains(AccessibleAction::Increment)) << n;
        EXPECT_FALSE(actions.contains(AccessibleAction::Decrement)) << n;
        EXPECT_FALSE(actions.contains(AccessibleAction::SetValue)) << n;
    }
}

TEST_F(Actions, OtherActionsAndOtherElementsDoNothing) {
    window->current_version = QStringLiteral("V1.5.0");
    for (std::uint32_t n = 0; n < 75; ++n) {
        // Increment, Decrement and SetValue are sent to every element, buttons included.
        for (AccessibleAction a :
             {AccessibleAction::Increment, AccessibleAction::Decrement, AccessibleAction::SetValue})
            window->accessible_action(n, a);
        // Buttons are skipped for Default because it would raise their callbacks or flip help.
        if (n != 5 && n != 16 && n != 17 && n != 53 && n != 54)
            window->accessible_action(n, AccessibleAction::Default);
    }
    EXPECT_EQ(raised, Raised{});
    EXPECT_FALSE(window->help_shown.value());
    // Progress and state untouched too: no action wrote any window property.
    EXPECT_EQ(window->progress.value(), 0.f);
    EXPECT_EQ(window->state.value(), UpdaterState::Idle);
}

TEST_F(Actions, DefaultActionClicksEvenDisabledOrHiddenButtons) {
    // While connecting every button is hidden.
    window->accessible_action(5, AccessibleAction::Default);
    // Default on the help button toggles help_shown each time, even while hidden, without raising
    // any counted callback.
    EXPECT_TRUE(window->help_shown.value());
    window->accessible_action(5, AccessibleAction::Default);
    EXPECT_FALSE(window->help_shown.value());

    window->current_version = QStringLiteral("V1.5.0");
    window->help_shown = true; // Start and Exit hidden with the main page
    window->state = UpdaterState::Error;
    ASSERT_EQ(window->accessible_text_of(53, P::Enabled), text("false"));
    window->accessible_action(53, AccessibleAction::Default);
    // Start's callback fires though Start is both disabled and hidden under the help page.
    EXPECT_EQ(raised, (Raised{1, 0, 0, 0}));

    window->state = UpdaterState::Updating; // Exit disabled: the click still reaches its callback
    window->accessible_action(54, AccessibleAction::Default);
    window->accessible_action(16, AccessibleAction::Default);
    window->accessible_action(17, AccessibleAction::Default);
    EXPECT_EQ(raised, (Raised{1, 1, 1, 1}));
}

} // namespace
} // namespace tessaloop::ui
