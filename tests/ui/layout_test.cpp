#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "tessaloop/ui/updater_window.h"

#include "table_measurer.h"

namespace tessaloop::ui {
namespace {

using enum ElementId;
using testing::TableMeasurer;
using testing::window_on_fake;

// Large fonts and wide captions: none of the fixed rectangles may move.
std::shared_ptr<TableMeasurer> huge_measurer() {
    auto m = std::make_shared<TableMeasurer>();
    m->line_heights = {{16, 60}, {18, 70}, {20, 80}};
    m->button = {.preferred_width = 500,
                 .preferred_height = 90,
                 .minimum_width = 300,
                 .minimum_height = 80,
                 .content_minimum_width = 200,
                 .content_minimum_height = 70};
    return m;
}

void expect_rect(UpdaterWindow& w, std::uint32_t node, ItemRect expected) {
    const ItemRect r = w.item_rect(node);
    EXPECT_EQ(r, expected) << "node " << node << ": (" << r.x << ", " << r.y << ", " << r.width
                           << ", " << r.height << ")";
}

TEST(ItemRect, FixedRectanglesWhateverTheMeasurements) {
    for (auto measurer : {std::make_shared<TableMeasurer>(), huge_measurer()}) {
        auto w = window_on_fake(measurer);
        w->current_version = QStringLiteral("V1.5.0");
        expect_rect(*w, node_of(Window), {0, 0, 400, 300});
        // Hidden or not (the help button is hidden while connecting), the place is the same.
        expect_rect(*w, node_of(HelpButton), {350, 0, 50, 30});
        expect_rect(*w, node_of(LinkRow), {0, 115, 400, 70});
        expect_rect(*w, node_of(AttributionBadge), {300, 200, 100, 100});
        expect_rect(*w, node_of(WebsiteButton), {76, 8, 120, 50});
        expect_rect(*w, node_of(ReleaseNotesButton), {204, 8, 120, 50});
        expect_rect(*w, node_of(StatusArea), {8, 31, 384, 170});
        expect_rect(*w, node_of(ButtonRow), {8, 209, 384, 60});
        EXPECT_EQ(w->layout.website_button_x.value(), 76);
        EXPECT_EQ(w->layout.release_notes_button_x.value(), 204);

        // Wrappers are empty at their parent's origin; so is everything past the last node.
        for (std::uint32_t wrapper :
             {node_of(HelpButtonWrapper), node_of(ConnectingPage), node_of(HelpPanel),
              node_of(MainPage), node_of(ReadySection), node_of(ProgressSection),
              node_of(ErrorSection), node_of(DoneSection)})
            expect_rect(*w, wrapper, {});
        for (std::uint32_t beyond : {std::uint32_t{kElementCount}, std::uint32_t{1000},
                                     std::numeric_limits<std::uint32_t>::max()})
            expect_rect(*w, beyond, {});
    }
}

TEST(ItemRect, StartAndExitShareTheRowByTheirPreferredWidths) {
    const auto button = [](float preferred, float content_minimum = 30, float minimum = 40) {
        return PushButtonMetrics{.preferred_width = preferred,
                                 .preferred_height = 30,
                                 .minimum_width = minimum,
                                 .minimum_height = 30,
                                 .content_minimum_width = content_minimum,
                                 .content_minimum_height = 20};
    };
    struct Case {
        const char* name;
        PushButtonMetrics start, exit;
        float start_width, exit_width;
    };
    const Case cases[] = {
        {"equal", button(80), button(80), 180, 180},
        {"start 8 wider", button(88), button(80), 184, 176},
        {"shrink alike", button(300), button(200), 230, 130},
        // Exit's content cannot go below 150: it stops there, Start takes the rest.
        {"exit at its minimum", button(300), button(200, 150), 210, 150},
        // The row counts the content's minimum (or 32), not the button's own minimum.
        {"own minimum ignored", button(300), button(200, 10, 150), 230, 130},
        // Shrinking alike would leave Exit 30 wide; it keeps 32 whatever its content needs.
        {"exit held at 32", button(340, 10, 10), button(40, 10, 10), 328, 32},
    };
    for (const Case& c : cases) {
        auto m = std::make_shared<TableMeasurer>();
        m->buttons = {{QStringLiteral("Start"), c.start}, {QStringLiteral("Exit"), c.exit}};
        auto w = window_on_fake(m);
        SCOPED_TRACE(c.name);
        expect_rect(*w, node_of(StartButton), {8, 8, c.start_width, 44});
        expect_rect(*w, node_of(ExitButton), {8 + c.start_width + 8, 8, c.exit_width, 44});
        EXPECT_EQ(w->layout.start_button_x.value(), 8);
        EXPECT_EQ(w->layout.start_button_width.value(), c.start_width);
        EXPECT_EQ(w->layout.exit_button_x.value(), 16 + c.start_width);
        EXPECT_EQ(w->layout.exit_button_width.value(), c.exit_width);
        // The button's frame is placed by the button, within the width the row gave it.
        expect_rect(*w, inner_node(node_of(StartButton), ButtonFrame), {0, 0, c.start_width, 44});
    }
}

TEST(ItemRect, ReadySectionCentresWhatFitsAndStacksWhatDoesNot) {
    struct Case {
        const char* name;
        float title, line; // natural heights of the 20- and 16-pixel texts
        float first_y;
    };
    const Case cases[] = {
        {"centred", 20, 16, 18},          // 20 + 10 + 4 × 16 + 40 = 134 in 154
        {"exactly fitting", 16, 22, 8},   // 154
        {"overflowing by 11", 27, 22, 8}, // 165
    };
    for (const Case& c : cases) {
        auto m = std::make_shared<TableMeasurer>();
        m->line_heights = {{16, c.line}, {18, 25}, {20, c.title}};
        auto w = window_on_fake(m);
        SCOPED_TRACE(c.name);
        float y = c.first_y;
        expect_rect(*w, node_of(ReadyTitle), {8, y, 368, c.title});
        y += c.title + 8;
        expect_rect(*w, node_of(ReadySpacer), {8, y, 368, 10});
        y += 10 + 8;
        for (std::uint32_t line : {node_of(VersionCaption), node_of(CurrentVersionLabel),
                                   node_of(ToLabel), node_of(NewVersionLabel)}) {
            expect_rect(*w, line, {8, y, 368, c.line});
            y += c.line + 8;
        }
        const LayoutProperties& l = w->layout;
        for (float height :
             {l.version_caption_height.value(), l.current_version_label_height.value(),
              l.to_label_height.value(), l.new_version_label_height.value()})
            EXPECT_EQ(height, c.line);
        EXPECT_EQ(l.ready_title_height.value(), c.title);
    }
    // The last line of the overflowing section ends 11 below the bottom padding (162).
    auto w = window_on_fake(std::make_shared<TableMeasurer>());
    const ItemRect last = w->item_rect(node_of(NewVersionLabel));
    EXPECT_EQ(last.y + last.height, 162 + 11);
}

TEST(ItemRect, ProgressSectionCentresTheStageLineAndTheBar) {
    auto w = window_on_fake(std::make_shared<TableMeasurer>()); // stage line 27 high
    expect_rect(*w, node_of(StageLine), {8, 55, 368, 27});
    expect_rect(*w, node_of(ProgressBar), {8, 90, 368, 25});
    EXPECT_EQ(w->layout.stage_line_height.value(), 27);
    EXPECT_EQ(w->layout.progress_bar_y.value(), 90);
}

TEST(ItemRect, FreeStandingTextsAreCentredAtTheirNaturalSizeAndFollowTheirText) {
    auto m = std::make_shared<TableMeasurer>();
    m->texts = {{QStringLiteral("short"), QSizeF(45, 25)},
                {QStringLiteral("long\nand wide"), QSizeF(500, 200)}};
    auto w = window_on_fake(m);

    // "Connecting." and two more characters: 13 × 10 wide, 27 high, in the 400 × 300 window.
    expect_rect(*w, node_of(ConnectingLabel), {135, 136.5f, 130, 27});
    // "All done, bleep away!": 21 × 10 wide in the 384 × 170 status area.
    expect_rect(*w, node_of(DoneLabel), {87, 71.5f, 210, 27});

    w->error_text = QStringLiteral("short");
    expect_rect(*w, node_of(ErrorLabel), {169.5f, 72.5f, 45, 25});
    // A block larger than the status area overhangs both edges equally.
    w->error_text = QStringLiteral("long\nand wide");
    expect_rect(*w, node_of(ErrorLabel), {-58, -15, 500, 200});
}

TEST(ItemRect, BoxesAreSolvedAgainOnlyWhenTheirInputsChange) {
    auto m = std::make_shared<TableMeasurer>();
    auto w = window_on_fake(m);
    w->current_version = QStringLiteral("V1.5.0");
    const auto read_all = [&w] {
        for (std::uint32_t n = 0; n < kElementCount; ++n)
            w->item_rect(n);
    };
    read_all();

    // Reading again measures nothing: every list and size is cached.
    m->measured.clear();
    read_all();
    EXPECT_TRUE(m->measured.empty());

    // The connecting animation re-measures the connecting text alone.
    for (std::uint64_t clock : {700, 1200, 1600}) {
        w->animation_clock_ms = clock;
        read_all();
    }
    ASSERT_FALSE(m->measured.empty());
    for (const QString& text : m->measured)
        EXPECT_TRUE(text.startsWith(QStringLiteral("Connecting."))) << text.toStdString();

    // A new version re-measures the ready section's texts and moves its lines.
    m->measured.clear();
    m->texts = {{QStringLiteral("V1.5.0-rc"), QSizeF(90, 40)}};
    w->current_version = QStringLiteral("V1.5.0-rc");
    EXPECT_EQ(w->item_rect(node_of(CurrentVersionLabel)).height, 40);
    EXPECT_EQ(w->item_rect(node_of(ToLabel)).y, w->item_rect(node_of(CurrentVersionLabel)).y + 48);
    EXPECT_FALSE(m->measured.empty());
}

} // namespace
} // namespace tessaloop::ui
