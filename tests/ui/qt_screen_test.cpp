// What the window's widget puts on the screen, under Qt's offscreen platform: the keyboard
// focus, what a change repaints, a change of the application's font, the hidden connecting text.
#include <functional>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "qt_window_fixture.h"
#include "tessaloop/ui/qt/qt_measurer.h"
#include "tessaloop/ui/qt/window_painter.h"
#include "tessaloop/ui/qt/window_widget.h"
#include "tessaloop/ui/widget_parts.h"

namespace tessaloop::ui {
namespace {

// The regions of the widget's paint events.
struct PaintLog : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

struct QtScreen : QtWindowFixture {
    void show_main_page() {
        window->current_version = QStringLiteral("V1.5.0");
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
        QCoreApplication::processEvents();
    }
    // Lets a few frames' time pass with events processed. A check after it that no repaint
    // came cannot fail because the machine is busy (it may only see less); a repaint that must
    // come is waited for instead (qWaitFor, screen_comes_to).
    static void next_frame() { QTest::qWait(50); }
    std::optional<std::uint32_t> focus() const {
        return static_cast<qt::WindowWidget*>(widget)->focused_button();
    }
    // The window as the screen shows it: what the widget's repaints have left there.
    QImage on_screen() const {
        return widget->screen()
            ->grabWindow(widget->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The whole window drawn afresh from the component as it stands. Unlike a grab of the
    // widget, this leaves the animation clock where the last repaint put it, so the connecting
    // text is drawn in the phase that the screen should show.
    QImage drawn_afresh() const {
        QImage image(widget->size(), QImage::Format_RGB32);
        QPainter painter(&image);
        qt::paint_window(
            painter, *window, [this](std::uint32_t node) { return window->item_rect(node); },
            *widget, QRegion(widget->rect()));
        return image;
    }
    // Lets the widget repaint what it was asked to, until the screen shows `expected` (false
    // when it still does not after 5 s). The repaints already asked for are drawn first, also
    // when the screen shows `expected` without them, so none is left to cover for a repaint
    // that the next change fails to ask for.
    bool screen_comes_to(const std::function<QImage()>& expected) const {
        QCoreApplication::processEvents();
        return QTest::qWaitFor([&] { return on_screen() == expected(); }, 5000);
    }
    // The share of the pixels around an element that differ between two pictures of the window.
    double changed_around(std::uint32_t node, const QImage& a, const QImage& b) const {
        const QRect around = qt::element_rect_in_window(*window, node)
                                 .toAlignedRect()
                                 .adjusted(-3, -3, 3, 3)
                                 .intersected(QRect(0, 0, 400, 300));
        int changed = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                changed += a.pixel(x, y) != b.pixel(x, y);
        return static_cast<double>(changed) / (around.width() * around.height());
    }
};

TEST_F(QtScreen, TabShowsAFocusFrameOnTheButtonThatTookItInLightAndDark) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QPalette palette = QApplication::palette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
            palette.setColor(QPalette::ButtonText, Qt::white);
        }
        widget->setPalette(palette);
        show_main_page();
        ASSERT_EQ(window->background.value(),
                  dark ? QColor(0x1c, 0x1c, 0x1c) : QColor(0xfa, 0xfa, 0xfa));
        // Round and round: after Exit the focus goes back to the help button.
        for (const ElementId expected :
             {ElementId::HelpButton, ElementId::StartButton, ElementId::ExitButton}) {
            const QImage before = widget->grab().toImage();
            QTest::keyClick(widget, Qt::Key_Tab);
            ASSERT_EQ(focus(), node_of(expected));
            const QImage after = widget->grab().toImage();
            EXPECT_GT(changed_around(node_of(expected), before, after), 0.03)
                << "no focus frame on node " << node_of(expected);
        }
    }
}

TEST_F(QtScreen, AProgressValueRepaintsOnlyTheBarAndOnlyWhenItsLengthMoves) {
    window->state = UpdaterState::Updating;
    window->progress = 0.5f;
    show_main_page();
    const QRect bar =
        qt::element_rect_in_window(*window, node_of(ElementId::ProgressBar)).toAlignedRect();
    PaintLog log;
    widget->installEventFilter(&log);

    // A thousand reports within one pixel of the bar: nothing to draw.
    for (int i = 1; i <= 1000; ++i) {
        window->progress = 0.5f + static_cast<float>(i) * 1e-6f;
        QCoreApplication::processEvents();
    }
    next_frame();
    EXPECT_TRUE(log.regions.empty()) << log.regions.size() << " repaints";

    // Several reports that move the bar before the next frame: one repaint, of the bar and
    // what the style draws around it.
    window->progress = 0.55f;
    window->progress = 0.6f;
    window->progress = 0.65f;
    ASSERT_TRUE(QTest::qWaitFor([&log] { return !log.regions.empty(); }, 5000)) << "no repaint";
    next_frame(); // time for a second repaint, which must not come
    ASSERT_EQ(log.regions.size(), 1u);
    const QRect repainted = log.regions[0].boundingRect();
    EXPECT_TRUE(bar.adjusted(-8, -8, 8, 8).contains(repainted));
    EXPECT_TRUE(repainted.contains(bar));
}

TEST_F(QtScreen, TheScreenAfterManySmallRepaintsIsTheWholeWindowDrawnAfresh) {
    window->state = UpdaterState::Updating;
    show_main_page();
    for (float value = 0; value <= 1.0f; value += 0.0123f) {
        window->progress = value;
        QCoreApplication::processEvents();
        if (static_cast<int>(value * 1000) % 3 == 0) next_frame();
    }
    window->progress = 0.42f; // and back
    EXPECT_TRUE(screen_comes_to([this] { return drawn_afresh(); }));
}

// Each change below repaints only part of the window, or nothing; afterwards the screen must
// show what a full drawing of the same state shows.
TEST_F(QtScreen, AConnectingTextFrameReachesTheScreenWhole) {
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    ASSERT_TRUE(screen_comes_to([this] { return drawn_afresh(); }));
    // The text's next phase comes with a frame of its own, and the text changes as that frame
    // is painted: once it has changed, the screen holds the frame. (Waiting longer could see the
    // text come round to the phase that a stale screen still shows.)
    const QString first = window->connecting_label.text.value();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->connecting_label.text.value() != first; }, 5000));
    EXPECT_TRUE(on_screen() == drawn_afresh())
        << "the screen still shows \"" << first.toStdString() << '"';
}

TEST_F(QtScreen, EveryPixelTheBarMovesReachesTheScreen) {
    window->state = UpdaterState::Updating;
    show_main_page();
    const int width = qt::element_rect_in_window(*window, node_of(ElementId::ProgressBar))
                          .toAlignedRect()
                          .width();
    // A pixel on, another, and one back.
    const int half = width / 2;
    for (const int fill : {half, half + 1, half + 2, half + 1}) {
        SCOPED_TRACE(fill);
        const QImage before = on_screen();
        window->progress = static_cast<float>(fill) / static_cast<float>(width);
        ASSERT_EQ(qt::progress_bar_fill(window->progress_bar.value.value(), width), fill);
        ASSERT_NE(drawn_afresh(), before) << "the style shows no difference of a pixel";
        EXPECT_TRUE(screen_comes_to([this] { return drawn_afresh(); }));
    }
}

TEST_F(QtScreen, APointerPressTakesAwayTheFocusFrameThatTabDrew) {
    show_main_page();
    const QPoint exit =
        qt::element_rect_in_window(*window, node_of(ElementId::ExitButton)).center().toPoint();
    QTest::mouseClick(widget, Qt::LeftButton, {}, exit);
    ASSERT_EQ(focus(), node_of(ElementId::ExitButton));
    ASSERT_TRUE(screen_comes_to([this] { return drawn_afresh(); }));
    const QImage by_pointer = on_screen();

    // Round the buttons with Tab back to Exit, which now shows the focus frame.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(widget, Qt::Key_Tab);
    ASSERT_EQ(focus(), node_of(ElementId::ExitButton));
    ASSERT_TRUE(screen_comes_to([this] { return drawn_afresh(); }));
    ASSERT_NE(on_screen(), by_pointer) << "no focus frame after Tab";

    // Pressed with the pointer again, Exit looks as it did when only the pointer had moved the
    // focus.
    QTest::mouseClick(widget, Qt::LeftButton, {}, exit);
    EXPECT_TRUE(screen_comes_to([&] { return by_pointer; }));
}

TEST_F(QtScreen, TabOntoTheButtonThatHasTheFocusDrawsItsFocusFrame) {
    // While updating, the help button is the only one that takes input: Tab keeps the focus
    // there and only shows it.
    window->state = UpdaterState::Updating;
    show_main_page();
    const QPoint help =
        qt::element_rect_in_window(*window, node_of(ElementId::HelpButton)).center().toPoint();
    // Focus by the pointer, let go off the button: no click, no frame.
    QTest::mousePress(widget, Qt::LeftButton, {}, help);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(200, 150));
    ASSERT_EQ(focus(), node_of(ElementId::HelpButton));
    ASSERT_FALSE(window->help_shown.value());
    ASSERT_TRUE(screen_comes_to([this] { return drawn_afresh(); }));
    const QImage by_pointer = on_screen();

    QTest::keyClick(widget, Qt::Key_Tab);
    ASSERT_EQ(focus(), node_of(ElementId::HelpButton));
    ASSERT_NE(drawn_afresh(), by_pointer) << "no focus frame after Tab";
    EXPECT_TRUE(screen_comes_to([this] { return drawn_afresh(); }));
}

TEST_F(QtScreen, TheHiddenConnectingTextStaysStillWhileTheBusyBarMoves) {
    window->state = UpdaterState::Updating;
    window->busy = true;
    show_main_page();
    const QString shown = window->connecting_label.text.value();
    int changes = 0;
    const QPropertyNotifier text_changed =
        window->connecting_label.text.addNotifier([&changes] { ++changes; });
    const QPropertyNotifier limits_changed =
        window->layout.window_width_limits.addNotifier([&changes] { ++changes; });
    // Longer than a phase of the connecting text (500 ms), with repaints coming faster than
    // the busy bar's frames, as when the pointer moves over the buttons: they must not keep
    // putting its next frame off.
    for (int frame = 0; frame < 60; ++frame) {
        QTest::qWait(12);
        widget->repaint();
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(window->connecting_label.text.value(), shown);
    EXPECT_GT(window->progress_bar.animation_clock_ms.value(), 0u) << "the busy bar moved on";
}

TEST_F(QtScreen, AChangeOfTheApplicationFontReMeasuresTheTexts) {
    const QFont original = QApplication::font();
    window->state = UpdaterState::Done;
    show_main_page();
    const ItemRect before = window->item_rect(node_of(ElementId::DoneLabel));

    QFont other = original;
    other.setFamily(QStringLiteral("DejaVu Sans Mono"));
    QApplication::setFont(other);
    QCoreApplication::processEvents();

    // Where a fresh measurement in the new font puts the texts.
    const qt::QtMeasurer measurer;
    const auto size = [&measurer](const TextElement& text) {
        const QSizeF natural = measurer.text_size(text.text.value(), text.font);
        return std::pair(static_cast<float>(natural.width()), static_cast<float>(natural.height()));
    };
    const auto [done_width, done_height] = size(window->done_label);
    const ItemRect after = window->item_rect(node_of(ElementId::DoneLabel));
    const float title_height = size(window->ready_title).second;
    const ItemRect title = window->item_rect(node_of(ElementId::ReadyTitle));
    QApplication::setFont(original);
    EXPECT_NE(after.width, before.width) << "the font makes no difference; pick another";
    EXPECT_EQ(after,
              (ItemRect{(384 - done_width) / 2, (170 - done_height) / 2, done_width, done_height}));
    EXPECT_EQ(title.height, title_height);
}

TEST_F(QtScreen, AnIconIsMeasuredAtTheSizeItIsDrawn) {
    const PushButtonMetrics icon_only = qt::QtMeasurer().push_button(QString(), true);
    EXPECT_EQ(icon_only.content_minimum_width, kButtonIconSize);
    EXPECT_EQ(icon_only.content_minimum_height, kButtonIconSize);
    EXPECT_EQ(
        window->item_rect(inner_node(node_of(ElementId::HelpButton), ElementId::ButtonIcon)).width,
        kButtonIconSize);
}

} // namespace
} // namespace tessaloop::ui
