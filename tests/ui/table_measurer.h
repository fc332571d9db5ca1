#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <QStringList>

#include "tessaloop/ui/toolkit.h"
#include "tessaloop/ui/updater_window.h"

#include "fake_toolkit.h"

namespace tessaloop::ui::testing {

// A measurer whose answers a test sets: each text line is half its font's pixel size wide per
// character and `line_heights[pixel size]` high, unless `texts` names the text's size outright;
// push buttons report `buttons[caption]`, else `button`.
class TableMeasurer final : public Measurer {
  public:
    std::map<float, float> line_heights{{16, 22}, {18, 25}, {20, 27}};
    std::map<QString, QSizeF> texts;
    std::map<QString, PushButtonMetrics> buttons;
    PushButtonMetrics button{.preferred_width = 80,
                             .preferred_height = 30,
                             .minimum_width = 40,
                             .minimum_height = 30,
                             .content_minimum_width = 30,
                             .content_minimum_height = 20};

    mutable std::vector<QString> measured; // every text that text_size was asked for

    QSizeF text_size(const QString& text, TextFont font) const override {
        measured.push_back(text);
        if (auto found = texts.find(text); found != texts.end()) return found->second;
        const QStringList lines = text.split(QLatin1Char('\n'));
        qsizetype longest = 0;
        for (const QString& line : lines)
            longest = std::max(longest, line.size());
        return {std::ceil(static_cast<double>(longest) * font.pixel_size / 2),
                line_heights.at(font.pixel_size) * static_cast<double>(lines.size())};
    }
    PushButtonMetrics push_button(const QString& caption, bool) const override {
        auto found = buttons.find(caption);
        return found != buttons.end() ? found->second : button;
    }
};

} // namespace tessaloop::ui::testing
