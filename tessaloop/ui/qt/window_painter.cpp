/*
 * Paints an UpdaterWindow onto a QPainter by walking the static element tree from the root and
 * turning each node's parent-relative rectangle into window coordinates on the way down. Leaf
 * kinds (text, push button, progress bar, badge) are drawn only when their rectangle, widened by
 * kOverdraw, meets the repainted region. Other nodes just pass their origin on to their children.
 * A Painter lives for one paint call and holds only references, so everything it is given must
 * outlive paint(). window_rect does the same translation upward for one node, and
 * progress_bar_fill lets the widget and the painter agree on a bar's filled length.
 */
#include "tessaloop/ui/qt/window_painter.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>

#include "tessaloop/ui/qt/icons.h"
#include "tessaloop/ui/qt/qt_measurer.h"
#include "tessaloop/ui/updater_window.h"
#include "tessaloop/ui/widget_parts.h"

namespace tessaloop::ui::qt {

namespace {

QRectF to_qrect(const ItemRect& r) {
    return {r.x, r.y, r.width, r.height};
}

// How far a style may draw outside an element's rectangle (a text's overhang, a frame's
// shadow): an element this close to the repainted region is drawn again.
constexpr int kOverdraw = 4;

class Painter {
  public:
    Painter(QPainter& painter, UpdaterWindow& window, const RectOf& rect_of, const QWidget& widget,
            const QRegion& region)
        : p_(painter), window_(window), rect_of_(rect_of), widget_(widget), style_(*widget.style()),
          region_(region) {}

    void paint() {
        // The background covers the whole fixed window first, so every pixel of the region is
        // painted before any element is drawn over it.
        p_.fillRect(QRectF(0, 0, kWindowWidth, kWindowHeight), window_.background.value());
        // Node 0 is the root; its own rectangle is offset from the window origin.
        walk(0, QPointF(0, 0));
    }

  private:
    void walk(std::uint32_t node, QPointF parent_origin) {
        const ElementRecord& record = kElementTree[node];
        // A hidden wrapper returns before its rectangle is even computed, so nothing inside it is
        // drawn, whatever the region.
        if (const WrapperElement* wrapper = window_.wrapper_at(node);
            wrapper && !wrapper->shown.value())
            return;
        const QRectF rect = to_qrect(rect_of_(node)).translated(parent_origin);
        // The test uses the rectangle rounded out to whole pixels, then grown by kOverdraw on each
        // side. A text spanning x 10.5 to 50.2 becomes 10 to 51, then 6 to 55.
        const bool repainted = region_.intersects(
            rect.toAlignedRect().adjusted(-kOverdraw, -kOverdraw, kOverdraw, kOverdraw));
        // Each leaf kind returns here, so its children, if any, are never walked.
        switch (record.widget) {
        case WidgetKind::Text:
            if (repainted) draw_text(*window_.text_at(node), rect);
            return;
        case WidgetKind::PushButton:
            if (repainted) draw_button(*window_.push_button_at(node), rect);
            return;
        case WidgetKind::ProgressBar:
            if (repainted) draw_progress_bar(node, rect);
            return;
        case WidgetKind::Badge:
            if (repainted) draw_badge(node, rect);
            return;
        default:
            break;
        }
        // Children sit next to each other in kElementTree and are walked in index order, so a
        // later sibling paints over an earlier one. A container is always descended into, because
        // only leaves are tested against the region.
        for (std::uint32_t c = record.first_child; c < record.first_child + record.children; ++c)
            walk(c, rect.topLeft());
    }

    void draw_text(const TextElement& text, const QRectF& rect) {
        p_.setFont(text_font(text.text.value(), text.font));
        p_.setPen(text.color.value());
        // Not clipped to its rectangle: a text a little wider than its column (the ready title
        // in a wide font) overhangs into the padding whole rather than losing its outer strokes.
        const int alignment =
            (text.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop | Qt::TextDontClip;
        p_.drawText(rect, alignment, text.text.value());
    }

    void draw_button(const PushButtonElement& button, const QRectF& rect) {
        QStyleOptionButton option;
        option.initFrom(&widget_);
        option.rect = rect.toAlignedRect();
        option.text = button.caption;
        // The button starts raised; that flag is cleared below when the button is pressed, even a
        // disabled one.
        option.state = QStyle::State_Raised;
        option.state.setFlag(QStyle::State_Enabled, button.enabled.value());
        // Switching the palette to its disabled group makes the style pick disabled colours for
        // the caption and bevel.
        if (!button.enabled.value()) option.palette.setCurrentColorGroup(QPalette::Disabled);
        option.state.setFlag(QStyle::State_Active, widget_.isActiveWindow());
        // Hover, sunken and focus apply only to an enabled button, so a disabled one never shows
        // them even if its flags are still set.
        option.state.setFlag(QStyle::State_MouseOver,
                             button.enabled.value() && button.hovered.value());
        option.state.setFlag(QStyle::State_Sunken,
                             button.enabled.value() && button.pressed.value());
        option.state.setFlag(QStyle::State_HasFocus,
                             button.enabled.value() && button.has_focus.value());
        // The style draws the focus frame only for focus that the keyboard moved.
        option.state.setFlag(QStyle::State_KeyboardFocusChange,
                             widget_.testAttribute(Qt::WA_KeyboardFocusChange));
        if (button.pressed.value()) option.state &= ~QStyle::State_Raised;
        if (button.icon.value() != ButtonIcon::None) {
            const int size = static_cast<int>(kButtonIconSize);
            const QPalette::ColorGroup group =
                button.enabled.value() ? QPalette::Active : QPalette::Disabled;
            // The icon is tinted with the button-text colour of the same colour group as the
            // caption and rendered at the widget's device pixel ratio.
            option.icon = QIcon(button_icon(button.icon.value(), QSize(size, size),
                                            option.palette.color(group, QPalette::ButtonText),
                                            widget_.devicePixelRatioF()));
            option.iconSize = QSize(size, size);
        }
        p_.setFont(QApplication::font("QPushButton"));
        // The metrics come from the painter after its font is set, so the style lays out the
        // caption in the font it is drawn in.
        option.fontMetrics = p_.fontMetrics();
        style_.drawControl(QStyle::CE_PushButton, &option, &p_, &widget_);
    }

    void draw_progress_bar(std::uint32_t node, const QRectF& rect) {
        const ProgressBarElement& bar = *window_.progress_bar_at(node);
        QStyleOptionProgressBar option;
        option.initFrom(&widget_);
        option.state |= QStyle::State_Horizontal;
        option.rect = rect.toAlignedRect();
        // One step per pixel of the bar (QStyle takes integer values), so the drawn length is
        // progress_bar_fill's.
        option.minimum = 0;
        // The floor of 1 keeps the range non-empty for a zero-width bar. A 200-pixel bar at value
        // 0.5 gets maximum 200 and progress 100.
        option.maximum = std::max(1, option.rect.width());
        option.textVisible = false;
        style_.drawControl(QStyle::CE_ProgressBarGroove, &option, &p_, &widget_);
        if (!bar.indeterminate.value()) {
            option.progress = progress_bar_fill(bar.value.value(), option.maximum);
            style_.drawControl(QStyle::CE_ProgressBarContents, &option, &p_, &widget_);
            return;
        }
        // Indeterminate: a full bar of the style's own look, seen through a window that slides
        // across the groove.
        const ItemRect fill =
            widget_part_rect(window_, inner_node(node, ElementId::ProgressFill),
                             static_cast<float>(rect.width()), static_cast<float>(rect.height()));
        // The fill rectangle is relative to the bar; a zero or negative width means nothing of the
        // sliding window is over the groove.
        if (fill.width <= 0) return;
        // Save and restore keep the clip from reaching elements drawn after the bar.
        p_.save();
        p_.setClipRect(QRectF(rect.x() + fill.x, rect.y(), fill.width, rect.height()));
        option.progress = option.maximum;
        style_.drawControl(QStyle::CE_ProgressBarContents, &option, &p_, &widget_);
        p_.restore();
    }

    void draw_badge(std::uint32_t node, const QRectF& rect) {
        // Both inner rectangles are relative to the badge, so they are shifted by its top-left.
        const QRectF logo =
            to_qrect(rect_of_(inner_node(node, ElementId::BadgeLogo))).translated(rect.topLeft());
        const QRectF text =
            to_qrect(rect_of_(inner_node(node, ElementId::BadgeText))).translated(rect.topLeft());
        draw_qt_logo(logo);
        QFont font = QApplication::font();
        font.setPixelSize(11);
        p_.setFont(font);
        p_.setPen(widget_.palette().color(QPalette::WindowText));
        p_.drawText(text, Qt::AlignHCenter | Qt::AlignTop, badge_text_label());
    }

    // The Qt logo, simply: a green plate with its top-left and bottom-right corners cut, and
    // "Qt" in white on it.
    void draw_qt_logo(const QRectF& r) {
        // The cut is 28% of the height. A 20-pixel logo loses 5.6 pixels at two corners; the path
        // runs clockwise from the top-left cut.
        const qreal cut = r.height() * 0.28;
        QPainterPath plate;
        plate.moveTo(r.left() + cut, r.top());
        plate.lineTo(r.right(), r.top());
        plate.lineTo(r.right(), r.bottom() - cut);
        plate.lineTo(r.right() - cut, r.bottom());
        plate.lineTo(r.left(), r.bottom());
        plate.lineTo(r.left(), r.top() + cut);
        plate.closeSubpath();
        // Save and restore keep antialiasing, font and pen from carrying over to later elements.
        p_.save();
        p_.setRenderHint(QPainter::Antialiasing);
        p_.fillPath(plate, QColor(0x41, 0xcd, 0x52));
        QFont font = QApplication::font();
        // The letters are 62% of the height, truncated: 20 pixels gives 12.
        font.setPixelSize(static_cast<int>(r.height() * 0.62));
        font.setWeight(QFont::Bold);
        p_.setFont(font);
        p_.setPen(Qt::white);
        p_.drawText(r, Qt::AlignCenter, badge_logo_label());
        p_.restore();
    }

    QPainter& p_;
    UpdaterWindow& window_;
    const RectOf& rect_of_;
    const QWidget& widget_;
    QStyle& style_;
    const QRegion& region_;
};

} // namespace

// Adds the offset of every ancestor, the root included; the loop stops once it has translated by
// node 0. For node 5 under node 2 under the root, the result is rect 5 plus the offsets of 2 and
// 0.
QRectF window_rect(const RectOf& rect_of, std::uint32_t node) {
    QRectF rect = to_qrect(rect_of(node));
    for (std::uint32_t n = node; n != 0;) {
        n = kElementTree[n].parent;
        const ItemRect parent = rect_of(n);
        rect.translate(parent.x, parent.y);
    }
    return rect;
}

void paint_window(QPainter& painter, UpdaterWindow& window, const RectOf& rect_of,
                  const QWidget& widget, const QRegion& region) {
    Painter(painter, window, rect_of, widget, region).paint();
}

int progress_bar_fill(float value, int width) {
    // The value is clamped first, then rounded to the nearest pixel. For width 200, value 0.333
    // gives 67 and value 1.5 gives 200.
    return static_cast<int>(std::lround(std::clamp(value, 0.f, 1.f) * static_cast<float>(width)));
}

} // namespace tessaloop::ui::qt
