// The window on the Qt toolkit (under the offscreen platform in the tests), its widget, and where
// its elements lie in window coordinates.
#pragma once

#include <memory>

#include <QRectF>
#include <QWidget>
#include <gtest/gtest.h>

#include "tessaloop/ui/element_tree.h"
#include "tessaloop/ui/qt/accessibility_bridge.h"
#include "tessaloop/ui/qt/qt_toolkit.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui {

struct QtWindowFixture : ::testing::Test {
    std::shared_ptr<UpdaterWindow> window = [] {
        auto made = UpdaterWindow::create();
        EXPECT_TRUE(made.has_value()) << made.error().text;
        return made.value_or(nullptr);
    }();
    QWidget* widget = qt::widget_of(*window->window_handle(false));

    QRectF rect_of(ElementId id) const { return qt::element_rect_in_window(*window, node_of(id)); }
};

} // namespace tessaloop::ui
