// What the window's widget puts on the screen, under Qt's offscreen platform: the keyboard
// focus, what a change repaints, a change of the application's font, the hidden connecting text.
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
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
    // Lets the widget draw its next frame.
    static void next_frame() { QTest::qWait(50); }
    std::optional<std::uint32_t> focus() const {
        return static_cast<qt::WindowWidget*>(widget)->focused_button();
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
    next_frame();
    ASSERT_EQ(log.regions.size(), 1u);
    const QRect repainted = log.regions[0].boundingRect();
    EXPECT_TRUE(bar.adjusted(-8, -8, 8, 8).contains(repainted));
    EXPECT_TRUE(repainted.contains(bar));
}

TEST_F(QtScreen, TheScreenAfterManySmallRepaintsIsTheWholeWindowDrawnAfresh) {
    window->state = UpdaterState::Updating;
    show_main_page();
    QScreen* screen = widget->screen();
    for (float value = 0; value <= 1.0f; value += 0.0123f) {
        window->progress = value;
        QCoreApplication::processEvents();
        if (static_cast<int>(value * 1000) % 3 == 0) next_frame();
    }
    window->progress = 0.42f; // and back
    next_frame();
    const QImage shown =
        screen->grabWindow(widget->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), fresh.size());
    EXPECT_TRUE(shown == fresh);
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
