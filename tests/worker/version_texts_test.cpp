#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "version_texts.h"

namespace tessaloop {
namespace {

using Pair = std::optional<std::pair<std::size_t, std::size_t>>;

TEST(ParseVersion, ReadsTheFirstWholeNumbersAroundAFullStop) {
    struct Case {
        const char* text;
        Pair result;
    } cases[] = {
        {"V1.6.1", Pair{{1, 6}}},
        {"1.0", Pair{{1, 0}}},
        {"1.10", Pair{{1, 10}}},
        {"10.2", Pair{{10, 2}}},
        {"2.0.3", Pair{{2, 0}}},
        {"Firmware 1.7 beta", Pair{{1, 7}}},
        {"v.2 3.4", Pair{{3, 4}}},
        {"007.08", Pair{{7, 8}}},
        {"Unknown", std::nullopt},
        {"Corrupted", std::nullopt},
        {"", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1 . 5", std::nullopt},
        // A digit of another script in the first match gives nothing, even with a later
        // ASCII match.
        {"\xD9\xA1.\xD9\xA2", std::nullopt},         // Arabic-Indic 1.2
        {"\xEF\xBC\x91.\xEF\xBC\x92", std::nullopt}, // full-width 1.2
        {"1\xD9\xA1.2 then 1.3", std::nullopt},
        {"1.\xD9\xA2 then 1.3", std::nullopt},
        {"99999999999999999999999.1", std::nullopt}, // does not fit
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(QString::fromUtf8(c.text)), c.result) << c.text;
}

TEST(VersionTexts, MarksOnlyANewerSynthVersionAndTrimsWhiteSpace) {
    const std::string marked = "V1.6.1 (DOWNGRADING!)";
    struct Case {
        const char* synth;
        const char* current;
        bool downgrade;
    } cases[] = {
        {"1.7", "1.7", true},
        {"2.0", "2.0", true},
        {"1.10", "1.10", true},
        {"V2.1.0-rc1", "V2.1.0-rc1", true},
        {"1.6", "1.6", false},
        {"1.6.9", "1.6.9", false},
        {"1.5", "1.5", false},
        {"1.0", "1.0", false},
        {"0.99", "0.99", false},
        {" 1.7 ", "1.7", true},
        {"\t\n1.7\r\n", "1.7", true},
        // Unicode white space (ideographic space, paragraph separator, no-break space) goes;
        // a zero-width space is not white space and stays.
        {"\xE3\x80\x80"
         "1.7\xE2\x80\xA9\xC2\xA0",
         "1.7", true},
        {"\xE2\x80\x8B"
         "1.7",
         "\xE2\x80\x8B"
         "1.7",
         true},
        {"Corrupted", "Corrupted", false},
        {"Unknown", "Unknown", false},
        // A reply without a version text must not leave the window on its connecting page.
        {"", "Unknown", false},
        {" \t\xE3\x80\x80 ", "Unknown", false},
    };
    for (const auto& c : cases) {
        const VersionTexts texts = version_texts(QString::fromUtf8(c.synth));
        EXPECT_EQ(texts.current_version.toStdString(), c.current) << c.synth;
        EXPECT_EQ(texts.new_version.has_value(), c.downgrade) << c.synth;
        if (texts.new_version) {
            EXPECT_EQ(texts.new_version->toStdString(), marked);
        }
    }
}

} // namespace
} // namespace tessaloop
