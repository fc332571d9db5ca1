/*
 * Tests open_midi_connection and send_sysex_command against FakeMidiFacility, which records each
 * port open, failed open and close as an event string and keeps every sent message. The cases
 * cover which port names count as the synth's, the order in which the input and output are opened
 * and closed, every failure path, a message that arrives while the connection is still opening,
 * and the bytes of each command. The fixture's open() hands over a watched callback so a test can
 * tell when the connection has released it, and LogCapture collects the trace records to compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drelko_core/midi_connection.h"
#include "sim/fake_midi.h"
#include "support/log_capture.h"

namespace {

using drelko_core::UpdateError;
using drelko_core::UsbCommand;
using sim::FakeMidiFacility;
using test_support::LogRecord;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Builds an expected trace record under the midi_connection logger, in the form LogCapture
// returns, so whole record lists can be compared with ElementsAre or ==.
LogRecord trace(std::string text) {
    return {spdlog::level::trace, "drelko_core::midi_connection", std::move(text)};
}

// A callback that does nothing but tell when it has been released: `alive` expires with it.
struct WatchedCallback {
    drelko_core::MidiInputCallback callback;
    std::weak_ptr<void> alive;
};
// The shared token lives only in the lambda's capture, so `alive` expires exactly when the last
// copy of the callback is destroyed, wherever the connection keeps it.
WatchedCallback watched_callback() {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<void> alive = token;
    return {[token = std::move(token)](std::uint64_t, std::span<const std::uint8_t>) {}, alive};
}

class OpenMidiConnection : public ::testing::Test {
  protected:
    FakeMidiFacility midi;
    test_support::LogCapture log;
    std::weak_ptr<void> callback_alive;

    // The weak pointer is taken before the callback is moved into the connection, so the test can
    // still watch it afterwards.
    drelko_core::Result<drelko_core::MidiConnection> open() {
        auto watched = watched_callback();
        callback_alive = watched.alive;
        return drelko_core::open_midi_connection(std::move(watched.callback), midi);
    }
};

TEST_F(OpenMidiConnection, MatchesNamesThatBeginWithTheSynthsNameExactly) {
    struct Case {
        std::optional<std::string> name;
        bool matches;
    };
    // A name matches only if it begins with "Tamberly 6" in that exact case: "Tamberly " lacks the
    // 6, "USB Tamberly 6" has it later, and an unreadable (nullopt) name never matches.
    for (const Case& c :
         {Case{"Tamberly 6", true}, Case{"Tamberly 6 MIDI 1", true},
          Case{"Tamberly 6:midi_out", true}, Case{"Tamberly", false}, Case{"Tamberly ", false},
          Case{"tamberly 6", false}, Case{"TAMBERLY 6 MIDI 1", false},
          Case{"USB Tamberly 6", false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.name.value_or("<unreadable>"));
        FakeMidiFacility facility;
        // Both sides carry the same name, so a match opens both ports, and an empty event list on
        // a mismatch shows that not even the input was opened.
        facility.inputs = {{c.name}};
        facility.outputs = {{c.name}};
        auto connection = drelko_core::open_midi_connection({}, facility);
        if (c.matches) {
            EXPECT_TRUE(connection.has_value());
        } else {
            ASSERT_FALSE(connection.has_value());
            EXPECT_EQ(connection.error(), UpdateError::device_not_found());
            EXPECT_TRUE(facility.events().empty());
        }
    }
}

TEST_F(OpenMidiConnection, OpensTheFirstMatchingInputThenOutputAndClosesThemInThatOrder) {
    // The first matching input is index 2 (0 is unreadable, 1 differs in case) and the first
    // matching output is index 1, so the expected events name "input 2" and "output 1" and skip
    // the later matches.
    midi.inputs = {{std::nullopt}, {"tamberly 6"}, {"Tamberly 6 MIDI 1"}, {"Tamberly 6 MIDI 2"}};
    midi.outputs = {{"Midi Through"}, {"Tamberly 6 MIDI 1"}, {"Tamberly 6 MIDI 2"}};

    {
        auto connection = open();
        ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
        EXPECT_THAT(log.records(),
                    ElementsAre(trace("Opening MIDI input"), trace("Opening MIDI output")));
        EXPECT_FALSE(callback_alive.expired());
    }
    EXPECT_THAT(midi.events(),
                ElementsAre("open input 2 as Tamberly 6", "open output 1 as Tamberly 6",
                            "close input 2", "close output 1"));
    EXPECT_TRUE(callback_alive.expired());
}

TEST_F(OpenMidiConnection, FailsAndReleasesTheCallbackWhenAPortIsMissingOrDoesNotOpen) {
    struct Case {
        const char* what;
        std::vector<FakeMidiFacility::Port> inputs, outputs;
        UpdateError error;
        std::vector<std::string> events;
        std::vector<LogRecord> records;
    };
    // A Port whose second field is true fails to open, as the "failed input 0" and "failed output
    // 0" events show; each case checks that a port already opened is closed again and that the
    // second match is never tried.
    const std::vector<Case> cases = {
        {"no input port is the synth's",
         {{"Midi Through"}},
         {{"Tamberly 6"}},
         UpdateError::device_not_found(),
         {},
         {trace("Opening MIDI input")}},
        {"no output port is the synth's: the input is opened and closed again",
         {{"Tamberly 6"}},
         {{"Tamberly"}},
         UpdateError::device_not_found(),
         {"open input 0 as Tamberly 6", "close input 0"},
         {trace("Opening MIDI input"), trace("Opening MIDI output")}},
        {"the input does not open: a second matching port is never tried",
         {{"Tamberly 6 MIDI 1", true}, {"Tamberly 6 MIDI 2"}},
         {{"Tamberly 6"}},
         UpdateError::connection_error(),
         {"failed input 0"},
         {trace("Opening MIDI input"), trace("failed to open input port")}},
        {"the output does not open: the input is closed, a second port never tried",
         {{"Tamberly 6"}},
         {{"Tamberly 6 MIDI 1", true}, {"Tamberly 6 MIDI 2"}},
         UpdateError::connection_error(),
         {"open input 0 as Tamberly 6", "failed output 0", "close input 0"},
         {trace("Opening MIDI input"), trace("Opening MIDI output"),
          trace("failed to open output port")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMidiFacility facility;
        facility.inputs = c.inputs;
        facility.outputs = c.outputs;
        auto watched = watched_callback();
        // Cleared per case, so each case's records are compared on their own.
        log.clear();

        auto connection = drelko_core::open_midi_connection(std::move(watched.callback), facility);

        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error(), c.error);
        EXPECT_EQ(facility.events(), c.events);
        EXPECT_EQ(log.records(), c.records);
        // Every failure path must drop the callback, not only the ones that opened nothing.
        EXPECT_TRUE(watched.alive.expired()) << "the callback was not released";
    }
}

// Delivers a message from the synth just before the output ports are listed.
class TalkativeSynth : public FakeMidiFacility {
  public:
    // Delivers a reply stamped 1234 while the outputs are being listed, after the input is open
    // but before the output is, so the callback must already be in place when the input opens.
    std::vector<std::optional<std::string>> output_port_names(std::string_view client_name) override {
        const Bytes reply{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05, 0xF7};
        deliver(reply, 1234);
        return FakeMidiFacility::output_port_names(client_name);
    }
};

TEST_F(OpenMidiConnection, AMessageArrivingBeforeTheOutputIsOpenReachesTheCallback) {
    TalkativeSynth synth;
    synth.inputs = {{"Tamberly 6"}};
    synth.outputs = {{"Tamberly 6"}};
    std::vector<std::pair<std::uint64_t, Bytes>> seen;

    auto connection = drelko_core::open_midi_connection(
        [&](std::uint64_t stamp, std::span<const std::uint8_t> message) {
            seen.emplace_back(stamp, Bytes(message.begin(), message.end()));
        },
        synth);

    ASSERT_TRUE(connection.has_value());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 1234u);
    EXPECT_EQ(seen[0].second, (Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05, 0xF7}));
}

TEST_F(OpenMidiConnection, EachCommandGoesOutAsItsEightBytesAndASendErrorIsReturned) {
    midi.inputs = {{"Tamberly 6"}};
    midi.outputs = {{"Tamberly 6"}};
    auto connection = drelko_core::open_midi_connection({}, midi);
    ASSERT_TRUE(connection.has_value());

    for (auto command :
         {UsbCommand::BootMassStorage, UsbCommand::StartBootloader, UsbCommand::StartVoice,
          UsbCommand::RestoreUsbMidi, UsbCommand::RequestVersion}) {
        EXPECT_TRUE(send_sysex_command(*connection, command).has_value());
    }
    // The five commands go out in the order sent and differ only in byte 6, which runs from 0x00
    // to 0x04 in the order of the list.
    EXPECT_THAT(midi.sent(), ElementsAre(Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x00, 0xF7},
                                         Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x01, 0xF7},
                                         Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x02, 0xF7},
                                         Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x03, 0xF7},
                                         Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x04, 0xF7}));

    log.clear();
    // From here each send fails: the error's text is passed through, the sent count stays at 5,
    // and nothing is logged.
    midi.sends_fail = true;
    auto failed = send_sysex_command(*connection, UsbCommand::RestoreUsbMidi);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "send failed");
    EXPECT_EQ(midi.sent().size(), 5u); // not retried
    EXPECT_TRUE(log.records().empty());
}

} // namespace
