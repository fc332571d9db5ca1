// The window as Qt's accessibility sees it, under the offscreen platform.
#include "tessaloop/ui/qt/accessibility_bridge.h"

#include <QAccessible>
#include <QWidget>
#include <gtest/gtest.h>

#include "qt_window_fixture.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui {
namespace {

// Every test reads the window through root, Qt's accessible interface for the fixture's widget, so
// SetUp stops the test at once if the widget or its interface is null.
struct Bridge : QtWindowFixture {
    QAccessibleInterface* root = nullptr;

    void SetUp() override {
        ASSERT_NE(widget, nullptr);
        root = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(root, nullptr);
    }

    // The child with this accessible name, or null.
    QAccessibleInterface* named(const QString& name) const {
        // Scans only the window's direct children and returns the first match. named("") therefore
        // finds the first child whose name is empty, which the tests below take to be the help
        // button.
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(QAccessible::Name) == name) return root->child(i);
        return nullptr;
    }
    // Also returns the first direct child in index order, so asking for StaticText yields
    // whichever text comes first. The test at 194 relies on that being the connecting label.
    QAccessibleInterface* with_role(QAccessible::Role role) const {
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->role() == role) return root->child(i);
        return nullptr;
    }
    // These ASSERTs sit in a helper, so a failure returns from press only and the calling test
    // goes on. The later EXPECTs then fail instead of the press.
    static void press(QAccessibleInterface* button) {
        ASSERT_NE(button->actionInterface(), nullptr);
        ASSERT_TRUE(button->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
};

TEST_F(Bridge, TheWindowReachesItsSeventeenElementsWithRolesAndNames) {
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(root->text(QAccessible::Name), QString::fromUtf8(kWindowTitle));
    // 5 buttons + 10 static texts + 1 graphic + 1 progress bar = 17, the counts checked below.
    ASSERT_EQ(root->childCount(), 17);

    QStringList buttons;
    std::map<QAccessible::Role, int> roles;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        EXPECT_TRUE(child->isValid());
        EXPECT_EQ(child->parent(), root);
        EXPECT_EQ(root->indexOfChild(child), i);
        // Asking for the same index twice must give the same pointer. Comparing interfaces by
        // pointer at 142 and in named() depends on this.
        EXPECT_EQ(root->child(i), child) << "one interface per element";
        ++roles[child->role()];
        if (child->role() == QAccessible::Button) buttons << child->text(QAccessible::Name);
    }
    // Collected in child index order. The help button has an empty name and comes first.
    EXPECT_EQ(buttons, (QStringList{"", "Windlemoor\nWebsite", "Release Notes", "Start", "Exit"}));
    EXPECT_EQ(roles[QAccessible::StaticText], 10);
    EXPECT_EQ(roles[QAccessible::Graphic], 1);
    EXPECT_EQ(roles[QAccessible::ProgressBar], 1);

    // Leaving the connecting page by setting a version makes the ready texts findable by name. The
    // bridge reads names at the moment they are asked for.
    window->current_version = QStringLiteral("V1.5.0");
    ASSERT_NE(named(QStringLiteral("V1.5.0")), nullptr);
    EXPECT_EQ(named(QStringLiteral("V1.5.0"))->role(), QAccessible::StaticText);
    EXPECT_NE(named(QStringLiteral("Press Start to update Tamberly 6")), nullptr);
}

TEST_F(Bridge, PressRaisesTheClickEvenOfADisabledButton) {
    int starts = 0, exits = 0;
    window->start_clicked.set_handler([&] { ++starts; });
    window->exit_clicked.set_handler([&] { ++exits; });
    QAccessibleInterface* start = named(QStringLiteral("Start"));
    QAccessibleInterface* exit = named(QStringLiteral("Exit"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(exit, nullptr);

    window->current_version = QStringLiteral("V1.5.0");
    window->state = UpdaterState::Error;
    // Error disables Start but not Exit, matching the Enabled table in the accessibility tests.
    EXPECT_TRUE(start->state().disabled);
    EXPECT_FALSE(exit->state().disabled);
    // The accessible press still raises the click of the disabled Start.
    press(start);
    EXPECT_EQ(starts, 1);
    press(exit);
    EXPECT_EQ(exits, 1);

    // The help button: its press flips help, which hides Start.
    QAccessibleInterface* help = named(QString(QLatin1String("")));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->role(), QAccessible::Button);
    press(help);
    EXPECT_TRUE(window->help_shown.value());
    EXPECT_TRUE(start->state().invisible);
}

TEST_F(Bridge, StatesFollowThePages) {
    QAccessibleInterface* start = named(QStringLiteral("Start"));
    QAccessibleInterface* website = named(QStringLiteral("Windlemoor\nWebsite"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(website, nullptr);
    // Connecting: only the connecting page is shown.
    EXPECT_TRUE(start->state().invisible);
    EXPECT_TRUE(website->state().invisible);
    // The first StaticText child is the connecting label, which is visible while connecting.
    EXPECT_FALSE(with_role(QAccessible::StaticText)->state().invisible); // connecting_label
    EXPECT_TRUE(start->state().focusable);
    EXPECT_FALSE(start->state().disabled);

    // Setting a version shows the main page; the website link appears only with the help page.
    window->current_version = QStringLiteral("V1.5.0");
    EXPECT_FALSE(start->state().invisible);
    EXPECT_TRUE(website->state().invisible);
    window->help_shown = true;
    EXPECT_TRUE(start->state().invisible);
    EXPECT_FALSE(website->state().invisible);
    // Texts and the progress bar have no actions.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->role() != QAccessible::Button) {
            EXPECT_EQ(root->child(i)->actionInterface(), nullptr);
        }
    }
}

TEST_F(Bridge, TheProgressBarShowsItsValueTextReadOnly) {
    QAccessibleInterface* bar = with_role(QAccessible::ProgressBar);
    ASSERT_NE(bar, nullptr);
    // A value interface would make Qt's bridges offer Increase, Decrease and value setting.
    EXPECT_EQ(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->actionInterface(), nullptr);
    EXPECT_TRUE(bar->state().readOnly);
    window->progress = 0.25f;
    // The value text is the progress number as text; while busy it is an empty string.
    EXPECT_EQ(bar->text(QAccessible::Value), QStringLiteral("0.25"));
    window->busy = true;
    EXPECT_EQ(bar->text(QAccessible::Value), QString());
    EXPECT_EQ(with_role(QAccessible::StaticText)->valueInterface(), nullptr);
}

TEST_F(Bridge, TheHelpButtonsIconIsItsOnlyChildAnImageWithNothingElse) {
    QAccessibleInterface* help = named(QString(QLatin1String("")));
    ASSERT_NE(help, nullptr);
    ASSERT_EQ(help->childCount(), 1);
    QAccessibleInterface* icon = help->child(0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->role(), QAccessible::Graphic);
    EXPECT_EQ(icon->parent(), help);
    EXPECT_EQ(help->indexOfChild(icon), 0);
    EXPECT_EQ(help->child(0), icon) << "one interface for the icon";
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        EXPECT_EQ(icon->text(t), QString());
    EXPECT_EQ(icon->actionInterface(), nullptr);
    EXPECT_EQ(icon->valueInterface(), nullptr);
    EXPECT_EQ(icon->childCount(), 0);

    window->current_version = QStringLiteral("V1.5.0");
    // Showing the widget gives real geometry, so the rects compared below are not empty.
    widget->show();
    const QRect button = help->rect(), image = icon->rect();
    EXPECT_FALSE(image.isEmpty());
    EXPECT_TRUE(button.contains(image)) << image.x() << "," << image.y();
    // childAt takes screen coordinates, so the icon's centre, taken from its screen rect, must hit
    // the icon.
    EXPECT_EQ(help->childAt(image.center().x(), image.center().y()), icon);
    EXPECT_FALSE(icon->state().invisible);
    // Showing help swaps in the close icon, but the button still has one image child.
    window->help_shown = true; // the close icon: still the button's icon
    EXPECT_EQ(help->childCount(), 1);

    // The other buttons have no icon, and so no child.
    for (const char* caption : {"Windlemoor\nWebsite", "Release Notes", "Start", "Exit"}) {
        ASSERT_NE(named(QString::fromUtf8(caption)), nullptr) << caption;
        EXPECT_EQ(named(QString::fromUtf8(caption))->childCount(), 0) << caption;
    }
}

TEST_F(Bridge, ElementsHaveTheirPlaceOnTheScreen) {
    window->current_version = QStringLiteral("V1.5.0");
    // Moving before showing puts the window away from the screen origin. The rect comparison at
    // 277 then has to subtract the window's own offset.
    widget->move(120, 80);
    widget->show();
    QAccessibleInterface* start = named(QStringLiteral("Start"));
    QAccessibleInterface* exit = named(QStringLiteral("Exit"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(exit, nullptr);
    const QRect screen_window = root->rect();
    EXPECT_EQ(screen_window.size(), QSize(400, 300));
    // Start and Exit share the button row at the bottom, Start on the left.
    const QRect s = start->rect(), e = exit->rect();
    EXPECT_FALSE(s.isEmpty());
    EXPECT_TRUE(screen_window.contains(s)) << s.x() << "," << s.y();
    EXPECT_TRUE(screen_window.contains(e));
    EXPECT_LT(s.right(), e.left());
    EXPECT_EQ(s.top(), e.top());
    // More than 150 of the 300 pixels down: the button row is in the lower half.
    EXPECT_GT(s.top(), screen_window.top() + 150);
    // Element 53 is Start in the element numbering. Its screen offset from the window must equal
    // the layout's window-relative rect, rounded to whole pixels.
    EXPECT_EQ(start->rect().topLeft() - root->rect().topLeft(),
              qt::element_rect_in_window(*window, 53).toAlignedRect().topLeft());

    // What is under a point: the shown element only.
    EXPECT_EQ(root->childAt(s.center().x(), s.center().y()), start);
    window->help_shown = true;
    // With help shown Start is hidden, so the same point now hits no child at all.
    EXPECT_EQ(root->childAt(s.center().x(), s.center().y()), nullptr);
}

} // namespace
} // namespace tessaloop::ui
