/*
 * Checks the fixed element tree, indexed by node number, against the numbering the toolkit
 * expects: ids, parents, consecutive runs of children, the push buttons' inner elements with their
 * owner and part index, the item table that skips parts, and the accessible nodes.
 */
#include "tessaloop/ui/element_tree.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace tessaloop::ui {
namespace {

// Rows are looked up by number; the root names itself (0) as parent. Numbers missing here are
// inner elements checked below or in the push-button test.
TEST(ElementTree, NumbersTheWindowsElementsAsTheToolkitExpects) {
    using enum ElementId;
    struct Expected {
        ElementId id;
        std::uint32_t number;
        std::uint32_t parent;
    };
    const Expected table[] = {
        {Window, 0, 0},
        {HelpButtonWrapper, 1, 0},
        {ConnectingPage, 2, 0},
        {HelpPanel, 3, 0},
        {MainPage, 4, 0},
        {HelpButton, 5, 1},
        {ConnectingLabel, 13, 2},
        {LinkRow, 14, 3},
        {AttributionBadge, 15, 3},
        {WebsiteButton, 16, 14},
        {ReleaseNotesButton, 17, 14},
        {StatusArea, 34, 4},
        {ButtonRow, 35, 4},
        {ReadySection, 36, 34},
        {ProgressSection, 37, 34},
        {ErrorSection, 38, 34},
        {DoneSection, 39, 34},
        {ReadyTitle, 40, 36},
        {ReadySpacer, 41, 36},
        {VersionCaption, 42, 36},
        {CurrentVersionLabel, 43, 36},
        {ToLabel, 44, 36},
        {NewVersionLabel, 45, 36},
        {StageLine, 46, 37},
        {ProgressBar, 47, 37},
        {ErrorLabel, 51, 38},
        {DoneLabel, 52, 39},
        {StartButton, 53, 35},
        {ExitButton, 54, 35},
    };
    // ASSERT stops the test before the lookups could read past a shorter table.
    ASSERT_EQ(kElementTree.size(), 69u);
    for (const Expected& e : table) {
        EXPECT_EQ(kElementTree[e.number].id, e.id) << e.number;
        EXPECT_EQ(kElementTree[e.number].parent, e.parent) << e.number;
    }
    // The inner elements of the badge and the progress bar.
    EXPECT_EQ(kElementTree[32].id, BadgeLogo);
    EXPECT_EQ(kElementTree[33].id, BadgeText);
    EXPECT_EQ(kElementTree[48].id, ProgressClip);
    EXPECT_EQ(kElementTree[48].parent, 47u);
    EXPECT_EQ(kElementTree[49].id, ProgressTrack);
    EXPECT_EQ(kElementTree[50].id, ProgressFill);
}

TEST(ElementTree, ChildrenAreConsecutiveAndNameTheirParent) {
    // Starts at 1 because the root is nobody's child. Each child must name the element whose run
    // holds it, so a total of kElementCount means the runs cover every other element.
    std::uint32_t reached = 1; // the root
    for (std::uint32_t n = 0; n < kElementCount; ++n) {
        const ElementRecord& r = kElementTree[n];
        // Parts are leaves: they must report no children, and their first_child is never read.
        if (r.is_part) {
            EXPECT_EQ(r.children, 0u);
            continue;
        }
        // Example: a button with first_child 6 and 4 children covers nodes 6 to 9, each naming the
        // button as parent.
        for (std::uint32_t c = r.first_child; c < r.first_child + r.children; ++c) {
            EXPECT_EQ(kElementTree[c].parent, n) << "child " << c << " of " << n;
            ++reached;
        }
    }
    EXPECT_EQ(reached, kElementCount) << "every element is the child of exactly one";
}

TEST(ElementTree, PushButtonsCarryTheirSevenInnerElements) {
    // Children start at first_children[k]: frame, touch area, focus scope, then the focus-border
    // part. The frame's children start at inner_first[k]. For k = 0 that is nodes 6–9 and 10–12,
    // seven in all.
    const std::uint32_t first_children[] = {6, 18, 25, 55, 62};
    const std::uint32_t inner_first[] = {10, 22, 29, 59, 66};
    for (std::uint32_t k = 0; k < 5; ++k) {
        const std::uint32_t button = kPushButtons[k];
        const std::uint32_t c = first_children[k], d = inner_first[k];
        SCOPED_TRACE(button);
        EXPECT_EQ(kElementTree[button].first_child, c);
        EXPECT_EQ(kElementTree[button].children, 4u);
        EXPECT_EQ(kElementTree[c].id, ElementId::ButtonFrame);
        EXPECT_EQ(kElementTree[c].item_kind, ItemKind::BorderedRectangle);
        EXPECT_EQ(kElementTree[c + 1].item_kind, ItemKind::TouchArea);
        EXPECT_EQ(kElementTree[c + 2].item_kind, ItemKind::FocusScope);
        EXPECT_EQ(kElementTree[c].first_child, d);
        EXPECT_EQ(kElementTree[d].item_kind, ItemKind::BorderedRectangle);
        // Parts: icon 3k, caption 3k + 1, focus border 3k + 2.
        EXPECT_TRUE(kElementTree[d + 1].is_part);
        EXPECT_EQ(kElementTree[d + 1].index, 3 * k);
        EXPECT_EQ(kElementTree[d + 2].index, 3 * k + 1);
        // The focus border is the button's fourth child, not the frame's, so it sits at c + 3; for
        // k = 4 its index is 14.
        EXPECT_TRUE(kElementTree[c + 3].is_part);
        EXPECT_EQ(kElementTree[c + 3].index, 3 * k + 2);
        for (std::uint32_t n = c; n <= c + 3; ++n)
            EXPECT_EQ(kElementTree[n].owner, button);
        for (std::uint32_t n = d; n <= d + 2; ++n)
            EXPECT_EQ(kElementTree[n].owner, button);
    }
}

TEST(ElementTree, ItemTableSkipsThePartsAndCountsTheKinds) {
    // 54 items are the 69 nodes less 15 parts, three per push button.
    ASSERT_EQ(kItemTable.size(), 54u);
    EXPECT_EQ(kItemTable[8], 8u);
    // Node 9, the first button's focus border, is skipped, so item 9 is node 10. Nodes 11 and 12
    // then push item 10 to node 13.
    EXPECT_EQ(kItemTable[9], 10u);
    EXPECT_EQ(kItemTable[10], 13u);
    EXPECT_EQ(kItemTable[53], 66u);
    std::map<ItemKind, int> kinds;
    for (std::uint32_t node : kItemTable) {
        EXPECT_FALSE(kElementTree[node].is_part);
        ++kinds[kElementTree[node].item_kind];
    }
    // The eight counts add up to 54, so no item has another kind.
    EXPECT_EQ(kinds[ItemKind::Window], 1);
    EXPECT_EQ(kinds[ItemKind::Clip], 9);
    EXPECT_EQ(kinds[ItemKind::Empty], 11);
    EXPECT_EQ(kinds[ItemKind::BorderedRectangle], 12);
    EXPECT_EQ(kinds[ItemKind::TouchArea], 5);
    EXPECT_EQ(kinds[ItemKind::FocusScope], 5);
    EXPECT_EQ(kinds[ItemKind::Text], 10);
    EXPECT_EQ(kinds[ItemKind::Image], 1);
}

// The set holds the badge's inner nodes 32 and 33 but none of the push buttons' inner nodes.
TEST(ElementTree, MarksTheSeventeenAccessibleElements) {
    std::set<std::uint32_t> accessible;
    for (std::uint32_t n = 0; n < kElementCount; ++n)
        if (kElementTree[n].accessible) accessible.insert(n);
    EXPECT_EQ(accessible, (std::set<std::uint32_t>{5, 13, 16, 17, 32, 33, 40, 42, 43, 44, 45, 46,
                                                   47, 51, 52, 53, 54}));
}

} // namespace
} // namespace tessaloop::ui
