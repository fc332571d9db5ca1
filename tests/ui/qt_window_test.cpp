/*
 * Drives the updater window's Qt widget with simulated mouse and keyboard input under the
 * offscreen platform. It checks the window's size, clicks, Tab order, key activation, frame
 * scheduling and palette-derived colours, and also the icon renderers and the run loop. Each
 * fixture test gets a fresh window and sets its properties (state, versions, help) directly, then
 * reads back focus and click counts. Clicks aim at the centres that the fixture's rect_of reports,
 * so they land where the layout placed each button. Most tests set current_version before showing
 * the widget, which leaves the connecting page.
 */
#include "tessaloop/ui/updater_window.h"

#include <chrono>

#include <QSvgRenderer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "qt_window_fixture.h"
#include "tessaloop/ui/qt/icons.h"
#include "tessaloop/ui/qt/qt_toolkit.h"
#include "tessaloop/ui/qt/window_widget.h"
#include "tessaloop/ui/window_texts.h"

namespace tessaloop::ui {
namespace {

struct QtWindowTest : QtWindowFixture {
    // Rounds the centre of the element's window-space rectangle to whole pixels; this is the point
    // every mouse click below aims at.
    QPoint centre_of(ElementId id) const { return rect_of(id).center().toPoint(); }
    // Yields the tree node of the focused button, or nullopt when no button holds the focus.
    std::optional<std::uint32_t> focus() const { return shell().focused_button(); }
    // Unchecked downcast of the fixture's widget; focused_button and next_frame_in are read
    // through it.
    qt::WindowWidget& shell() const { return static_cast<qt::WindowWidget&>(*widget); }

    // The frame timer counts real time from its start inside a repaint: when it is read, its
    // remaining time lies between the wait it was started with and that wait less the time
    // measured around the repaint and the reading, both in whole milliseconds. These bounds hold
    // however long the test thread is held up.
    struct FrameWait {
        // Empty when the repaint scheduled no frame.
        std::optional<int> remaining;
        // Rounded up, so the lower bound checked in expect_frame_due is never set too high.
        int spent_ms;
    };
    FrameWait repaint_and_read_frame_wait() const {
        const auto before = std::chrono::steady_clock::now();
        widget->repaint(); // starts the timer afresh (the tests call it with the timer stopped)
        const std::optional<int> remaining = shell().next_frame_in();
        // Ceil turns, for example, 1.2 ms into 2 ms; with a 30 ms wait the remaining time must
        // then lie in 28..30.
        const auto spent =
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
        return {remaining, static_cast<int>(spent.count())};
    }
    static void expect_frame_due(const FrameWait& read, int wait_ms, const char* what) {
        ASSERT_TRUE(read.remaining.has_value()) << what;
        EXPECT_LE(*read.remaining, wait_ms) << what;
        EXPECT_GE(*read.remaining, wait_ms - read.spent_ms) << what;
    }

    // Presses Tab until the button `node` has the focus (at most once round all buttons).
    bool tab_to(std::uint32_t node) {
        // The bound of six also ends the loop when node cannot be reached, for example when it is
        // hidden or disabled; tab_to then returns false.
        for (int i = 0; i < 6 && focus() != node; ++i)
            QTest::keyClick(widget, Qt::Key_Tab);
        return focus() == node;
    }
};

// Equal minimum and maximum sizes keep the window from being resized.
TEST_F(QtWindowTest, IsAFixed400By300WindowWithTitleAndIcon) {
    EXPECT_EQ(widget->size(), QSize(400, 300));
    EXPECT_EQ(widget->minimumSize(), QSize(400, 300));
    EXPECT_EQ(widget->maximumSize(), QSize(400, 300));
    EXPECT_EQ(widget->windowTitle(), QStringLiteral("Tamberly 6 Firmware Update"));
    EXPECT_FALSE(widget->isVisible()) << "not shown before run";
    EXPECT_FALSE(widget->windowIcon().isNull());
}

// Start raises start_clicked only in Idle with the main page shown; every other case below must
// leave the count unchanged.
TEST_F(QtWindowTest, AClickOnStartRaisesStartClickedOnlyWhileEnabled) {
    int clicks = 0;
    window->start_clicked.set_handler([&] { ++clicks; });
    window->current_version = QStringLiteral("V1.5.0");
    widget->show();
    const QPoint start = centre_of(ElementId::StartButton);

    QTest::mouseClick(widget, Qt::LeftButton, {}, start);
    EXPECT_EQ(clicks, 1);
    // Each of these states disables Start, so none of the three clicks counts.
    for (UpdaterState disabled :
         {UpdaterState::Updating, UpdaterState::Error, UpdaterState::Done}) {
        window->state = disabled;
        QTest::mouseClick(widget, Qt::LeftButton, {}, start);
    }
    EXPECT_EQ(clicks, 1);
    window->state = UpdaterState::Idle;
    window->help_shown = true; // hidden with the main page
    QTest::mouseClick(widget, Qt::LeftButton, {}, start);
    EXPECT_EQ(clicks, 1);
    window->help_shown = false;
    // Back on the main page in Idle, the same point takes the click again, which gives 2.
    QTest::mouseClick(widget, Qt::LeftButton, {}, start);
    EXPECT_EQ(clicks, 2);
}

// A press arms the button; releasing it elsewhere disarms it without raising exit_clicked.
TEST_F(QtWindowTest, APressReleasedOffTheButtonIsNoClick) {
    int clicks = 0;
    window->exit_clicked.set_handler([&] { ++clicks; });
    window->current_version = QStringLiteral("V1.5.0");
    widget->show();
    QTest::mousePress(widget, Qt::LeftButton, {}, centre_of(ElementId::ExitButton));
    EXPECT_TRUE(window->exit_button.pressed.value());
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(window->exit_button.pressed.value());
}

TEST_F(QtWindowTest, TabReachesTheShownEnabledButtonsInTreeOrder) {
    window->current_version = QStringLiteral("V1.5.0");
    widget->show();
    struct Case {
        UpdaterState state;
        bool help;
        std::vector<std::uint32_t> order;
    };
    const std::uint32_t help = node_of(ElementId::HelpButton);
    const std::uint32_t website = node_of(ElementId::WebsiteButton);
    const std::uint32_t notes = node_of(ElementId::ReleaseNotesButton);
    const std::uint32_t start = node_of(ElementId::StartButton);
    const std::uint32_t exit = node_of(ElementId::ExitButton);
    // Every order starts and ends at help, so the last entry checks that Tab wraps round. Start is
    // skipped outside Idle, Exit while Updating, and website and release notes when the help panel
    // is off.
    const Case cases[] = {
        {UpdaterState::Idle, false, {help, start, exit, help}},
        {UpdaterState::Updating, false, {help, help}},
        {UpdaterState::Error, false, {help, exit, help}},
        {UpdaterState::Idle, true, {help, website, notes, help}},
    };
    for (const Case& c : cases) {
        window->state = c.state;
        window->help_shown = c.help;
        // Start from the help button, which every case reaches.
        tab_to(help);
        std::vector<std::uint32_t> order{help};
        for (std::size_t i = 1; i < c.order.size(); ++i) {
            QTest::keyClick(widget, Qt::Key_Tab);
            // A missing focus is recorded as 0 rather than ending the test, so the printed vector
            // shows where it was lost.
            order.push_back(focus().value_or(0));
        }
        EXPECT_EQ(order, c.order) << int(c.state) << ' ' << c.help;
    }
}

// The first Tab focuses help, and Space opens the panel; the next Tab reaches website, where
// Return and Space each raise website_clicked once, giving 2.
TEST_F(QtWindowTest, SpaceAndEnterActivateTheFocusedButton) {
    int website = 0;
    window->website_clicked.set_handler([&] { ++website; });
    window->current_version = QStringLiteral("V1.5.0");
    widget->show();
    QTest::keyClick(widget, Qt::Key_Tab); // the help button
    QTest::keyClick(widget, Qt::Key_Space);
    EXPECT_TRUE(window->help_shown.value());
    QTest::keyClick(widget, Qt::Key_Tab); // the website button
    QTest::keyClick(widget, Qt::Key_Return);
    QTest::keyClick(widget, Qt::Key_Space);
    EXPECT_EQ(website, 2);
}

// The focus stays on Start while Updating disables it, so neither Space nor keypad Enter raises
// start_clicked.
TEST_F(QtWindowTest, ADisabledFocusedButtonIgnoresKeys) {
    int starts = 0;
    window->start_clicked.set_handler([&] { ++starts; });
    window->current_version = QStringLiteral("V1.5.0");
    widget->show();
    tab_to(node_of(ElementId::StartButton));
    window->state = UpdaterState::Updating;
    QTest::keyClick(widget, Qt::Key_Space);
    QTest::keyClick(widget, Qt::Key_Enter);
    EXPECT_EQ(starts, 0);
}

// Each timed repaint starts from a stopped timer: a frame that an earlier paint left due sooner
// would stay.
TEST_F(QtWindowTest, SchedulesTheNextFrameWhenTheAnimationChanges) {
    widget->show();
    // Waits until the window is exposed, so the repaints below actually paint and restart the
    // frame timer.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    window->current_version = QStringLiteral("V1.5.0");
    widget->repaint();
    EXPECT_EQ(shell().next_frame_in(), std::nullopt) << "nothing animates on the ready page";

    window->state = UpdaterState::Updating;
    window->busy = true;
    // Only Updating with busy set runs the indeterminate bar, which asks for a frame every 30 ms.
    expect_frame_due(repaint_and_read_frame_wait(), 30, "the indeterminate bar moves");
    // Without busy, the progress bar is static and no frame is scheduled.
    window->busy = false;
    widget->repaint();
    EXPECT_EQ(shell().next_frame_in(), std::nullopt);

    window->state = UpdaterState::Idle;
    window->current_version = QString(); // the connecting page again
    // The wait is computed from animation_clock_ms after the repaint, the same clock the repaint
    // used for the connecting text.
    const FrameWait connecting = repaint_and_read_frame_wait();
    expect_frame_due(
        connecting, // from the clock that the repaint read
        static_cast<int>(next_connecting_change_in(window->animation_clock_ms.value())),
        "the connecting text's next phase");
}

// The palette drives the window's colour properties: a Window colour of 0x202020 gives a
// background of 0x1c1c1c rather than the palette colour itself, while WindowText passes straight
// through as the title colour.
TEST_F(QtWindowTest, ReportsTheSchemeOfItsPalette) {
    QPalette dark = widget->palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(dark);
    EXPECT_EQ(window->background.value(), QColor(0x1c, 0x1c, 0x1c));
    EXPECT_EQ(window->ready_title.color.value(), QColor(Qt::white));
}

TEST(QtIcons, BothButtonIconsAre24By24SvgDocumentsThatDraw) {
    ASSERT_TRUE(UpdaterWindow::create().has_value()); // the toolkit, for drawing
    for (const char* svg : {qt::kHelpIconSvg, qt::kCloseIconSvg}) {
        QSvgRenderer renderer{QByteArray(svg)};
        ASSERT_TRUE(renderer.isValid()) << svg;
        // Both the view box and the default size must be 24 by 24, so the icons scale from one
        // common grid.
        EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 24, 24));
        EXPECT_EQ(renderer.defaultSize(), QSize(24, 24));
    }
    // Drawn in the colour asked for, on a transparent ground.
    const QImage close =
        qt::render_button_icon(ButtonIcon::Close, QSize(24, 24), Qt::red, 1).toImage();
    // With the colour red and size 24, the point where the X's strokes cross, at (12, 12), must be
    // exactly red.
    EXPECT_EQ(close.pixelColor(12, 12), QColor(Qt::red)) << "the centre of the X";
    // A point near the top edge of the middle column lies off the strokes, so it stays fully
    // transparent.
    EXPECT_EQ(close.pixelColor(12, 2).alpha(), 0);
}

TEST(QtIcons, TheWindowIconIsTheCarriedJpeg) {
    ASSERT_TRUE(UpdaterWindow::create().has_value());
    const QIcon icon = qt::window_icon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(64, 64).toImage();
    // The top-left corner of the 64-pixel rendering must be black.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black)) << "white on black";
}

// run must return success once the window is closed, even in Updating.
TEST(QtToolkit, RunEndsWhenTheWindowIsClosedAndHidesIt) {
    auto window = UpdaterWindow::create().value();
    QWidget& widget = *qt::widget_of(*window->window_handle(false));
    window->state = UpdaterState::Updating; // closing works in every state
    // A zero-delay single shot fires only after run has entered the event loop, so the close comes
    // from inside that loop.
    QTimer::singleShot(0, &widget, [&widget] { widget.close(); });
    ASSERT_TRUE(window->run().has_value());
    EXPECT_FALSE(widget.isVisible());
}

} // namespace
} // namespace tessaloop::ui
