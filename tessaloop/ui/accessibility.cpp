#include "tessaloop/ui/accessibility.h"

#include <QtGlobal>

#include "tessaloop/ui/updater_window.h"
#include "tessaloop/ui/window_texts.h"

namespace tessaloop::ui {

namespace {

QString bool_text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A present text that may be empty: never the null QString, so that callers that test for
// null cannot take an empty answer for a missing one.
QString present(QString text) {
    if (text.isNull()) return QString(QLatin1String(""));
    return text;
}

std::optional<QString> push_button_text(const PushButtonElement& button,
                                        AccessibleStringProperty property) {
    switch (property) {
    case AccessibleStringProperty::Label:
        return present(button.caption);
    case AccessibleStringProperty::Checkable:
        return bool_text(false);
    case AccessibleStringProperty::Checked:
        // The standard push button has a checked state; no button of this window sets it.
        return bool_text(false);
    case AccessibleStringProperty::Enabled:
        return bool_text(button.enabled.value());
    default:
        return std::nullopt;
    }
}

std::optional<QString> progress_bar_text(const ProgressBarElement& bar,
                                         AccessibleStringProperty property) {
    switch (property) {
    case AccessibleStringProperty::Value:
        if (bar.indeterminate.value()) return present({});
        return number_text(bar.value.value());
    case AccessibleStringProperty::MinimumValue:
        return QStringLiteral("0");
    case AccessibleStringProperty::MaximumValue:
        return QStringLiteral("1");
    default:
        return std::nullopt;
    }
}

} // namespace

QString badge_logo_label() {
    return QStringLiteral("Qt");
}

QString badge_text_label() {
    return QStringLiteral("Made with Qt\n") + QString::fromLatin1(qVersion());
}

AccessibleRole UpdaterWindow::accessible_role_of(std::uint32_t element) const {
    if (element >= kElementCount || !kElementTree[element].accessible) return AccessibleRole::None;
    switch (kElementTree[element].widget) {
    case WidgetKind::PushButton:
        return AccessibleRole::Button;
    case WidgetKind::Text:
        return AccessibleRole::Text;
    case WidgetKind::Image:
        return AccessibleRole::Image;
    case WidgetKind::ProgressBar:
        return AccessibleRole::ProgressIndicator;
    default:
        return AccessibleRole::None;
    }
}

std::optional<QString> UpdaterWindow::accessible_text_of(std::uint32_t element,
                                                         AccessibleStringProperty property) {
    if (element >= kElementCount || !kElementTree[element].accessible) return std::nullopt;
    if (const PushButtonElement* button = push_button_at(element))
        return push_button_text(*button, property);
    if (const ProgressBarElement* bar = progress_bar_at(element))
        return progress_bar_text(*bar, property);
    if (property != AccessibleStringProperty::Label) return std::nullopt;
    // Texts answer with what they show now.
    if (const TextElement* text = text_at(element)) return present(text->text.value());
    switch (kElementTree[element].id) {
    case ElementId::BadgeLogo:
        return badge_logo_label();
    case ElementId::BadgeText:
        return badge_text_label();
    default:
        return std::nullopt;
    }
}

AccessibleActions UpdaterWindow::accessible_actions_of(std::uint32_t element) const {
    if (element < kElementCount && kElementTree[element].widget == WidgetKind::PushButton)
        return {AccessibleAction::Default};
    return {};
}

void UpdaterWindow::accessible_action(std::uint32_t element, AccessibleAction action) {
    if (action != AccessibleAction::Default) return;
    // The standard push button's own click path, as its touch area would take it: it looks
    // neither at the enabled flag nor at whether the button is shown.
    if (const PushButtonElement* button = push_button_at(element)) button->click();
}

} // namespace tessaloop::ui
