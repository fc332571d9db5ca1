/*
 * Tests the text helpers: the animated connecting text and when it next changes, number formatting
 * and the stage line. On a window from window_on_fake, the tests then check that the window's text
 * elements are bound to its properties and the animation clock, carry their fonts, and report
 * sizes from the measured texts.
 */
#include "tessaloop/ui/window_texts.h"

#include <gtest/gtest.h>

#include "fake_toolkit.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui {
namespace {

// Phases are 500 ms long, and each boundary belongs to the earlier phase: 0–500 gives one dot,
// 501–1000 two, 1001–1500 three. The cycle repeats every 1500 ms, so 1500 shows one dot, 2501
// three and 3501 two. Trailing blanks pad every text to 13 characters.
TEST(ConnectingText, AddsADotAtEachStrictPhaseBoundary) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "Connecting.  "},    {500, "Connecting.  "},  {501, "Connecting.. "},
        {1000, "Connecting.. "}, {1001, "Connecting..."}, {1499, "Connecting..."},
        {1500, "Connecting.  "}, {3501, "Connecting.. "}, {2501, "Connecting..."},
    };
    for (const auto& [clock, text] : cases) {
        EXPECT_EQ(connecting_text(clock), QString::fromLatin1(text)) << clock;
        EXPECT_EQ(connecting_text(clock).size(), 13) << clock;
    }
}

TEST(ConnectingText, NextChangeFallsOnTheFirstMillisecondOfTheNextPhase) {
    // For each clock the wait lands exactly on the next change: the text is unchanged at clock +
    // wait − 1 and different at clock + wait. The wait is never 0.
    for (std::uint64_t clock : {0u, 250u, 500u, 501u, 999u, 1000u, 1001u, 1499u, 1500u, 2999u}) {
        const std::uint64_t wait = next_connecting_change_in(clock);
        ASSERT_GT(wait, 0u);
        EXPECT_EQ(connecting_text(clock + wait - 1), connecting_text(clock)) << clock;
        EXPECT_NE(connecting_text(clock + wait), connecting_text(clock)) << clock;
    }
}

TEST(NumberText, IsTheShortestPlainDecimal) {
    const std::pair<double, const char*> cases[] = {
        {4, "4"},
        {0, "0"},
        {0.5, "0.5"},
        {0.25, "0.25"},
        {-2, "-2"},
        {static_cast<float>(0.1), "0.1"}, // shortest for the single-precision value
        {0.3f + 0.3f, "0.6"},
        {16777215, "16777215"},
        {16777217, "16777217"}, // from 2^24 on, the double-precision value
        {3000000000.0, "3000000000"},
        {1e-7f, "0.0000001"}, // no exponent
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(number_text(value), QString::fromLatin1(text));
}

// The stage numbers, a slash and one space are put in front, and the status keeps its own blanks
// and newline.
TEST(StageLineText, JoinsTheNumbersAndTheStatusUnchanged) {
    EXPECT_EQ(stage_line_text(1, 4, QString()), QStringLiteral("1/4 "));
    EXPECT_EQ(stage_line_text(3, 4, QStringLiteral("Programming...")),
              QStringLiteral("3/4 Programming..."));
    EXPECT_EQ(stage_line_text(2, 4, QStringLiteral("  Erasing\n")),
              QStringLiteral("2/4   Erasing\n"));
}

struct TextsOnFake : ::testing::Test {
    std::shared_ptr<UpdaterWindow> window = testing::window_on_fake();
};

// 1200 falls in the three-dot phase. 1600 is 100 past the 1500 wrap, so it shows one dot.
TEST_F(TextsOnFake, TheConnectingLabelFollowsTheAnimationClock) {
    window->animation_clock_ms = 1200;
    EXPECT_EQ(window->connecting_label.text.value(), QStringLiteral("Connecting..."));
    window->animation_clock_ms = 1600;
    EXPECT_EQ(window->connecting_label.text.value(), QStringLiteral("Connecting.  "));
}

// Each text element shows its property verbatim, blanks and newlines included. Busy makes the bar
// indeterminate while its value keeps the progress.
TEST_F(TextsOnFake, TextsForwardTheirPropertiesUnchanged) {
    window->current_version = QStringLiteral(" Unknown ");
    window->new_version = QStringLiteral("V1.6.1 (DOWNGRADING!)");
    window->error_text = QStringLiteral("line one\nline two");
    window->busy = true;
    window->progress = 0.4f;
    EXPECT_EQ(window->current_version_label.text.value(), QStringLiteral(" Unknown "));
    EXPECT_EQ(window->new_version_label.text.value(), QStringLiteral("V1.6.1 (DOWNGRADING!)"));
    EXPECT_EQ(window->error_label.text.value(), QStringLiteral("line one\nline two"));
    EXPECT_TRUE(window->progress_bar.indeterminate.value());
    EXPECT_EQ(window->progress_bar.value.value(), 0.4f) << "progress kept while busy";
    EXPECT_EQ(window->stage_line.text.value(), QStringLiteral("1/4 "));
}

TEST_F(TextsOnFake, NaturalSizesFollowTheMeasuredTexts) {
    // The fake measures 10 px per character at 20 px and 1.35 × the pixel size per line.
    window->animation_clock_ms = 0;
    // "Connecting.  " is 13 characters × 10 = 130 wide, and 20 × 1.35 = 27 high. Minimum and
    // preferred agree.
    EXPECT_EQ(window->connecting_label_preferred_width.value(), 130.0f);
    EXPECT_EQ(window->connecting_label_min_width.value(), 130.0f);
    EXPECT_EQ(window->connecting_label_preferred_height.value(), 27.0f);
    EXPECT_EQ(window->connecting_label_min_height.value(), 27.0f);

    EXPECT_EQ(window->done_label_preferred_width.value(), 210.0f); // 21 characters at 20 px
    EXPECT_EQ(window->done_label_min_height.value(), 27.0f);

    window->error_text = QStringLiteral("short\na longer second line");
    // 20 characters at 18 px: 180; two lines of 24.3 px rounded up: 49.
    EXPECT_EQ(window->error_label_preferred_width.value(), 180.0f);
    EXPECT_EQ(window->error_label_min_width.value(), 180.0f);
    // Two lines of 24.3 make 48.6, which is rounded up to 49.
    EXPECT_EQ(window->error_label_preferred_height.value(), 49.0f);
    EXPECT_EQ(window->error_label_min_height.value(), 49.0f);
}

// Free-standing texts carry a fit room: 400 × 300 for the window, 384 × 170 for the status area.
// The other texts keep 0 for both, which the fit treats as no room to shrink into.
TEST_F(TextsOnFake, TextsHaveTheirFonts) {
    // Only the free-standing texts name a room to fit in: the window for the connecting text,
    // the status area for the error and done texts.
    struct Case {
        const TextElement& text;
        float size;
        int weight;
        bool centred;
        float fit_width = 0;
        float fit_height = 0;
    };
    const Case cases[] = {
        {window->connecting_label, 20, 600, true, 400, 300},
        {window->ready_title, 20, 600, true},
        {window->version_caption, 16, 0, true},
        {window->current_version_label, 16, 800, true},
        {window->to_label, 16, 0, true},
        {window->new_version_label, 16, 800, true},
        {window->stage_line, 20, 600, false},
        {window->error_label, 18, 600, false, 384, 170},
        {window->done_label, 20, 600, false, 384, 170},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the element's current text.
        const std::string name = c.text.text.value().toStdString();
        EXPECT_EQ(c.text.font.pixel_size, c.size) << name;
        EXPECT_EQ(c.text.font.weight, c.weight) << name;
        EXPECT_EQ(c.text.centred, c.centred) << name;
        EXPECT_EQ(c.text.font.fit_width, c.fit_width) << name;
        EXPECT_EQ(c.text.font.fit_height, c.fit_height) << name;
    }
    EXPECT_EQ(window->ready_title.text.value(), QStringLiteral("Press Start to update Tamberly 6"));
    EXPECT_EQ(window->done_label.text.value(), QStringLiteral("All done, bleep away!"));
}

} // namespace
} // namespace tessaloop::ui
