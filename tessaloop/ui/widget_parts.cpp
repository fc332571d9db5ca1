/*
 * Places the inner elements of the standard widgets: a push button's frame, inner border, icon,
 * caption and focus border, the progress bar's track and fill, and the badge's logo and text. Each
 * rectangle comes from the owner widget's size and fixed insets, and a button part that does not
 * exist now gets an empty one. The indeterminate fill is driven by busy_segment from the bar's
 * animation clock.
 */
#include "tessaloop/ui/widget_parts.h"

#include <algorithm>

#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui {

namespace {

// The badge: the logo centred near the top, the two lines of text below it.
constexpr ItemRect kBadgeLogo{32, 18, 36, 27};
constexpr ItemRect kBadgeText{0, 52, 100, 34};

// Inset of a push button's inner border and of its caption from the frame.
constexpr float kBorder = 1;
constexpr float kCaptionInsetX = 6;
constexpr float kCaptionInsetY = 4;
constexpr float kFocusInset = 3;

// One pass of the busy segment takes 1600 ms, and the segment is 0.3 of the bar wide.
constexpr std::uint64_t kBusyPeriodMs = 1600;
constexpr float kBusyWidth = 0.3f;

} // namespace

// At clock 0 the phase is (0 + 800) % 1600 / 1600 = 0.5, so start = 0.5 × 1.3 − 0.3 = 0.35. At
// clock 800 the phase is 0 and start is −0.3, wholly left of the bar.
BusySegment busy_segment(std::uint64_t clock_ms) {
    // The segment slides from just left of the bar to just past its end, then starts again; at
    // clock 0 it is half-way across.
    const float phase =
        static_cast<float>((clock_ms + kBusyPeriodMs / 2) % kBusyPeriodMs) / kBusyPeriodMs;
    return {phase * (1 + kBusyWidth) - kBusyWidth, kBusyWidth};
}

ItemRect widget_part_rect(UpdaterWindow& window, std::uint32_t node, float w, float h) {
    if (node >= kElementCount) return {};
    const ElementRecord& record = kElementTree[node];
    // A node that is its own owner is not an inner element and gets an empty rectangle.
    if (record.owner == node) return {};
    const PushButtonElement* button = window.push_button_at(record.owner);
    switch (record.id) {
    case ElementId::ButtonFrame:
    case ElementId::ButtonTouchArea:
    case ElementId::ButtonFocusScope: return {0, 0, w, h};
    case ElementId::ButtonInnerBorder:
        return {kBorder, kBorder, std::max(0.f, w - 2 * kBorder), std::max(0.f, h - 2 * kBorder)};
    case ElementId::ButtonIcon:
        if (!button || !button_part_exists(*button, ButtonPart::Icon)) return {};
        // Without a caption the icon is centred, so an 18-pixel icon in a 40 by 30 button sits at
        // (11, 6); with a caption it sits at the left inset.
        if (button->caption.isEmpty())
            return {(w - kButtonIconSize) / 2, (h - kButtonIconSize) / 2, kButtonIconSize,
                    kButtonIconSize};
        return {kCaptionInsetX, (h - kButtonIconSize) / 2, kButtonIconSize, kButtonIconSize};
    case ElementId::ButtonCaption:
        if (!button || !button_part_exists(*button, ButtonPart::Caption)) return {};
        // The caption fills the button inside the insets; a 100 by 30 button gives (6, 4, 88, 22).
        return {kCaptionInsetX, kCaptionInsetY, std::max(0.f, w - 2 * kCaptionInsetX),
                std::max(0.f, h - 2 * kCaptionInsetY)};
    case ElementId::ButtonFocusBorder:
        if (!button || !button_part_exists(*button, ButtonPart::FocusBorder)) return {};
        return {kFocusInset, kFocusInset, std::max(0.f, w - 2 * kFocusInset),
                std::max(0.f, h - 2 * kFocusInset)};
    case ElementId::ProgressClip:
    case ElementId::ProgressTrack: return {0, 0, w, h};
    case ElementId::ProgressFill: {
        if (window.progress_bar.indeterminate.value()) {
            const BusySegment segment =
                busy_segment(window.progress_bar.animation_clock_ms.value());
            // The segment is clipped to the bar: a start of −0.1 with width 0.3 gives a fill from
            // 0 to 0.2 of the width.
            const float start = std::clamp(segment.start, 0.f, 1.f);
            const float end = std::clamp(segment.start + segment.width, 0.f, 1.f);
            return {start * w, 0, (end - start) * w, h};
        }
        // The determinate fill is the progress, clamped to 0..1, times the width; 0.5 in a
        // 200-wide bar fills 100.
        return {0, 0, std::clamp(window.progress_bar.value.value(), 0.f, 1.f) * w, h};
    }
    case ElementId::BadgeLogo: return kBadgeLogo;
    case ElementId::BadgeText: return kBadgeText;
    default: return {};
    }
}

} // namespace tessaloop::ui
