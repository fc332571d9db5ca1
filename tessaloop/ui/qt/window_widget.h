#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QWidget>

#include "tessaloop/ui/toolkit.h"

namespace tessaloop::ui {
class UpdaterWindow;
}

namespace tessaloop::ui::qt {

// The fixed-size top-level widget that shows one component. It refers to the component weakly
// and reports the colour scheme it sees into `scheme`.
class WindowWidget final : public QWidget {
  public:
    WindowWidget(std::weak_ptr<UpdaterWindow> content, QProperty<ColorScheme>& scheme);
    ~WindowWidget() override;
    // The component it shows, while it exists (asked by the accessibility bridge).
    std::shared_ptr<UpdaterWindow> content() const { return content_.lock(); }

    // Forgets what it keeps for the component's items (hover, press, cached icons).
    void forget_items();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void update_color_scheme();

    std::weak_ptr<UpdaterWindow> content_;
    QProperty<ColorScheme>& scheme_;
};

// The colour scheme that the system reports for a widget: dark, light, or none when it cannot
// tell.
ColorScheme reported_color_scheme(const QWidget& widget);

} // namespace tessaloop::ui::qt
