#pragma once

#include <cstdint>
#include <vector>

#include <QRectF>

namespace tessaloop::ui {
class UpdaterWindow;
}

namespace tessaloop::ui::qt {

// Exports the window to the system's accessibility interface (UI Automation on Windows, AT-SPI
// on Linux) through Qt: a QAccessibleInterface for the window and one for each accessible
// element, which answer from the component's accessibility model. Installs a factory with Qt,
// once per process; safe to call again.
void install_accessibility_bridge();

// The accessible elements in the order the window's walk meets them (depth first, children
// first to last): the children of the window's accessible interface.
const std::vector<std::uint32_t>& exported_elements(UpdaterWindow& window);

// An element's rectangle in window coordinates: its own rectangle moved by its ancestors'.
QRectF element_rect_in_window(UpdaterWindow& window, std::uint32_t element);

} // namespace tessaloop::ui::qt
