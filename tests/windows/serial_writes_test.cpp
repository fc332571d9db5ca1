// Serial writes through the port's own handle, against Wine's COM port driver: COM5 is a
// pseudo-terminal whose other end (pty_port.py) reads only when asked, so a write can be made to
// stall and be ended by its time-out. Wine carries writes and write time-outs of such a port the
// Windows way; its reads do not follow the Windows rules, so none are made here.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial_io.h"
#include "wine_fixture.h"

namespace {

using namespace std::chrono_literals;
using drelko_core::PortError;
using drelko_core::platform::overlapped_write_result;
using drelko_core::platform::write_within;

constexpr auto WRITE_TIMEOUT = 200ms;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::minstd_rand random(size);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random() >> 7);
    return bytes;
}

// The time-outs that the serial library's reads leave on a port: a read returns with what has
// come, or waits up to 1 s for the first byte; writes have none.
COMMTIMEOUTS library_timeouts() {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 1000;
    return timeouts;
}

// COM5 opened as the serial library opens a port (overlapped), with the time-outs its reads
// leave, and the far end of its pseudo-terminal.
class SerialWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = wine_fixture::folder() / "pty";
        port_ = CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "COM5: error " << GetLastError();
        COMMTIMEOUTS timeouts = library_timeouts();
        ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
        received_at_far_end(0); // whatever an earlier test left unread
    }
    void TearDown() override {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    }

    // Everything the port sent since the last call, read at the far end once `expected` bytes
    // have come and nothing more follows.
    std::vector<std::uint8_t> received_at_far_end(std::size_t expected) {
        const auto request = folder_ / "drain", answer = folder_ / "received";
        std::ofstream(folder_ / "drain.tmp") << expected;
        std::filesystem::rename(folder_ / "drain.tmp", request);
        // A deadline for the helper, not a limit on the code under test.
        for (int i = 0; i < 3000 && !std::filesystem::exists(answer); ++i)
            std::this_thread::sleep_for(10ms);
        std::ifstream file(answer, std::ios::binary);
        EXPECT_TRUE(file) << "no answer from pty_port.py";
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        file.close();
        std::filesystem::remove(answer);
        return bytes;
    }

    std::filesystem::path folder_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialWrites, AWriteThatThePortTakesWholeIsReportedWhole) {
    const auto bytes = pattern(1000);
    const auto written = write_within(port_, bytes, WRITE_TIMEOUT);
    ASSERT_TRUE(written) << written.error().debug_text();
    EXPECT_EQ(*written, bytes.size());
    EXPECT_EQ(received_at_far_end(bytes.size()), bytes);

    // The write had the port's time-out for writes; the library's reads find theirs as they
    // left them (the library sets them again only when its own record of them differs).
    COMMTIMEOUTS after{};
    ASSERT_TRUE(GetCommTimeouts(port_, &after));
    const COMMTIMEOUTS library = library_timeouts();
    EXPECT_EQ(after.ReadIntervalTimeout, library.ReadIntervalTimeout);
    EXPECT_EQ(after.ReadTotalTimeoutMultiplier, library.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(after.ReadTotalTimeoutConstant, library.ReadTotalTimeoutConstant);
    EXPECT_EQ(after.WriteTotalTimeoutConstant, WRITE_TIMEOUT.count());
    EXPECT_EQ(after.WriteTotalTimeoutMultiplier, 0u);
}

// A block far larger than the pseudo-terminal holds, written as the engine writes (the rest
// again after each partial write) while nobody reads: each write that its time-out ends reports
// the bytes that went out, and once the port takes none, the write fails with TimedOut, not
// before its time-out has passed. What arrived is exactly what was reported, once each.
TEST_F(SerialWrites, WritesCutOffByTheirTimeOutReportTheBytesThatWentOut) {
    const auto bytes = pattern(1 << 20);
    std::size_t sent = 0;
    std::expected<std::size_t, PortError> written;
    std::chrono::steady_clock::duration last_write_took{};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        written = write_within(port_, std::span(bytes).subspan(sent), WRITE_TIMEOUT);
        last_write_took = std::chrono::steady_clock::now() - start;
        if (!written) break;
        ASSERT_GT(*written, 0u);
        sent += *written;
    }
    ASSERT_FALSE(written) << "the port never stopped taking bytes";
    EXPECT_EQ(written.error().kind, PortError::Kind::TimedOut) << written.error().debug_text();
    // A lower bound only: a busy machine makes the write last longer, never shorter.
    EXPECT_GE(last_write_took, WRITE_TIMEOUT);
    ASSERT_GT(sent, 0u);
    ASSERT_LT(sent, bytes.size());

    const auto received = received_at_far_end(sent);
    ASSERT_EQ(received.size(), sent);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), bytes.begin()))
        << "the bytes that arrived are not the block's first " << sent;

    // Once read, the port takes bytes again.
    const auto more = write_within(port_, std::span(bytes).subspan(sent, 100), WRITE_TIMEOUT);
    ASSERT_TRUE(more) << more.error().debug_text();
    EXPECT_EQ(*more, 100u);
    EXPECT_EQ(received_at_far_end(100),
              std::vector<std::uint8_t>(bytes.begin() + sent, bytes.begin() + sent + 100));
}

// A port that refuses a write at once (here a handle to COM5 opened for reading only) fails it
// with the system's error, whose kind and code are kept for the log: it is no time-out.
TEST(SerialWriteRefused, FailsWithTheSystemsErrorAtOnce) {
    const HANDLE port = CreateFileW(L"\\\\.\\COM5", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << "COM5: error " << GetLastError();
    const auto written = write_within(port, pattern(100), WRITE_TIMEOUT);
    CloseHandle(port);
    ASSERT_FALSE(written) << "the port took the bytes";
    EXPECT_EQ(written.error().kind, PortError::Kind::PermissionDenied)
        << written.error().debug_text();
    EXPECT_EQ(written.error().code, ERROR_ACCESS_DENIED) << written.error().debug_text();
}

// Wine reports a write that its time-out ended after some bytes as a success with their count;
// Windows' serial drivers fail it with the time-out's error and the same count, and so does a
// cancelled write. Every such outcome keeps the count.
TEST(SerialWriteResult, KeepsTheBytesThatWentOutWhateverEndedTheWrite) {
    const struct {
        bool completed;
        unsigned long error, transferred;
        std::size_t written;  // when the result is a count
        PortError::Kind kind; // when it is an error
    } cases[] = {
        {true, ERROR_SUCCESS, 4096, 4096, {}},
        {false, ERROR_SEM_TIMEOUT, 37, 37, {}},
        {false, ERROR_SEM_TIMEOUT, 1, 1, {}},
        {false, ERROR_TIMEOUT, 37, 37, {}},
        {false, ERROR_OPERATION_ABORTED, 37, 37, {}},
        {false, ERROR_GEN_FAILURE, 37, 37, {}}, // the next write meets the error again
        {false, ERROR_SEM_TIMEOUT, 0, 0, PortError::Kind::TimedOut},
        {false, ERROR_TIMEOUT, 0, 0, PortError::Kind::TimedOut},
        {true, ERROR_SUCCESS, 0, 0, PortError::Kind::TimedOut},
        {false, ERROR_GEN_FAILURE, 0, 0, PortError::Kind::Disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "completed " << c.completed << ", error " << c.error
                                        << ", transferred " << c.transferred);
        const auto result = overlapped_write_result(c.completed, c.error, c.transferred);
        if (c.written > 0) {
            ASSERT_TRUE(result) << result.error().debug_text();
            EXPECT_EQ(*result, c.written);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, c.kind);
        }
    }
    // A failure of the system's own keeps its code for the log.
    EXPECT_EQ(overlapped_write_result(false, ERROR_GEN_FAILURE, 0).error().code, ERROR_GEN_FAILURE);
}

} // namespace
