#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "drelko_core/platform/serial_port.h"
#include "serial_io.h"

namespace {

using namespace std::chrono_literals;
using drelko_core::PortError;
using drelko_core::platform::read_available;
using drelko_core::platform::write_within;

// A pseudo-terminal: the test plays the device on the master side, the facility reads the other.
class PseudoTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        port = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(port, 0);
        termios raw{};
        ASSERT_EQ(::tcgetattr(port, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(port, TCSANOW, &raw), 0);
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
        if (port >= 0) ::close(port);
    }
    int master = -1;
    int port = -1;
};

TEST_F(PseudoTerminal, ReadsWhatIsThereAndTimesOutOnSilence) {
    const std::uint8_t sent[] = {0x79, 0x1F, 0x31};
    ASSERT_EQ(::write(master, sent, sizeof sent), 3);
    std::uint8_t buffer[8] = {};

    // The bytes are under way already: the time-out only bounds a wait for them that never
    // ends, and returns as soon as they are there.
    auto read = read_available(port, buffer, 5s);
    ASSERT_TRUE(read.has_value()) << read.error().debug_text();
    ASSERT_EQ(*read, 3u);
    EXPECT_EQ(buffer[0], 0x79);
    EXPECT_EQ(buffer[2], 0x31);

    auto silent = read_available(port, buffer, 20ms);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().kind, PortError::Kind::TimedOut);
}

TEST_F(PseudoTerminal, ADeviceThatHungUpIsAnIoErrorNotASilentPort) {
    ::close(master);
    master = -1;
    std::uint8_t buffer[1];

    auto read = read_available(port, buffer, 2s);

    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, PortError::Kind::Disconnected) << read.error().debug_text();
    // The system gave no error code for the hang-up, and the text makes none up.
    EXPECT_EQ(read.error().code, 0);
    EXPECT_EQ(read.error().debug_text().find("os error"), std::string::npos)
        << read.error().debug_text();
}

TEST_F(PseudoTerminal, WritesWhatThePortTakesWithinItsTimeOut) {
    const std::vector<std::uint8_t> block(300, 0x5A);
    auto written = write_within(port, block, 500ms);
    ASSERT_TRUE(written.has_value()) << written.error().debug_text();
    EXPECT_EQ(*written, block.size());
    std::uint8_t received[512] = {};
    EXPECT_EQ(::read(master, received, sizeof received), 300);

    // Nobody reads the device's side: the terminal's buffer fills, the call hands back what
    // went out by its time-out, and the next one, with no room left at all, times out.
    const std::vector<std::uint8_t> flood(1 << 20, 0xA5);
    auto part = write_within(port, flood, 50ms);
    ASSERT_TRUE(part.has_value()) << part.error().debug_text();
    EXPECT_GT(*part, 0u);
    EXPECT_LT(*part, flood.size());
    auto none = write_within(port, flood, 20ms);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, PortError::Kind::TimedOut);
}

TEST_F(PseudoTerminal, WritingToADeviceThatHungUpIsAnIoError) {
    ::close(master);
    master = -1;
    const std::uint8_t byte = 0x7F;
    auto written = write_within(port, std::span(&byte, 1), 2s);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, PortError::Kind::Disconnected) << written.error().debug_text();
}

TEST(SerialPortFacility, OpeningAPortThatDoesNotExistFailsWithAKindAndADescription) {
    auto& facility = drelko_core::platform::system_serial_facility();
    ASSERT_TRUE(facility.list_ports().has_value());

    auto port = facility.open("/dev/tessaloop-no-such-port", {});

    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().kind, PortError::Kind::NotFound);
    EXPECT_NE(port.error().debug_text().find("/dev/tessaloop-no-such-port"), std::string::npos);
}

} // namespace
