/*
 * Tests two things against scripted fakes. First, how connect_serial picks, opens and drains the
 * synth's port. Second, how the deadline-bound read, write and clear_input helpers drive a port.
 * ConnectSerial gives each test a ScriptedSerialFacility plus a LogCapture that collects the
 * module's log records. Deadlines wraps a PortScript in a SerialConnection. The script is shared
 * with the test, which queues reads, injects failures and inspects the recorded port calls after
 * the helpers have run. The checks cover the chosen port, its settings, the UpdateError returned,
 * the log lines, and how each deadline bounds the number of port calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drelko_core/serial_connection.h"
#include "sim/scripted_port.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using drelko_core::PortError;
using drelko_core::SYNTH_USB_PID;
using drelko_core::SYNTH_USB_VID;
using drelko_core::UpdateError;
using sim::PortOp;
using spdlog::level::level_enum;
using test_support::LogRecord;
using Bytes = std::vector<std::uint8_t>;

// The log records asserted here must carry this module name.
const std::string MODULE = "drelko_core::serial_connection";

// Builds an expected log record for this module.
LogRecord record(level_enum level, std::string text) {
    return {level, MODULE, std::move(text)};
}

class ConnectSerial : public ::testing::Test {
  protected:
    sim::ScriptedSerialFacility ports;
    test_support::LogCapture log;
};

TEST_F(ConnectSerial, OpensTheFirstPortWithTheSynthsIdsAndDrainsIt) {
    // Only ports with both the synth's vendor and product ids match. ttyS0 has no USB ids, ACM0
    // has the wrong product id, and ACM1 has the wrong vendor id. ACM3 also matches, but only the
    // first match, ACM2, is opened.
    ports.ports = {
        {"/dev/ttyS0", false, 0, 0, std::nullopt},
        sim::usb_port("/dev/ttyACM0", SYNTH_USB_VID, 0x0003),
        sim::usb_port("/dev/ttyACM1", 0x1234, SYNTH_USB_PID),
        sim::usb_port("/dev/ttyACM2", SYNTH_USB_VID, SYNTH_USB_PID, "E6614C311B4A"),
        sim::usb_port("/dev/ttyACM3", SYNTH_USB_VID, SYNTH_USB_PID, "second"),
    };
    // These leftover bytes must be drained during the connect. Afterwards nothing is pending and
    // read_buffer is empty.
    ports.script->queue_read({0x31, 0x31, 0x79}); // left over from an earlier run

    auto connection = drelko_core::connect_serial(ports);

    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());
    EXPECT_EQ(ports.opened(), std::vector<std::string>{"/dev/ttyACM2"});
    EXPECT_EQ(connection->usb_serial_number, "E6614C311B4A");
    EXPECT_TRUE(connection->read_buffer.empty());
    EXPECT_EQ(ports.script->pending_reads(), 0u);
    EXPECT_EQ(ports.script->calls_of(PortOp::Purge), 2u); // connect_serial, then clear_input
    EXPECT_EQ(ports.script->open_ports(), 1);

    const auto settings = ports.last_settings();
    ASSERT_TRUE(settings.has_value());
    // Each line setting is checked against the values connect_serial requests, including a baud
    // rate of 0 and a one-second time-out.
    EXPECT_EQ(settings->baud_rate, 0u);
    EXPECT_EQ(settings->data_bits, 8);
    EXPECT_FALSE(settings->parity);
    EXPECT_EQ(settings->stop_bits, 1);
    EXPECT_FALSE(settings->flow_control);
    EXPECT_TRUE(settings->raise_dtr);
    EXPECT_EQ(settings->timeout, 1000ms);

    EXPECT_THAT(
        log.records(),
        ::testing::ElementsAre(record(level_enum::info, "Found Tamberly 6 at port /dev/ttyACM2"),
                               record(level_enum::debug, "Clearing serial port")));

    // Replacing the held connection with an error destroys it. The open-port count dropping to 0
    // shows the port was closed.
    connection = std::unexpected(UpdateError::timeout()); // releasing it closes the port
    EXPECT_EQ(ports.script->open_ports(), 0);
}

TEST_F(ConnectSerial, AFailedOpenDoesNotTryTheNextMatchingPort) {
    ports.ports = {sim::usb_port("/dev/ttyACM0", SYNTH_USB_VID, SYNTH_USB_PID),
                   sim::usb_port("/dev/ttyACM1", SYNTH_USB_VID, SYNTH_USB_PID)};
    // The first matching port fails to open. The result is connection_error, and ACM1 is never
    // tried.
    ports.failing_ports = {"/dev/ttyACM0"};

    auto connection = drelko_core::connect_serial(ports);

    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), UpdateError::connection_error());
    EXPECT_EQ(ports.opened(), std::vector<std::string>{"/dev/ttyACM0"});
    EXPECT_THAT(log.records(),
                ::testing::ElementsAre(
                    record(level_enum::info, "Found Tamberly 6 at port /dev/ttyACM0"),
                    record(level_enum::err, "Couldn't connect to serial port: os error 2, kind "
                                            "NotFound: No such file or directory")));
}

TEST_F(ConnectSerial, EveryOtherFailureIsAConnectionError) {
    struct Case {
        const char* what;
        std::function<void(sim::ScriptedSerialFacility&)> arrange;
        std::vector<LogRecord> records;
    };
    const auto synth = sim::usb_port("/dev/ttyACM0", SYNTH_USB_VID, SYNTH_USB_PID);
    // Each case uses a fresh facility, and the log is cleared first, so only that run's records
    // count. In every case the result is connection_error and no port is left open.
    const std::vector<Case> cases = {
        {"the port list cannot be obtained",
         [&](auto& f) {
             f.ports = {synth};
             f.list_error = sim::port_error(PortError::Kind::Other, 0, "udev gone");
         },
         {}},
        {"no port has the synth's ids",
         [](auto& f) { f.ports = {sim::usb_port("/dev/ttyUSB0", 0x0403, 0x6001)}; },
         {record(level_enum::err, "Tamberly 6 not found!")}},
        {"the purge fails",
         [&](auto& f) {
             f.ports = {synth};
             f.script->fail_next(PortOp::Purge, 1, sim::port_error(PortError::Kind::Other));
         },
         {record(level_enum::info, "Found Tamberly 6 at port /dev/ttyACM0"),
          record(level_enum::debug, "Clearing serial port")}},
        {"the purge in clear_input fails",
         [&](auto& f) {
             f.ports = {synth};
             f.script->fail_next(PortOp::Purge, 1, sim::port_error(PortError::Kind::Other), 1);
         },
         {record(level_enum::info, "Found Tamberly 6 at port /dev/ttyACM0"),
          record(level_enum::debug, "Clearing serial port")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::ScriptedSerialFacility facility;
        c.arrange(facility);
        log.clear();

        auto connection = drelko_core::connect_serial(facility);

        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error(), UpdateError::connection_error());
        EXPECT_EQ(log.records(), c.records);
        EXPECT_EQ(facility.script->open_ports(), 0);
    }
}

// A connection on a scripted port whose time-outs take `port_timeout`.
class Deadlines : public ::testing::Test {
  protected:
    // The test and the connection share one script, so the reads the test queues are the ones the
    // connection sees.
    std::shared_ptr<sim::PortScript> script = std::make_shared<sim::PortScript>();
    drelko_core::SerialConnection connection = sim::scripted_connection(script);
};

// A zero deadline fails at once. The port records no call even though data is waiting.
TEST_F(Deadlines, AZeroTimeoutFailsBeforeAnyIo) {
    script->queue_read({1, 2});
    Bytes buffer(2);
    const Bytes bytes{1, 2};

    EXPECT_EQ(read_exact_deadline(connection, buffer, 0s).error(), UpdateError::timeout());
    EXPECT_EQ(write_all_deadline(connection, bytes, 0s).error(), UpdateError::timeout());
    EXPECT_TRUE(script->calls().empty());
}

TEST_F(Deadlines, APortThatOnlyTimesOutGivesTimeoutAndStartsNoCallAfterTheDeadline) {
    const auto port_timeout = 15ms;
    // With a port time-out and a write chunk of 0, the test expects both reads and writes to end
    // only in Timeout.
    script->set_port_timeout(port_timeout);
    script->set_write_chunk(0);
    const auto deadline = 60ms;
    for (PortOp op : {PortOp::Read, PortOp::Write}) {
        SCOPED_TRACE(op == PortOp::Read ? "read" : "write");
        const std::size_t calls_before = script->calls().size();
        Bytes buffer(4);
        const auto start = std::chrono::steady_clock::now();

        auto result = op == PortOp::Read ? read_exact_deadline(connection, buffer, deadline)
                                         : write_all_deadline(connection, buffer, deadline);

        const auto end = std::chrono::steady_clock::now();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), UpdateError::timeout());
        EXPECT_GE(end - start, deadline);
        const auto calls = script->calls();
        ASSERT_GT(calls.size(), calls_before);
        for (std::size_t i = calls_before; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].op, op);
        // Each call lasts at least the port's time-out, so at most deadline / time-out calls
        // start before the deadline: one more started after it. (The calls are counted, not
        // timed: a pause between a call's check of the deadline and its start makes its time
        // look late, but never adds a call.)
        EXPECT_LE(calls.size() - calls_before, static_cast<std::size_t>(deadline / port_timeout))
            << "a port call started after the deadline";
    }
}

// The data arrives 50 ms into the call, well past the 10 ms deadline. The call started before the
// deadline, so its result still counts.
TEST_F(Deadlines, ATransferThatCompletesInTheCallStraddlingTheDeadlineSucceeds) {
    script->queue_read({7, 8, 9}, 50ms);
    Bytes buffer(3);
    ASSERT_TRUE(read_exact_deadline(connection, buffer, 10ms).has_value());
    EXPECT_EQ(buffer, (Bytes{7, 8, 9}));

    script->set_on_write([](auto) { std::this_thread::sleep_for(50ms); });
    const Bytes bytes{1, 2, 3};
    ASSERT_TRUE(write_all_deadline(connection, bytes, 10ms).has_value());
    EXPECT_EQ(script->written(), bytes);
}

// The reads go as follows: 2 bytes, an empty read, a TimedOut error, then 3 of the 4 queued bytes.
// The empty read and the time-out are not failures while time remains. 2 + 3 fills the 5-byte
// buffer.
TEST_F(Deadlines, ChunksAndTimeOutsAddUpToTheWholeTransfer) {
    script->queue_read({1, 2});
    script->queue_read({});
    script->queue_read_error(sim::port_error(PortError::Kind::TimedOut));
    script->queue_read({3, 4, 5, 6}); // one byte more than asked for stays queued
    Bytes buffer(5);
    ASSERT_TRUE(read_exact_deadline(connection, buffer, 1s).has_value());
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(script->pending_reads(), 1u);

    // Each call is one port write while the port takes everything; a slow port takes chunks.
    const Bytes field{0x31, 0xCE};
    ASSERT_TRUE(write_all_deadline(connection, field, 1s).has_value());
    script->set_write_chunk(2);
    const Bytes block{1, 2, 3, 4, 5};
    ASSERT_TRUE(write_all_deadline(connection, block, 1s).has_value());
    // field goes in one write. With a chunk of 2, block is split 2 + 2 + 1.
    EXPECT_EQ(script->writes(), (std::vector<Bytes>{{0x31, 0xCE}, {1, 2}, {3, 4}, {5}}));
}

// A Disconnected error on a read or a write becomes io_error carrying the port error. The next
// read and write still succeed on the same open port.
TEST_F(Deadlines, AnotherPortErrorIsAnIoErrorAndLeavesTheConnectionUsable) {
    const auto broken = sim::port_error(PortError::Kind::Disconnected, 5, "Input/output error");
    script->queue_read_error(broken);
    script->queue_read({0x79});
    script->fail_next(PortOp::Write, 1, broken);
    Bytes buffer(1);
    const Bytes bytes{0x7F};

    auto read = read_exact_deadline(connection, buffer, 1s);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(to_debug_text(read.error()),
              "IoError(os error 5, kind Disconnected: Input/output error)");
    auto write = write_all_deadline(connection, bytes, 1s);
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), UpdateError::io_error(broken));

    EXPECT_TRUE(read_exact_deadline(connection, buffer, 1s).has_value());
    EXPECT_EQ(buffer, Bytes{0x79});
    EXPECT_TRUE(write_all_deadline(connection, bytes, 1s).has_value());
    EXPECT_EQ(script->open_ports(), 1);
}

// clear_input first drops read_buffer's 3 bytes and purges. It then reads one byte at a time: the
// Interrupted error does not stop it, and the 0x13 arriving after 5 ms is also taken. Only the
// time-out ends it.
TEST_F(Deadlines, ClearInputThrowsAwayWhatArrivesUntilThePortGoesQuiet) {
    connection.read_buffer = {1, 2, 3};
    script->queue_read({0x10, 0x11, 0x12});
    script->queue_read_error(sim::port_error(PortError::Kind::Interrupted, 4, "Interrupted"));
    script->queue_read({0x13}, 5ms);

    ASSERT_TRUE(clear_input(connection).has_value());

    EXPECT_TRUE(connection.read_buffer.empty());
    EXPECT_EQ(script->pending_reads(), 0u);
    const auto calls = script->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().op, PortOp::Purge);
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].size, 1u);              // byte by byte
    EXPECT_EQ(script->calls_of(PortOp::Read), 6u); // 4 bytes, the interruption, the time-out
}

// Any other read error ends clear_input with success and leaves 0x42 queued. A failed purge
// returns connection_error before any read happens.
TEST_F(Deadlines, ClearInputStopsAtAnyOtherReadErrorAndFailsOnlyWhenThePurgeFails) {
    script->queue_read_error(
        sim::port_error(PortError::Kind::Disconnected, 5, "Input/output error"));
    script->queue_read({0x42});
    ASSERT_TRUE(clear_input(connection).has_value());
    EXPECT_EQ(script->pending_reads(), 1u);

    script->fail_next(PortOp::Purge, 1, sim::port_error(PortError::Kind::Other));
    EXPECT_EQ(clear_input(connection).error(), UpdateError::connection_error());
    EXPECT_EQ(script->pending_reads(), 1u); // no read after a failed purge
}

// 1000 one-byte reads arrive 1 ms apart. With a 30 ms limit, clear_input returns success while
// reads are still queued, rather than draining forever.
TEST_F(Deadlines, ClearInputGivesUpOnADeviceThatNeverStopsSending) {
    for (int i = 0; i < 1000; ++i)
        script->queue_read({0x55}, 1ms);
    ASSERT_TRUE(clear_input(connection, 30ms).has_value());
    EXPECT_GT(script->pending_reads(), 0u);
}

} // namespace
