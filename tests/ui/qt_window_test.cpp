#include "tessaloop/ui/updater_window.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace tessaloop::ui {
namespace {

QWidget* top_level_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == QString::fromUtf8(kWindowTitle)) return widget;
    return nullptr;
}

TEST(QtWindow, IsAFixed400By300WindowWithItsTitle) {
    auto made = UpdaterWindow::create();
    ASSERT_TRUE(made.has_value()) << made.error().text;
    QWidget* widget = top_level_window();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->size(), QSize(400, 300));
    EXPECT_EQ(widget->minimumSize(), QSize(400, 300));
    EXPECT_EQ(widget->maximumSize(), QSize(400, 300));
    EXPECT_FALSE(widget->isVisible());
    EXPECT_FALSE(widget->windowIcon().isNull());
}

} // namespace
} // namespace tessaloop::ui
