/*
 * Walks the window's fixed element tree and the dynamic button parts inside it. walk() records
 * each child a visit hands over, marking parts with a 'p'. The tests show which parts exist in
 * each window state, and that a visitor's Stop ends the walk and is returned. They also check the
 * mapping from element to item index, owner and window slot, and the once-only shared item table.
 * A throwing panic handler lets out-of-range numbers be checked as errors, and without a handler
 * they end the process.
 */
#include "tessaloop/ui/element_traversal.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_toolkit.h"
#include "tessaloop/ui/updater_window.h"
#include "util/fatal.h"

namespace tessaloop::ui {
namespace {

struct Traversal : ::testing::Test {
    std::shared_ptr<UpdaterWindow> window = testing::window_on_fake();

    // The elements a walk hands to its visitor, in order; parts marked with a 'p'.
    std::vector<std::string> walk(std::uint32_t element, VisitOrder order) {
        std::vector<std::string> seen;
        window->visit_children(element, order, [&](const VisitedChild& child) {
            // A child is a part when its variant holds a ButtonPartInstance rather than a fixed
            // element.
            const bool part = std::holds_alternative<ButtonPartInstance>(child.what);
            seen.push_back(std::to_string(child.element) + (part ? "p" : ""));
            return VisitAction::Continue;
        });
        return seen;
    }
};

using Strings = std::vector<std::string>;

TEST_F(Traversal, VisitsChildrenInBothOrders) {
    EXPECT_EQ(walk(0, VisitOrder::FirstToLast), (Strings{"1", "2", "3", "4"}));
    EXPECT_EQ(walk(0, VisitOrder::LastToFirst), (Strings{"4", "3", "2", "1"}));
    // Element 41, the spacer, is visited like any other child.
    EXPECT_EQ(walk(36, VisitOrder::FirstToLast), (Strings{"40", "41", "42", "43", "44", "45"}));
    EXPECT_EQ(walk(47, VisitOrder::FirstToLast), (Strings{"48"}));
    // Element 48 sits inside the progress bar at 47; reversing the order lists its children last
    // first.
    EXPECT_EQ(walk(48, VisitOrder::LastToFirst), (Strings{"50", "49"}));
    EXPECT_EQ(walk(15, VisitOrder::FirstToLast), (Strings{"32", "33"}));
    EXPECT_EQ(walk(13, VisitOrder::FirstToLast), Strings{}); // a text has no children
    // The root itself.
    EXPECT_EQ(walk(kVisitRootItself, VisitOrder::FirstToLast), (Strings{"0"}));
}

TEST_F(Traversal, ReachesAButtonsPartsOnlyWhileTheyExist) {
    // help_button: an icon, no caption; Start: a caption, no icon. Neither has focus.
    EXPECT_EQ(walk(5, VisitOrder::FirstToLast), (Strings{"6", "7", "8"}));
    EXPECT_EQ(walk(6, VisitOrder::FirstToLast), (Strings{"10", "11p"}));
    EXPECT_EQ(walk(55, VisitOrder::FirstToLast), (Strings{"59", "61p"}));
    EXPECT_EQ(walk(55, VisitOrder::LastToFirst), (Strings{"61p", "59"}));

    window->start_button.has_focus = true;
    // Focus adds the focus border part 58, reached first when walking last to first.
    EXPECT_EQ(walk(53, VisitOrder::LastToFirst), (Strings{"58p", "57", "56", "55"}));
    window->state = UpdaterState::Error; // Start disabled: no focus border
    // A disabled button loses its focus border part even while it keeps focus.
    EXPECT_EQ(walk(53, VisitOrder::LastToFirst), (Strings{"57", "56", "55"}));
}

TEST_F(Traversal, StopsWhereTheVisitorSays) {
    std::vector<std::uint32_t> seen;
    const auto stop_at = [&](std::uint32_t target) {
        return [&, target](const VisitedChild& child) {
            seen.push_back(child.element);
            return child.element == target ? VisitAction::Stop : VisitAction::Continue;
        };
    };
    // The returned value is the element where the visitor stopped, and nothing after it is
    // visited.
    EXPECT_EQ(window->visit_children(36, VisitOrder::FirstToLast, stop_at(42)), 42u);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{40, 41, 42}));

    seen.clear();
    EXPECT_EQ(window->visit_children(36, VisitOrder::LastToFirst, stop_at(44)), 44u);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{45, 44}));

    // A stop on a part ends the walk of its parent as well.
    seen.clear();
    // Stopping on part 11 returns 11 and ends the walk of element 6 too.
    EXPECT_EQ(window->visit_children(6, VisitOrder::FirstToLast, stop_at(11)), 11u);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{10, 11}));

    seen.clear();
    // A visitor that never stops yields nullopt after visiting all four children of the root.
    EXPECT_EQ(window->visit_children(0, VisitOrder::FirstToLast, stop_at(99)), std::nullopt);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(Traversal, ItemRefGivesKindAndPlace) {
    struct Case {
        std::uint32_t element;
        std::uint32_t item_index;
        ItemKind kind;
        std::uint32_t owner;
        ElementSlot slot;
    };
    const Case cases[] = {
        {0, 0, ItemKind::Window, 0, WindowRoot{}},
        {2, 2, ItemKind::Clip, 2, &UpdaterWindow::connecting_page},
        {10, 9, ItemKind::BorderedRectangle, 5, &UpdaterWindow::help_button}, // inner border
        {13, 10, ItemKind::Text, 13, &UpdaterWindow::connecting_label},
        {41, 32, ItemKind::Empty, 41, std::monostate{}},
        {47, 38, ItemKind::Empty, 47, &UpdaterWindow::progress_bar},
        {49, 40, ItemKind::BorderedRectangle, 47, &UpdaterWindow::progress_bar},
        {66, 53, ItemKind::BorderedRectangle, 54, &UpdaterWindow::exit_button},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const ItemRef item = window->item_ref(c.element);
        EXPECT_EQ(item.element, c.element);
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.owner, c.owner);
        EXPECT_TRUE(item.slot == c.slot);
        EXPECT_EQ(kElementTree[c.element].index, c.item_index);
        EXPECT_EQ(item_table()[c.item_index].element, c.element);
    }
    // Every item is in the table once, in item-index order.
    std::uint32_t previous = 0;
    // Starts at 1, so the root at item 0 with element 0 is not compared. Each next element is
    // strictly greater and never a part, so the table holds each non-part item once, in element
    // order.
    for (std::size_t i = 1; i < kItemCount; ++i) {
        EXPECT_GT(item_table()[i].element, previous);
        EXPECT_FALSE(kElementTree[item_table()[i].element].is_part);
        previous = item_table()[i].element;
    }
}

TEST(ItemTable, IsBuiltOnceAndSharedWhenThreadsRaceToBuildIt) {
    std::atomic<const ItemTable*> slot{nullptr};
    constexpr int kThreads = 8;
    std::vector<const ItemTable*> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread counts itself in and spins until all eight are in, so the calls to
            // install_item_table start nearly together.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            got[i] = &detail::install_item_table(slot);
        });
    for (std::thread& t : threads)
        t.join();
    for (const ItemTable* table : got)
        EXPECT_EQ(table, slot.load());
    EXPECT_EQ((*slot.load())[9].element, 10u);
    // The slot is local to this test and the test frees the table it received through it. The
    // process-wide table at 870 is a different slot.
    delete slot.load();

    // The process-wide table is the same object on every call.
    EXPECT_EQ(&item_table(), &item_table());
}

TEST_F(Traversal, PartRangesFollowThePushButtonsRules) {
    struct Case {
        std::uint32_t part_index;
        bool exists;
    };
    // help_button (0-2): icon, empty caption; website (3-5): no icon, a caption; none focused.
    const Case cases[] = {{0, true},  {1, false}, {2, false}, {3, false}, {4, true},
                          {5, false}, {9, false}, {10, true}, {14, false}};
    // Each button has three part indices: icon, caption and focus border. Help takes 0-2, website
    // 3-5, release notes 6-8, Start 9-11 and Exit 12-14. So 10 is Start's caption and 14 is Exit's
    // focus border.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part_index);
        const InstanceRange range = window->button_part_range(c.part_index);
        EXPECT_EQ(range, c.exists ? (InstanceRange{0, 1}) : (InstanceRange{0, 0}));
        EXPECT_EQ(window->button_part(c.part_index, 0).has_value(), c.exists);
        // A part exists at most once, so instance 1 is never there.
        EXPECT_FALSE(window->button_part(c.part_index, 1).has_value());
    }
    EXPECT_EQ(window->button_part(0, 0), (ButtonPartInstance{0, 0, 5, 11, ButtonPart::Icon}));
    EXPECT_EQ(window->button_part(12, 0), std::nullopt); // Exit has no icon

    // The focus border of exit_button (part 14): while focused and enabled.
    window->exit_button.has_focus = true;
    EXPECT_EQ(window->button_part_range(14), (InstanceRange{0, 1}));
    EXPECT_EQ(window->button_part(14, 0)->element, 65u);
    // Updating disables Exit, so its focus border disappears though it keeps focus.
    window->state = UpdaterState::Updating;
    EXPECT_TRUE(window->button_part_range(14).empty());
}

// Fatal errors reach the panic handler; this one throws so that the test can see them.
struct FatalErrors : Traversal {
    // Turning the fatal error into an exception lets fatal_text catch it and compare the message.
    static void throw_it(std::string_view message, const std::source_location&) {
        throw std::runtime_error(std::string(message));
    }
    FatalErrors() { util::set_panic_handler(&throw_it); }
    // Clearing the handler restores the default, which ends the process, for later tests.
    ~FatalErrors() override { util::set_panic_handler(nullptr); }

    template <class F> std::string fatal_text(F f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no fatal error";
    }
};

TEST_F(FatalErrors, OnPartsAndNumbersOutOfRange) {
    // Elements 11 and 58 are button parts, which have no item ref.
    EXPECT_EQ(fatal_text([&] { window->item_ref(11); }), "get_item_ref called on dynamic tree");
    EXPECT_EQ(fatal_text([&] { window->item_ref(58); }), "get_item_ref called on dynamic tree");
    // 69 is one past the last element 66 with an item; the message reports the tree's count.
    EXPECT_EQ(fatal_text([&] { window->item_ref(69); }),
              "element 69 out of range: the tree has 69");
    // 15 is one past the last part index 14. The huge number at 923 fails the same way.
    EXPECT_EQ(fatal_text([&] { window->button_part_range(15); }), "invalid dyn_index 15");
    EXPECT_EQ(fatal_text([&] { window->button_part(4000000000u, 0); }),
              "invalid dyn_index 4000000000");
    EXPECT_EQ(fatal_text([&] {
                  window->visit_button_parts(15, VisitOrder::FirstToLast,
                                             [](const VisitedChild&) { return VisitAction::Stop; });
              }),
              "invalid dyn_index 15");
    // The last valid numbers are no error.
    EXPECT_EQ(fatal_text([&] { window->item_ref(66); }), "no fatal error");
    EXPECT_EQ(fatal_text([&] { window->button_part_range(14); }), "no fatal error");
}

TEST(FatalErrorDeath, EndsTheProgramWithoutAHandler) {
    auto window = testing::window_on_fake();
    // With no handler installed, a fatal error ends the process; EXPECT_DEATH runs each call in a
    // child process and matches its message.
    EXPECT_DEATH(window->item_ref(12), "get_item_ref called on dynamic tree");
    EXPECT_DEATH(window->button_part_range(20), "invalid dyn_index 20");
}

} // namespace
} // namespace tessaloop::ui
