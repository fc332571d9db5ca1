// Free-standing texts shrink to fit their room where the platform's font is too wide for them.
#include <algorithm>

#include <QFontMetricsF>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include "qt_window_fixture.h"
#include "tessaloop/src/carried_firmware.h"
#include "tessaloop/ui/qt/qt_measurer.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui {
namespace {

// A text that is `per_pixel` wide and `lines` tall for each pixel of font size.
std::function<QSizeF(int)> linear(double per_pixel, double lines) {
    return [=](int size) { return QSizeF(per_pixel * size, lines * size); };
}

TEST(TextFit, ATextTooLargeForItsRoomTakesTheLargestSmallerSizeThatFits) {
    struct Case {
        const char* what;
        TextFont font;
        std::function<QSizeF(int)> size_at;
        int expected;
    };
    const Case cases[] = {
        {"no room: never shrunk", {18, 600}, linear(25, 8), 18},
        {"fits at its own size", {18, 600, 384, 170}, linear(20, 8), 18},
        {"fits exactly", {16, 600, 384, 170}, linear(24, 8), 16},
        {"too wide: 15 px is 375 wide, 16 px 400", {18, 600, 384, 170}, linear(25, 8), 15},
        {"too tall: 17 px is 170 tall", {18, 600, 384, 170}, linear(10, 10), 17},
        {"too tall, but only a width given", {18, 600, 384, 0}, linear(10, 10), 18},
        {"too wide, but only a height given", {18, 600, 0, 170}, linear(25, 8), 18},
        {"fits nowhere: the floor", {18, 600, 384, 170}, linear(60, 8), 10},
        {"own size below the floor: never grown", {8, 0, 50, 50}, linear(60, 8), 8},
        {"a fractional size is rounded first", {17.6f, 600, 384, 170}, linear(21.5, 8), 17},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qt::fitted_pixel_size(c.font, c.size_at), c.expected) << c.what;
}

// The window as the offscreen platform draws it, with the program's real texts.
struct FreeStandingTexts : QtWindowFixture {};

TEST_F(FreeStandingTexts, LieInsideTheirRoomAndAreDrawnInsideTheirRectangle) {
    const QString error_text =
        QString::fromUtf8(CONNECTION_ERROR_TEXT.data(), qsizetype(CONNECTION_ERROR_TEXT.size()));
    struct Case {
        const char* what;
        std::function<void()> set_up;
        ElementId label;
        ElementId room;
    };
    const Case cases[] = {
        {"connecting", [] {}, ElementId::ConnectingLabel, ElementId::Window},
        {"error",
         [&] {
             window->current_version = QStringLiteral("V1.5.0");
             window->error_text = error_text;
             window->state = UpdaterState::Error;
         },
         ElementId::ErrorLabel, ElementId::StatusArea},
        {"done",
         [&] {
             window->current_version = QStringLiteral("V1.5.0");
             window->state = UpdaterState::Done;
         },
         ElementId::DoneLabel, ElementId::StatusArea},
    };
    const QRectF whole(0, 0, kWindowWidth, kWindowHeight);
    for (const Case& c : cases) {
        c.set_up();
        widget->show();
        const QRectF label = rect_of(c.label);
        const QRectF room = rect_of(c.room);
        EXPECT_GT(label.width(), 0) << c.what;
        EXPECT_TRUE(room.contains(label)) << c.what;
        EXPECT_TRUE(whole.contains(label)) << c.what;

        // Every pixel of the text is in the label's rectangle (give or take a glyph's bearing),
        // so the text is drawn in the font it was measured with.
        const QImage image = widget->grab().toImage();
        ASSERT_EQ(image.size(), QSize(kWindowWidth, kWindowHeight));
        const QRect inside = label.toAlignedRect().adjusted(-2, -2, 2, 2);
        const QRgb background = window->background.value().rgb();
        int drawn = 0, outside = 0;
        for (int y = int(room.top()); y < int(room.bottom()); ++y)
            for (int x = int(room.left()); x < int(room.right()); ++x) {
                if (image.pixel(x, y) == background) continue;
                ++(inside.contains(x, y) ? drawn : outside);
            }
        EXPECT_GT(drawn, 100) << c.what;
        EXPECT_EQ(outside, 0) << c.what;
    }
}

TEST_F(FreeStandingTexts, ATextWiderThanItsColumnIsDrawnWhole) {
    // The ready title keeps its size; in a wide font it is a few pixels wider than its column and
    // overhangs into the section's padding rather than losing the ends of its first and last
    // letters.
    window->current_version = QStringLiteral("V1.5.0");
    widget->show();
    const QString& title = window->ready_title.text.value();
    const QRectF column = rect_of(ElementId::ReadyTitle);
    const QRectF area = rect_of(ElementId::StatusArea);
    const QImage image = widget->grab().toImage();
    const QRgb background = window->background.value().rgb();
    int left = kWindowWidth, right = -1;
    for (int y = int(column.top()); y < int(column.bottom()); ++y)
        for (int x = int(area.left()); x < int(area.right()); ++x)
            if (image.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    const QRectF ink =
        QFontMetricsF(qt::text_font(title, window->ready_title.font)).tightBoundingRect(title);
    EXPECT_GE(right - left + 1, ink.width() - 1) << "from " << left << " to " << right;
    EXPECT_NEAR(left - column.left(), column.right() - 1 - right, 2);
}

} // namespace
} // namespace tessaloop::ui
