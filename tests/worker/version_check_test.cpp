/*
 * Tests ask_synth_version against a fake MIDI facility and a fake clock that advances only by the
 * pauses the check asks for. ask() passes the pause and clock functions in through
 * VersionCheckFacilities. Each pause is recorded and moves `now` forward, then during_pause is
 * called with the pause's number, so a test can deliver a reply at an exact point of the wait. The
 * cases cover a missing port, a reply that comes at once, during a pause or never, an empty reply,
 * and a request that fails to send.
 */
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drelko_core/midi_connection.h"
#include "sim/fake_midi.h"
#include "support/log_capture.h"
#include "version_check.h"
#include "version_reply.h"
#include "version_reply_bytes.h"

namespace tessaloop {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The synth's reply with `text` and the build hash 9b3a02693a on every board.
Bytes version_reply(const std::string& text) {
    constexpr std::uint64_t HASH = 0x9b3a02693a;
    return worker_test::version_reply(HASH, HASH, HASH, text);
}

// The synth's MIDI ports on a fake facility, and a clock that moves only when the check sleeps.
class VersionCheck : public testing::Test {
  protected:
    void SetUp() override {
        midi.inputs = {{"Tamberly 6 MIDI 1"}};
        midi.outputs = {{"Tamberly 6 MIDI 1"}};
    }
    void TearDown() override { reported_usb_hash.store(0); }

    std::shared_ptr<SharedVersion> ask() {
        const VersionCheckFacilities os{
            midi,
            [this](std::chrono::nanoseconds pause) {
                pauses.push_back(pause);
                now += pause;
                if (during_pause) during_pause(pauses.size());
            },
            [this] { return now; },
        };
        return ask_synth_version(os);
    }
    // Time passes only through pauses, so this is the sum of all the pauses the check asked for.
    std::chrono::milliseconds waited() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    }

    sim::FakeMidiFacility midi;
    test_support::LogCapture log;
    const std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
    std::chrono::steady_clock::time_point now = start;
    std::vector<std::chrono::nanoseconds> pauses;
    std::function<void(std::size_t)> during_pause; // called with the number of the pause
};

TEST_F(VersionCheck, NoMidiPortLeavesUnknown) {
    midi.inputs.clear();

    EXPECT_EQ(ask()->copy().toStdString(), "Unknown");
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(midi.sent().empty());
    EXPECT_EQ(log.texts("tessaloop"),
              (std::vector<std::string>{"Opening MIDI connection",
                                        "Failed to open MIDI connection to check version: "
                                        "DeviceNotFoundError"}));
    EXPECT_EQ(log.records().back().level, spdlog::level::err);
}

TEST_F(VersionCheck, NoReplyGives1_0AfterTheFullWaitAndClosesTheConnection) {
    const auto version = ask();

    EXPECT_EQ(version->copy().toStdString(), "1.0");
    EXPECT_EQ(midi.sent(), (std::vector<Bytes>{{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x04, 0xF7}}));
    // Looks at 0, 100, ..., 5000 ms: the first that finds more than 4999 ms ends the wait.
    EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(50, 100ms));
    EXPECT_EQ(waited(), 5000ms);
    EXPECT_EQ(midi.open_inputs(), 0u);
    EXPECT_EQ(version.use_count(), 1) << "the closed connection still holds the version";
    EXPECT_EQ(log.texts("tessaloop"), (std::vector<std::string>{"Opening MIDI connection",
                                                                "Requesting version from synth"}));
}

TEST_F(VersionCheck, ReplyDuringTheLastPauseIsTaken) {
    during_pause = [this](std::size_t pause) {
        // The reply arrives during pause 50, so the look at 5000 ms sees it. The reply is taken
        // even though that same look also finds that the full wait has passed.
        if (pause == 50) midi.deliver(version_reply("1.7"));
    };

    EXPECT_EQ(ask()->copy().toStdString(), "1.7");
    EXPECT_EQ(pauses.size(), 50u);
}

TEST_F(VersionCheck, ReplyEndsTheWaitAtTheNextLook) {
    // Replies as soon as the request is sent, so the first look, at 0 ms, finds the reply and no
    // pause is taken.
    midi.on_send = [this](std::span<const std::uint8_t>) { midi.deliver(version_reply("1.6.1")); };

    EXPECT_EQ(ask()->copy().toStdString(), "1.6.1");
    EXPECT_TRUE(pauses.empty());
    // The USB hash from the reply is stored in reported_usb_hash, which TearDown clears.
    EXPECT_EQ(reported_usb_hash.load(), 0x9b3a02693au);
    EXPECT_EQ(midi.events().back(), "close output 0");
}

TEST_F(VersionCheck, EmptyReplyTextEndsTheWaitToo) {
    during_pause = [this](std::size_t pause) {
        // An empty text still counts as a reply. It ends the wait at the look after pause 3
        // instead of falling back to 1.0.
        if (pause == 3) midi.deliver(version_reply(""));
    };

    EXPECT_EQ(ask()->copy().toStdString(), "");
    EXPECT_EQ(pauses.size(), 3u);
}

TEST_F(VersionCheck, UnsentRequestStillWaitsItsFullTime) {
    midi.sends_fail = true;

    // A failed send does not end the check early. The check still waits the full 5000 ms and gives
    // 1.0, as it does when no reply comes.
    EXPECT_EQ(ask()->copy().toStdString(), "1.0");
    EXPECT_EQ(waited(), 5000ms);
}

} // namespace
} // namespace tessaloop
