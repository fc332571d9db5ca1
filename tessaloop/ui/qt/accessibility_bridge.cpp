#include "tessaloop/ui/qt/accessibility_bridge.h"

#include <algorithm>
#include <memory>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <QWindow>

#include "tessaloop/ui/qt/window_painter.h"
#include "tessaloop/ui/qt/window_widget.h"
#include "tessaloop/ui/updater_window.h"
#include "tessaloop/ui/window_layout.h"

namespace tessaloop::ui::qt {

namespace {

QAccessible::Role qt_role(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Button:
        return QAccessible::Button;
    case AccessibleRole::Text:
        return QAccessible::StaticText;
    case AccessibleRole::Image:
        return QAccessible::Graphic;
    case AccessibleRole::ProgressIndicator:
        return QAccessible::ProgressBar;
    case AccessibleRole::None:
        return QAccessible::NoRole;
    }
    return QAccessible::NoRole;
}

// One accessible element of the window, or the one instance of a push button's part that is
// itself accessible (its icon), a child of its button's element. It holds the window widget
// weakly; the component is reached through the widget and asked at each question, so every
// answer is the current one. Owned by Qt's accessibility cache; the window's interface deletes
// it with itself.
class ElementAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    ElementAccessible(WindowWidget* widget, std::uint32_t element,
                      ElementAccessible* button = nullptr)
        : widget_(widget), element_(element), button_(button) {}

    std::uint32_t element() const { return element_; }
    // A push button's accessible parts (its icon): children while the part exists.
    void add_part(ElementAccessible* part) { parts_.push_back(part); }

    bool isValid() const override { return component() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return widget_ ? widget_->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override {
        if (button_) return button_;
        return widget_ ? QAccessible::queryAccessibleInterface(widget_.data()) : nullptr;
    }
    QAccessibleInterface* child(int index) const override {
        const std::vector<ElementAccessible*> parts = existing_parts();
        if (index < 0 || index >= static_cast<int>(parts.size())) return nullptr;
        return parts[static_cast<std::size_t>(index)];
    }
    int childCount() const override { return static_cast<int>(existing_parts().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<ElementAccessible*> parts = existing_parts();
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i] == child) return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (ElementAccessible* part : existing_parts())
            if (part->rect().contains(x, y)) return part;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const std::shared_ptr<UpdaterWindow> c = component();
        // A part has no string property.
        if (!c || button_) return {};
        switch (t) {
        case QAccessible::Name:
            return c->accessible_text_of(element_, AccessibleStringProperty::Label)
                .value_or(QString());
        case QAccessible::Value:
            return c->accessible_text_of(element_, AccessibleStringProperty::Value)
                .value_or(QString());
        case QAccessible::Description:
            return c->accessible_text_of(element_, AccessibleStringProperty::Description)
                .value_or(QString());
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const std::shared_ptr<UpdaterWindow> c = component();
        if (!c || !widget_) return {};
        const QRectF r = element_rect_in_window(*c, element_);
        const QPoint origin = widget_->mapToGlobal(QPoint(0, 0));
        return r.translated(origin).toAlignedRect();
    }

    QAccessible::Role role() const override {
        const std::shared_ptr<UpdaterWindow> c = component();
        if (!c) return QAccessible::NoRole;
        if (button_) return qt_role(accessible_role_of_part(part_of(element_)));
        return qt_role(c->accessible_role_of(element_));
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        const std::shared_ptr<UpdaterWindow> c = component();
        if (!c) {
            s.invalid = true;
            return s;
        }
        // Elements of a hidden page or section stay in the tree, marked invisible.
        if (!c->is_shown(element_)) {
            s.invisible = true;
            s.offscreen = true;
        }
        if (const PushButtonElement* button = c->push_button_at(element_)) {
            s.disabled = !button->enabled.value();
            s.focusable = true;
            s.focused = button->has_focus.value();
            s.pressed = button->pressed.value();
        }
        // Texts, and the progress bar, whose value the user reads but cannot change.
        const AccessibleRole role = c->accessible_role_of(element_);
        if (role == AccessibleRole::Text || role == AccessibleRole::ProgressIndicator)
            s.readOnly = true;
        return s;
    }

    // Only the push buttons act. The progress bar offers no value interface: through one, the
    // platform bridges would offer Increase and Decrease and a settable value. Its value is
    // its value text (text(QAccessible::Value)), read-only.
    void* interface_cast(QAccessible::InterfaceType type) override {
        const std::shared_ptr<UpdaterWindow> c = component();
        if (!c || button_) return nullptr;
        if (type == QAccessible::ActionInterface && !c->accessible_actions_of(element_).empty())
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // ---- Actions: the push buttons' press is their default action. ----
    QStringList actionNames() const override {
        const std::shared_ptr<UpdaterWindow> c = component();
        if (c && c->accessible_actions_of(element_).contains(AccessibleAction::Default))
            return {pressAction()};
        return {};
    }
    void doAction(const QString& name) override {
        const std::shared_ptr<UpdaterWindow> c = component();
        if (c && name == pressAction()) c->accessible_action(element_, AccessibleAction::Default);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    std::shared_ptr<UpdaterWindow> component() const {
        return widget_ ? widget_->content() : nullptr;
    }
    static ButtonPart part_of(std::uint32_t element) {
        return static_cast<ButtonPart>(kElementTree[element].index % 3);
    }
    // The parts that the push button has now, by its own rules.
    std::vector<ElementAccessible*> existing_parts() const {
        std::vector<ElementAccessible*> existing;
        const std::shared_ptr<UpdaterWindow> c = component();
        if (!c) return existing;
        for (ElementAccessible* part : parts_)
            if (!c->button_part_range(kElementTree[part->element_].index).empty())
                existing.push_back(part);
        return existing;
    }

    QPointer<WindowWidget> widget_;
    std::uint32_t element_;
    ElementAccessible* button_;             // the push button of a part, else null
    std::vector<ElementAccessible*> parts_; // a push button's accessible parts
};

// The window: its title as name, the accessible elements as children.
class WindowAccessible final : public QAccessibleWidget {
  public:
    explicit WindowAccessible(WindowWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Window), widget_(widget) {
        if (const std::shared_ptr<UpdaterWindow> c = widget->content()) {
            for (std::uint32_t element : exported_elements(*c)) {
                auto* child = new ElementAccessible(widget, element);
                ids_.push_back(QAccessible::registerAccessibleInterface(child));
                children_.push_back(child);
                if (!c->push_button_at(element)) continue;
                // Of a push button's parts only those with a role of their own (its icon).
                const auto k = static_cast<std::uint32_t>(
                    std::find(kPushButtons.begin(), kPushButtons.end(), element) -
                    kPushButtons.begin());
                for (std::uint32_t p = 3 * k; p < 3 * k + 3; ++p) {
                    if (accessible_role_of_part(static_cast<ButtonPart>(p % 3)) ==
                        AccessibleRole::None)
                        continue;
                    auto* part = new ElementAccessible(widget, kButtonPartElements[p], child);
                    ids_.push_back(QAccessible::registerAccessibleInterface(part));
                    child->add_part(part);
                }
            }
            watch(*c);
        }
    }
    ~WindowAccessible() override {
        notifiers_.clear();
        for (QAccessible::Id id : ids_)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return static_cast<int>(children_.size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return children_[static_cast<std::size_t>(index)];
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < children_.size(); ++i)
            if (children_[i] == child) return static_cast<int>(i);
        return -1;
    }
    // The topmost shown element under a point in screen coordinates.
    QAccessibleInterface* childAt(int x, int y) const override {
        const std::shared_ptr<UpdaterWindow> c = widget_ ? widget_->content() : nullptr;
        if (!c) return nullptr;
        for (auto it = children_.rbegin(); it != children_.rend(); ++it)
            if (c->is_shown((*it)->element()) && (*it)->rect().contains(x, y)) return *it;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const std::shared_ptr<UpdaterWindow> c = widget_ ? widget_->content() : nullptr;
        if (!c) return nullptr;
        for (ElementAccessible* child : children_)
            if (const PushButtonElement* b = c->push_button_at(child->element());
                b && b->has_focus.value())
                return child;
        return nullptr;
    }

  private:
    // Tells assistive technology what changes: names and states. The progress bar's value is
    // read when asked for (it has no value interface, without which Qt's AT-SPI bridge refuses
    // value events).
    void watch(UpdaterWindow& c) {
        for (ElementAccessible* child : children_) {
            const std::uint32_t n = child->element();
            if (TextElement* text = c.text_at(n))
                on_change(text->text, child, QAccessible::NameChanged);
            if (PushButtonElement* button = c.push_button_at(n)) {
                on_state_change(button->enabled, child);
                on_state_change(button->has_focus, child);
                on_focus(button->has_focus, child);
            }
            for (std::uint32_t a = n;; a = kElementTree[a].parent) {
                if (WrapperElement* wrapper = c.wrapper_at(a))
                    on_state_change(wrapper->shown, child);
                if (a == 0) break;
            }
        }
    }
    template <class T>
    void on_change(QProperty<T>& property, ElementAccessible* child, QAccessible::Event type) {
        notifiers_.push_back(property.addNotifier([child, type] {
            QAccessibleEvent event(child, type);
            QAccessible::updateAccessibility(&event);
        }));
    }
    // A screen reader reads the button that takes keyboard focus.
    void on_focus(QProperty<bool>& has_focus, ElementAccessible* child) {
        notifiers_.push_back(has_focus.addNotifier([&has_focus, child] {
            if (!has_focus.value()) return;
            QAccessibleEvent event(child, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }));
    }
    void on_state_change(QProperty<bool>& property, ElementAccessible* child) {
        notifiers_.push_back(property.addNotifier([child] {
            QAccessible::State changed;
            changed.disabled = changed.invisible = changed.offscreen = changed.focused = true;
            QAccessibleStateChangeEvent event(child, changed);
            QAccessible::updateAccessibility(&event);
        }));
    }

    QPointer<WindowWidget> widget_;
    std::vector<ElementAccessible*> children_;
    std::vector<QAccessible::Id> ids_;
    std::vector<QPropertyNotifier> notifiers_;
};

QAccessibleInterface* window_accessible_factory(const QString&, QObject* object) {
    // The window widget is a plain QWidget to Qt's meta-object system, so it is told apart here.
    if (auto* widget = dynamic_cast<WindowWidget*>(object)) return new WindowAccessible(widget);
    return nullptr;
}

} // namespace

void install_accessibility_bridge() {
    static const bool installed = [] {
        QAccessible::installFactory(&window_accessible_factory);
        return true;
    }();
    (void)installed;
}

const std::vector<std::uint32_t>& exported_elements(UpdaterWindow& window) {
    static const std::vector<std::uint32_t> elements = [&window] {
        std::vector<std::uint32_t> found;
        // Depth first, as the toolkit builds its exported tree.
        const std::function<void(std::uint32_t)> walk = [&](std::uint32_t element) {
            window.visit_children(element, VisitOrder::FirstToLast, [&](const VisitedChild& child) {
                if (window.accessible_role_of(child.element) != AccessibleRole::None)
                    found.push_back(child.element);
                if (std::holds_alternative<ItemRef>(child.what)) walk(child.element);
                return VisitAction::Continue;
            });
        };
        walk(0);
        return found;
    }();
    return elements;
}

QRectF element_rect_in_window(UpdaterWindow& window, std::uint32_t element) {
    if (element >= kElementCount) return {};
    return window_rect([&](std::uint32_t n) { return window.item_rect(n); }, element);
}

} // namespace tessaloop::ui::qt
