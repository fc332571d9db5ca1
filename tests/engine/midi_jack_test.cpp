// The MIDI link with the real RtMidi facility against a JACK server of its own (dummy driver)
// and a simulated synth client named "Tamberly 6".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "drelko_core/midi_connection.h"
#include "sim/jack_server.h"
#include "sim/jack_synth.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using drelko_core::UpdateError;
using drelko_core::UsbCommand;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using Bytes = std::vector<std::uint8_t>;

// What the input callback received, for the test thread to wait on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> messages;

    drelko_core::MidiInputCallback callback() {
        return [this](std::uint64_t, std::span<const std::uint8_t> message) {
            {
                std::lock_guard lock(mutex);
                messages.emplace_back(message.begin(), message.end());
            }
            arrived.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 5s, [&] { return messages.size() >= count; });
    }
    std::vector<Bytes> taken() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

class MidiOverJack : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new sim::JackServer();
        server->make_default();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_EQ(server->error(), ""); }
    void TearDown() override {
        if (HasFailure())
            for (const auto& text : log.texts())
                std::cout << "log: " << text << "\n";
    }

    static sim::JackServer* server;
    drelko_core::platform::MidiFacility& midi = drelko_core::platform::system_midi_facility();
    test_support::LogCapture log;
};
sim::JackServer* MidiOverJack::server = nullptr;

TEST_F(MidiOverJack, OpensTheSynthsPortsNotItsOwnAndEachCommandArrivesAsItsEightBytes) {
    // Our own clients are called "Tamberly 6" too (JACK makes it "Tamberly 6-01", ...). Here the
    // ports of an earlier connection take the places that another client left free before the
    // synth's, so they are listed first: they must still not be taken for the synth's.
    auto placeholder = std::make_unique<sim::JackSynth>(server->name(), "placeholder");
    sim::JackSynth synth(server->name());
    ASSERT_EQ(synth.error(), "");
    ASSERT_EQ(synth.client_name(), "Tamberly 6");
    placeholder.reset();
    auto earlier = drelko_core::open_midi_connection({}, midi);
    ASSERT_TRUE(earlier.has_value()) << to_debug_text(earlier.error());

    auto connection = drelko_core::open_midi_connection({}, midi);
    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
    EXPECT_THAT(synth.connections(synth.input_port()),
                ElementsAre(EndsWith(":tessaloop output"), EndsWith(":tessaloop output")));
    EXPECT_THAT(synth.connections(synth.output_port()),
                ElementsAre(EndsWith(":tessaloop input"), EndsWith(":tessaloop input")));

    for (auto command :
         {UsbCommand::BootMassStorage, UsbCommand::StartBootloader, UsbCommand::StartVoice,
          UsbCommand::RestoreUsbMidi, UsbCommand::RequestVersion}) {
        auto sent = send_sysex_command(*connection, command);
        EXPECT_TRUE(sent.has_value()) << sent.error().text;
    }
    ASSERT_TRUE(synth.wait_for(5, 5s));
    EXPECT_THAT(synth.received(),
                ElementsAre(Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x00, 0xF7},
                            Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x01, 0xF7},
                            Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x02, 0xF7},
                            Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x03, 0xF7},
                            Bytes{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x04, 0xF7}));
}

TEST_F(MidiOverJack, EveryMessageFromTheSynthReachesTheCallbackWholeUntilTheConnectionCloses) {
    sim::JackSynth synth(server->name());
    ASSERT_EQ(synth.error(), "");
    Inbox inbox;
    Bytes reply{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05};
    for (int i = 0; i < 30; ++i)
        reply.push_back(static_cast<std::uint8_t>(i));
    for (char c : std::string("V1.6.1"))
        reply.push_back(static_cast<std::uint8_t>(c));
    reply.push_back(0xF7);
    const Bytes clock{0xF8};
    const Bytes active_sensing{0xFE};
    const Bytes note_on{0x90, 0x3C, 0x40};

    {
        auto connection = drelko_core::open_midi_connection(inbox.callback(), midi);
        ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
        for (const auto& message : {reply, clock, active_sensing, note_on})
            synth.send(message);
        ASSERT_TRUE(inbox.wait_for(4));
        EXPECT_THAT(inbox.taken(), ElementsAre(reply, clock, active_sensing, note_on));
    }

    EXPECT_TRUE(synth.connections(synth.output_port()).empty());
    synth.send(note_on);
    std::this_thread::sleep_for(100ms); // several process cycles
    EXPECT_EQ(inbox.taken().size(), 4u);
}

TEST_F(MidiOverJack, WithoutASynthOrWithoutAServerThereIsNoDevice) {
    EXPECT_EQ(drelko_core::open_midi_connection({}, midi).error(), UpdateError::device_not_found());

    // No sound system at all: every API fails to open, which is no error of its own, and
    // RtMidi's complaints go to the log, not to the standard error output.
    ::setenv("JACK_DEFAULT_SERVER", "tessaloop-no-such-server", 1);
    log.clear();
    ::testing::internal::CaptureStderr();
    auto connection = drelko_core::open_midi_connection({}, midi);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    server->make_default();

    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), UpdateError::device_not_found());
    EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("MidiInJack")));
    EXPECT_THAT(log.texts("drelko_core::platform::midi_ports"),
                ::testing::Contains(::testing::HasSubstr("JACK server not running")));
}

} // namespace
