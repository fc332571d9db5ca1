/*
 * Tests how a synth version reply is read: packed_u64 decoding of the ten-byte hash groups, which
 * messages on_version_reply ignores, how it cuts out the version text and marks mismatched hashes,
 * and what it logs and stores. The fixture feeds messages into one SharedVersion and watches the
 * global reported_usb_hash and the captured log.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "version_reply.h"
#include "version_reply_bytes.h"

namespace tessaloop {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::LogCapture;

using worker_test::version_reply;

// Ten bytes that the tests below expect packed_u64 to read as 0x9b3a02693a; the full-reply test
// repeats them for all three boards.
const Bytes HASH_9B3A02693A = {0x3A, 0x52, 0x09, 0x50, 0x33, 0x13, 0x00, 0x00, 0x00, 0x00};

// Reads the stored text through copy(), so each check sees one snapshot of the shared value.
std::string text_of(const SharedVersion& version) {
    return version.copy().toStdString();
}

// Each group adds its seven bits at 7 times its position: for example {0x01, 0x01, 0, ...} gives 1
// + (1 << 7) = 0x81, and 0x03 in the tenth byte shifts to 3 << 63, so only bit 63 is kept.
TEST(PackedU64, DecodesSevenBitGroupsLeastSignificantFirst) {
    struct Case {
        Bytes bytes;
        std::uint64_t value;
    } cases[] = {
        {HASH_9B3A02693A, 0x9b3a02693a},
        {Bytes(10, 0x00), 0},
        {Bytes(10, 0x7F), ~0ull},                        // the tenth byte gives bit 63
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, 1ull << 63}, // and nothing above it
        {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x80},       // bytes are not masked
        {{0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0x81},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packed_u64(std::span<const std::uint8_t, 10>(c.bytes.data(), 10)), c.value)
            << testing::PrintToString(c.bytes);
}

class VersionReply : public testing::Test {
  protected:
    // reported_usb_hash is global state, so each test starts from a marker value that no reply
    // here writes, and TearDown clears it for later tests.
    void SetUp() override { reported_usb_hash.store(0x5A5A); }
    void TearDown() override { reported_usb_hash.store(0); }
    // Passes 0 as the callback's first argument; the tests depend only on the message bytes.
    void feed(const Bytes& message) { on_version_reply(version, 0, message); }

    LogCapture log;
    SharedVersion version{QStringLiteral("1.0")};
};

// A full reply with empty text is 7 header bytes, 30 hash bytes and the last byte, 38 in all, so
// dropping one byte leaves it too short; the other cases change one header byte or are not replies
// at all.
TEST_F(VersionReply, IgnoresEverythingButAWellFormedReply) {
    Bytes short_reply = version_reply(7, 7, 7, "");
    short_reply.pop_back(); // 37 bytes
    Bytes other_command = version_reply(7, 7, 7, "1.7");
    other_command[6] = 0x04;
    Bytes other_maker = version_reply(7, 7, 7, "1.7");
    other_maker[3] = 0x3E;
    const Bytes note_on = {0x90, 0x3C, 0x40};

    for (const Bytes& message : {short_reply, other_command, other_maker, note_on, Bytes{}}) {
        feed(message);
        EXPECT_EQ(text_of(version), "1.0") << testing::PrintToString(message);
    }
    // A rejected message must not touch the hash or write any log record.
    EXPECT_EQ(reported_usb_hash.load(), 0x5A5Au);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(VersionReply, TakesTheTextBetweenTheHashesAndTheLastByte) {
    struct Case {
        const char* name;
        Bytes message;
        std::string text;
    } cases[] = {
        {"38 bytes: empty text", version_reply(9, 9, 9, ""), ""},
        {"plain", version_reply(9, 9, 9, "1.7"), "1.7"},
        {"blanks are kept", version_reply(9, 9, 9, " 1.7 "), " 1.7 "},
        {"last byte not F7 is still dropped", version_reply(9, 9, 9, "1.6", '7'), "1.6"},
        {"UTF-8", version_reply(9, 9, 9, "V1.7 \xC3\xA9t\xC3\xA9"), "V1.7 \xC3\xA9t\xC3\xA9"},
        {"byte-order mark is text",
         version_reply(9, 9, 9,
                       "\xEF\xBB\xBF"
                       "1.7"),
         "\xEF\xBB\xBF"
         "1.7"},
        {"invalid bytes become U+FFFD",
         version_reply(9, 9, 9,
                       "1.\xFF"
                       "7"),
         "1.\xEF\xBF\xBD"
         "7"},
        {"truncated sequence becomes U+FFFD", version_reply(9, 9, 9, "1.7\xE2\x82"),
         "1.7\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Any one of the three hashes differing from the other two.
        {"UI hash differs", version_reply(8, 9, 9, "1.7"), "Corrupted"},
        {"USB hash differs", version_reply(9, 8, 9, "1.7"), "Corrupted"},
        {"voice hash differs", version_reply(9, 9, 8, "1.7"), "Corrupted"},
    };
    for (const auto& c : cases) {
        // Resets the text for each case so that a case which leaves the text unchanged cannot pass
        // on the previous case's result.
        version.replace(QStringLiteral("1.0"));
        feed(c.message);
        EXPECT_EQ(text_of(version), c.text) << c.name;
    }
}

// Builds the bytes by hand instead of with the helper, so the header and layout are checked
// independently of VERSION_REPLY_HEADER.
TEST_F(VersionReply, ExampleHashIsTheUpdaterHashAndBothRecordsAreWritten) {
    // Byte by byte as the synth sends it, header included.
    Bytes message = {0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05};
    for (int i = 0; i < 3; ++i)
        message.insert(message.end(), HASH_9B3A02693A.begin(), HASH_9B3A02693A.end());
    message.insert(message.end(), {'1', '.', '6', '.', '1', 0xF7});

    feed(message);

    EXPECT_EQ(reported_usb_hash.load(), 0x9b3a02693au);
    EXPECT_EQ(text_of(version), "1.6.1");
    const std::vector<test_support::LogRecord> expected = {
        {spdlog::level::debug, "tessaloop",
         "Got version hashes: UI 9b3a02693a, USB 9b3a02693a, Voice 9b3a02693a"},
        {spdlog::level::debug, "tessaloop", "Updater version hash is 9b3a02693a"},
    };
    // Hashes are logged as lower-case hexadecimal without a prefix, and the updater hash is the
    // USB board's.
    EXPECT_EQ(log.records(), expected);
}

// Only the stored text becomes Corrupted; the second hash is still stored, and 0 and 0x1f are
// logged as 0 and 1f.
TEST_F(VersionReply, DifferingHashesStoreCorruptedAndStillSetTheUsbHash) {
    feed(version_reply(0, 0x9b3a02693a, 0x1f, "1.7"));

    EXPECT_EQ(text_of(version), "Corrupted");
    EXPECT_EQ(reported_usb_hash.load(), 0x9b3a02693au);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"Got version hashes: UI 0, USB 9b3a02693a, Voice 1f",
                                        "Updater version hash is 9b3a02693a"}));
}

TEST_F(VersionReply, EachReplyReplacesTheLastOne) {
    feed(version_reply(1, 1, 1, "1.5"));
    feed(version_reply(2, 3, 4, "1.6"));
    feed(version_reply(5, 5, 5, "1.7"));

    EXPECT_EQ(text_of(version), "1.7");
    EXPECT_EQ(reported_usb_hash.load(), 5u);
    // Three replies with two records each make six, including the one whose hashes differ.
    EXPECT_EQ(log.records().size(), 6u);
}

TEST_F(VersionReply, CallbackHoldsTheSharedVersionUntilReleased) {
    auto shared = std::make_shared<SharedVersion>(QStringLiteral("1.0"));
    auto callback = version_reply_callback(shared);
    // The callback holds its own copy of the shared pointer, which gives the second count.
    EXPECT_EQ(shared.use_count(), 2);

    const Bytes message = version_reply(3, 3, 3, "2.0");
    callback(42, message);
    EXPECT_EQ(shared->copy().toStdString(), "2.0");

    // Clearing the callback releases that copy, leaving the test's pointer as the only owner.
    callback = nullptr;
    EXPECT_EQ(shared.use_count(), 1);
}

} // namespace
} // namespace tessaloop
