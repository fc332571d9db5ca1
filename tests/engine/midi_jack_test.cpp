// The MIDI link with the real RtMidi facility against a JACK server of its own (dummy driver)
// and a simulated synth client named "Tamberly 6".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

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
    // Lets the synth send a probe (an active-sensing byte) until one arrives, then waits for
    // the probes still under way; returns how many messages arrived (0: none within 5 s).
    std::size_t wait_until_connected(sim::JackSynth& synth) {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (taken().empty() && std::chrono::steady_clock::now() < give_up) {
            synth.send({0xFE});
            std::this_thread::sleep_for(20ms);
        }
        while (synth.unsent() != 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms); // the cycle of the last probe
        return taken().size();
    }
    std::vector<Bytes> taken() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// The ports connected to one of the synth's, once the server's graph shows `count` of them
// (connections reach the other clients with the next process cycles).
std::vector<std::string> connections(const sim::JackSynth& synth, const std::string& port,
                                     std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    auto now = synth.connections(port);
    while (now.size() != count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
        now = synth.connections(port);
    }
    return now;
}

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
        if (!HasFailure()) return;
        for (const auto& text : log.texts())
            std::cout << "log: " << text << "\n";
        std::cout << "jackd:\n" << server->output() << "\n";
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
    EXPECT_THAT(connections(synth, synth.input_port(), 2),
                ElementsAre(EndsWith(":tessaloop output"), EndsWith(":tessaloop output")));
    EXPECT_THAT(connections(synth, synth.output_port(), 2),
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

    std::size_t before = 0;
    {
        auto connection = drelko_core::open_midi_connection(inbox.callback(), midi);
        ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
        // JACK drops what leaves a port until a new connection takes effect, which can be a
        // while after the server shows it.
        before = inbox.wait_until_connected(synth);
        ASSERT_NE(before, 0u) << "nothing from the synth arrived";
        for (const auto& message : {reply, clock, active_sensing, note_on})
            synth.send(message);
        ASSERT_TRUE(inbox.wait_for(before + 4));
        const auto taken = inbox.taken();
        EXPECT_THAT(std::vector(taken.begin() + static_cast<std::ptrdiff_t>(before), taken.end()),
                    ElementsAre(reply, clock, active_sensing, note_on));
    }

    EXPECT_TRUE(connections(synth, synth.output_port(), 0).empty());
    synth.send(note_on);
    std::this_thread::sleep_for(100ms); // several process cycles
    EXPECT_EQ(inbox.taken().size(), before + 4);
}

TEST_F(MidiOverJack, WithoutASynthOrWithoutAServerThereIsNoDevice) {
    EXPECT_EQ(drelko_core::open_midi_connection({}, midi).error(), UpdateError::device_not_found());

    // No sound system at all: every API fails to open, which is no error of its own, and
    // RtMidi's complaints, and those of ALSA and JACK below it, go to the log, not to the
    // standard error output.
    ::setenv("JACK_DEFAULT_SERVER", "tessaloop-no-such-server", 1);
    log.clear();
    ::testing::internal::CaptureStderr();
    auto connection = drelko_core::open_midi_connection({}, midi);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    server->make_default();

    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), UpdateError::device_not_found());
    EXPECT_EQ(printed, "");
    EXPECT_THAT(log.texts("drelko_core::platform::midi_ports"),
                ::testing::Contains(::testing::HasSubstr("JACK server not running")));
}

} // namespace
