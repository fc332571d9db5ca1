// The MIDI link with the system's MIDI facility against a JACK server of its own (dummy driver)
// and a simulated synth client named "Tamberly 6".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include <jack/jack.h>

#include "drelko_core/midi_connection.h"
#include "sim/jack_server.h"
#include "midi_jack_support.h"
#include "sim/jack_synth.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using drelko_core::UpdateError;
using drelko_core::UsbCommand;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using midi_jack_support::Bytes;
using midi_jack_support::connections;
using midi_jack_support::Inbox;

// The clients that join and leave a server, as the server announces them to a client of its own.
class ClientWatcher {
  public:
    explicit ClientWatcher(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("watcher",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client_ == nullptr ||
            jack_set_client_registration_callback(client_, &ClientWatcher::announced, this) != 0 ||
            jack_activate(client_) != 0)
            error_ = "cannot start the watching client";
    }
    ~ClientWatcher() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    const std::string& error() const { return error_; }
    // What was announced, "+name" for a client that joined and "-name" for one that left, once
    // `left` clients have left (or after 5 s).
    std::vector<std::string> once_left(std::size_t left) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return left_ >= left; });
        return events_;
    }

  private:
    static void announced(const char* name, int joined, void* self) {
        auto* watcher = static_cast<ClientWatcher*>(self);
        {
            std::lock_guard lock(watcher->mutex_);
            watcher->events_.push_back((joined != 0 ? "+" : "-") + std::string(name));
            if (joined == 0) ++watcher->left_;
        }
        watcher->changed_.notify_all();
    }

    jack_client_t* client_ = nullptr;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::size_t left_ = 0;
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
                ElementsAre(HasSubstr(":tessaloop output"), HasSubstr(":tessaloop output")));
    EXPECT_THAT(connections(synth, synth.output_port(), 2),
                ElementsAre(HasSubstr(":tessaloop input"), HasSubstr(":tessaloop input")));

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

TEST_F(MidiOverJack, ASysExMessageInSeveralEventsArrivesWholeAndNoFragmentOfOneIsDelivered) {
    // The synth sends each case as several JACK events, then a marker that shows when the
    // case's messages are through. Every case leaves no SysEx message pending.
    struct Case {
        const char* what;
        std::vector<Bytes> parts;
        std::vector<Bytes> delivered;
        const char* warning; // what the log says, "" for nothing
    };
    const Bytes sysex{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05, 0xF7};
    const Bytes note_on{0x90, 0x3C, 0x40};
    const Case cases[] = {
        {"in two parts", {{0xF0, 0x00, 0x21, 0x3F}, {0x7E, 0x03, 0x05, 0xF7}}, {sysex}, ""},
        {"in three parts", {{0xF0, 0x00, 0x21}, {0x3F, 0x7E, 0x03}, {0x05, 0xF7}}, {sysex}, ""},
        {"a clock byte between the parts",
         {{0xF0, 0x00, 0x21, 0x3F}, {0xF8}, {0x7E, 0x03, 0x05, 0xF7}},
         {{0xF8}, sysex},
         ""},
        {"cut off by a status byte", {{0xF0, 0x00, 0x21, 0x3F}, note_on}, {note_on}, "cut off"},
        {"its tail after the cut",
         {{0xF0, 0x00, 0x21}, note_on, {0x3F, 0x7E, 0x03, 0x05, 0xF7}},
         {note_on},
         "belong to no message"},
        {"cut off by a new SysEx message",
         {{0xF0, 0x00, 0x21, 0x3F, 0x7E}, {0xF0, 0x00, 0x21}, {0x3F, 0x7E, 0x03, 0x05, 0xF7}},
         {sysex},
         "cut off"},
    };
    const Bytes marker{0xB0, 0x7B, 0x00};

    sim::JackSynth synth(server->name());
    ASSERT_EQ(synth.error(), "");
    Inbox inbox;
    auto connection = drelko_core::open_midi_connection(inbox.callback(), midi);
    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
    std::size_t before = inbox.wait_until_connected(synth);
    ASSERT_NE(before, 0u) << "nothing from the synth arrived";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        synth.send_parts(c.parts);
        synth.send(marker);
        ASSERT_TRUE(inbox.wait_for(before + c.delivered.size() + 1));
        const auto taken = inbox.taken();
        std::vector<Bytes> expected = c.delivered;
        expected.push_back(marker);
        EXPECT_EQ(std::vector(taken.begin() + static_cast<std::ptrdiff_t>(before), taken.end()),
                  expected);
        before = taken.size();
        const auto warnings = log.texts("drelko_core::platform::midi_ports");
        if (*c.warning != '\0')
            EXPECT_THAT(warnings, ::testing::Contains(HasSubstr(c.warning)));
        else
            EXPECT_THAT(warnings, ::testing::Each(::testing::Not(HasSubstr("MIDI input"))));
    }
}

TEST_F(MidiOverJack, ConnectionsComeAndGoWhileTheSynthKeepsSendingAndLeaveNothingBehind) {
    // Each round opens a connection while messages keep arriving, carries a command to the
    // synth and closes it again: no message reaches a callback after its connection closed, and
    // no port of ours stays in the server's graph.
    sim::JackSynth synth(server->name());
    ASSERT_EQ(synth.error(), "");
    {
        // Stopped and joined however the rounds end, a failed assertion included.
        midi_jack_support::KeepSending sender(synth);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            Inbox inbox;
            {
                auto connection = drelko_core::open_midi_connection(inbox.callback(), midi);
                ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
                if (round % 2 == 0) {
                    ASSERT_NE(inbox.wait_until_connected(synth), 0u);
                }
                auto sent = send_sysex_command(*connection, UsbCommand::RestoreUsbMidi);
                EXPECT_TRUE(sent.has_value()) << sent.error().text;
                ASSERT_TRUE(synth.wait_for(static_cast<std::size_t>(round) + 1, 5s));
            }
            const std::size_t at_close = inbox.taken().size();
            std::this_thread::sleep_for(round % 5 == 0 ? 100ms : 0ms);
            EXPECT_EQ(inbox.taken().size(), at_close);
        }
    }
    EXPECT_THAT(synth.all_ports(), ::testing::Each(::testing::Not(HasSubstr("tessaloop"))));
}

TEST_F(MidiOverJack, ASendAfterTheServerShutDownFailsSayingSo) {
    sim::JackServer own;
    ASSERT_EQ(own.error(), "") << own.output();
    own.make_default();
    struct RestoreTheSuitesServer {
        ~RestoreTheSuitesServer() { server->make_default(); }
    } restore;
    sim::JackSynth synth(own.name());
    ASSERT_EQ(synth.error(), "");
    auto connection = drelko_core::open_midi_connection({}, midi);
    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());

    own.stop();
    auto sent = send_sysex_command(*connection, UsbCommand::RestoreUsbMidi);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text, "the JACK server has shut down");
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

TEST_F(MidiOverJack, AConnectionIsOneClientUnderTheConnectionNameThatListedThePortsItself) {
    // A JACK client costs an open, an activation and a close: the input lists the ports through
    // the client that then carries it, the output lists through that running client and adds its
    // port to it, and no other client joins the server.
    sim::JackSynth synth(server->name());
    ASSERT_EQ(synth.error(), "");
    ClientWatcher watcher(server->name());
    ASSERT_EQ(watcher.error(), "");
    {
        auto connection = drelko_core::open_midi_connection({}, midi);
        ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
        const auto output = connections(synth, synth.input_port(), 1);
        const auto input = connections(synth, synth.output_port(), 1);
        ASSERT_THAT(output, ElementsAre(::testing::MatchesRegex("Tamberly 6-[0-9]+:tessaloop output")));
        ASSERT_THAT(input, ElementsAre(::testing::MatchesRegex("Tamberly 6-[0-9]+:tessaloop input")));
        EXPECT_EQ(output[0].substr(0, output[0].find(':')), input[0].substr(0, input[0].find(':')));
    }
    EXPECT_THAT(watcher.once_left(1),
                ElementsAre(::testing::MatchesRegex("\\+Tamberly 6-[0-9]+"),
                            ::testing::MatchesRegex("-Tamberly 6-[0-9]+")));
}

} // namespace
