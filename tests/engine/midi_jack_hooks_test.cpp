// The MIDI link on a JACK server, watched from below by a preloaded library
// (jack_client_hooks.cpp):
// - when the process thread of a client of ours starts after JACK has given up waiting for it,
//   the facility must neither free that client under its thread nor be left without MIDI for
//   the rest of the run;
// - no process callback, ours or the test synth's, takes a lock or allocates memory: closing a
//   client cancels its process thread wherever the callback is;
// - a send returns only once its message has been delivered: a process cycle of ours has taken
//   it, and the next one has begun (the USB board procedure closes the connection right after
//   its last command).
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drelko_core/midi_connection.h"
#include "midi_jack_support.h"
#include "sim/jack_server.h"
#include "sim/jack_synth.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using drelko_core::UpdateError;
using drelko_core::UsbCommand;
using midi_jack_support::Bytes;
using midi_jack_support::Inbox;
using midi_jack_support::eventually;

template <class F> F hook(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

const Bytes version_request{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x04, 0xF7};
const Bytes version_reply{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05, 0x01, 0xF7};

TEST(MidiOverJackWatched, AClientThatDidNotStartFailsItsOpenAndTheNextOpenWorksBothWays) {
    auto* arm = hook<void (*)()>("jack_hooks_delay_next_thread");
    auto* late_thread_started = hook<bool (*)()>("jack_hooks_late_thread_started");
    ASSERT_NE(arm, nullptr) << "run with LD_PRELOAD=<jack_client_hooks module>";
    ASSERT_NE(late_thread_started, nullptr);
    sim::JackServer server;
    ASSERT_EQ(server.error(), "");
    server.make_default();
    sim::JackSynth synth(server.name());
    ASSERT_EQ(synth.error(), "");
    synth.set_on_message([&](std::span<const std::uint8_t> message) {
        if (message.size() == 8 && message[6] == 0x04) synth.send(version_reply);
    });
    test_support::LogCapture log;
    auto& midi = drelko_core::platform::system_midi_facility();

    arm();
    Inbox first_inbox;
    auto first = drelko_core::open_midi_connection(first_inbox.callback(), midi);
    // The late thread starts on the client that did not activate; the next open and its
    // exchange run beside it.
    ASSERT_TRUE(eventually(late_thread_started)) << "the delayed thread never started";

    Inbox inbox;
    auto connection = drelko_core::open_midi_connection(inbox.callback(), midi);
    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
    auto sent = send_sysex_command(*connection, UsbCommand::RequestVersion);
    ASSERT_TRUE(sent.has_value()) << sent.error().text;
    ASSERT_TRUE(synth.wait_for(1, 5s));
    EXPECT_EQ(synth.received().front(), version_request);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.taken().front(), version_reply);

    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), UpdateError::connection_error());
    EXPECT_THAT(log.texts("drelko_core::midi_connection"),
                ::testing::Contains(::testing::HasSubstr("did not start")));
    EXPECT_TRUE(first_inbox.taken().empty());
}

TEST(MidiOverJackWatched, ASendReturnsOnlyOnceACycleHasTakenItsMessageAndTheNextHasBegun) {
    auto* hold = hook<void (*)(std::size_t)>("jack_hooks_hold_next_event");
    auto* holds_begun = hook<unsigned (*)()>("jack_hooks_holds_begun");
    auto* release = hook<void (*)()>("jack_hooks_release");
    auto* release_and_hold_next_cycle = hook<void (*)()>("jack_hooks_release_and_hold_next_cycle");
    ASSERT_NE(hold, nullptr) << "run with LD_PRELOAD=<jack_client_hooks module>";
    sim::JackServer server;
    ASSERT_EQ(server.error(), "");
    server.make_default();
    sim::JackSynth synth(server.name());
    ASSERT_EQ(synth.error(), "");
    auto& midi = drelko_core::platform::system_midi_facility();
    auto connection = drelko_core::open_midi_connection({}, midi);
    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());

    // Our output's next cycle stops where it would take the command.
    const auto& command = drelko_core::USB_COMMAND_MESSAGES[0];
    hold(command.size());
    std::atomic<bool> returned{false};
    std::expected<void, drelko_core::platform::MidiError> sent;
    std::thread sender([&] {
        sent = send_sysex_command(*connection, UsbCommand::BootMassStorage);
        returned.store(true);
    });
    struct ReleaseAndJoin {
        void (*release)();
        std::thread& sender;
        ~ReleaseAndJoin() {
            release();
            sender.join();
        }
    } release_and_join{release, sender};

    const auto held = [&, before = holds_begun()](unsigned holds) {
        return eventually([&] { return holds_begun() - before >= holds; });
    };
    ASSERT_TRUE(held(1)) << "no process cycle came to take the command";
    EXPECT_FALSE(returned.load()) << "the send returned before a process cycle took its message";
    // Whatever reads our port may run before us in a cycle: the message is delivered only once
    // our next cycle begins.
    release_and_hold_next_cycle();
    ASSERT_TRUE(held(2)) << "no next cycle came";
    EXPECT_FALSE(returned.load()) << "the send returned before the next cycle began";

    release();
    ASSERT_TRUE(synth.wait_for(1, 5s));
    EXPECT_EQ(synth.received().front(), Bytes(command.begin(), command.end()));
    ASSERT_TRUE(eventually([&] { return returned.load(); }));
    EXPECT_TRUE(sent.has_value()) << sent.error().text;
}

TEST(MidiOverJackWatched, NoProcessCallbackTakesALockOrAllocatesWhileMessagesFlowBothWays) {
    auto* counts = hook<void (*)(unsigned long*, unsigned long*, unsigned long*)>(
        "jack_hooks_counts");
    ASSERT_NE(counts, nullptr) << "run with LD_PRELOAD=<jack_client_hooks module>";
    sim::JackServer server;
    ASSERT_EQ(server.error(), "");
    server.make_default();
    sim::JackSynth synth(server.name());
    ASSERT_EQ(synth.error(), "");
    Bytes long_reply{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05};
    long_reply.resize(3000, 0x55); // more than one event's worth on the way in
    long_reply.push_back(0xF7);
    synth.set_on_message([&](std::span<const std::uint8_t> message) {
        if (message.size() == 8 && message[6] == 0x04) {
            synth.send(version_reply);
            synth.send(long_reply);
        }
    });
    auto& midi = drelko_core::platform::system_midi_facility();

    for (std::size_t round = 1; round <= 3; ++round) {
        Inbox inbox;
        auto connection = drelko_core::open_midi_connection(inbox.callback(), midi);
        ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
        auto sent = send_sysex_command(*connection, UsbCommand::RequestVersion);
        ASSERT_TRUE(sent.has_value()) << sent.error().text;
        ASSERT_TRUE(synth.wait_for(round, 5s));
        ASSERT_TRUE(inbox.wait_for(2));
        EXPECT_EQ(inbox.taken()[1], long_reply);
    }

    unsigned long callbacks = 0, locks = 0, memory = 0;
    counts(&callbacks, &locks, &memory);
    EXPECT_GT(callbacks, 0u) << "no process callback was watched";
    EXPECT_EQ(locks, 0u) << "locks taken inside process callbacks";
    EXPECT_EQ(memory, 0u) << "allocations or releases inside process callbacks";
}

} // namespace
