// The line settings the synth's serial port ends up with after connect_serial, read from the
// device's side of the line. The port is a pseudo-terminal dressed as the synth's USB serial
// port, as in the end-to-end runs: bound onto /dev/ttyACM0 in a /dev of the test's own, with a
// sysfs entry that leads to a USB device with the synth's ids, and with its modem-control lines
// kept by the modem-control shim, which is linked into this program. All of it lives in a mount
// namespace of the test process's own, so the test needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "drelko_core/serial_connection.h"
#include "synth/serial_device.h"

namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Where the fake sysfs tree lives: inside the private /dev, so that nothing is left behind.
const fs::path SYS_ROOT = "/dev/.sysfs";

// The synth's port, present.
class SerialLine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
        const auto boundary_error = synth::make_private_dev(SYS_ROOT);
        ASSERT_FALSE(boundary_error.has_value()) << *boundary_error;
        // Made only inside the private /dev: taking it away removes /dev/ttyACM0.
        device.emplace(SYS_ROOT);
        const auto appeared = device->appear();
        ASSERT_FALSE(appeared.has_value()) << *appeared;
    }

    std::optional<synth::SerialDevice> device;
};

TEST_F(SerialLine, ConnectSerialLeavesThePort8N1WithoutFlowControlAndWithDtrUp) {
    // Another program left the port at 57600 baud, 7 data bits, even parity, two stop bits,
    // with RTS/CTS and XON/XOFF flow control.
    {
        const int fd = ::open(device->port_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << failure("open");
        termios line{};
        ASSERT_EQ(::tcgetattr(fd, &line), 0);
        ::cfsetispeed(&line, B57600);
        ::cfsetospeed(&line, B57600);
        line.c_cflag = (line.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
        line.c_iflag |= IXON | IXOFF | IXANY;
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &line), 0);
        ::close(fd);
    }

    auto connection = drelko_core::connect_serial();
    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());

    // The device's side of the line: the master sees the terminal's settings.
    termios line{};
    ASSERT_EQ(::tcgetattr(device->master_fd(), &line), 0) << failure("tcgetattr");
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "8 data bits";
    EXPECT_EQ(line.c_cflag & PARENB, 0u) << "no parity";
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u) << "one stop bit";
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u) << "no RTS/CTS flow control";
    EXPECT_EQ(line.c_iflag & IXON, 0u) << "no XON/XOFF on output";
    EXPECT_EQ(line.c_iflag & IXOFF, 0u) << "no XON/XOFF on input";
    EXPECT_EQ(line.c_iflag & IXANY, 0u);
    // The rate is the port's own: asking a POSIX port for 0 would hang up the line.
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B57600));
    EXPECT_EQ(::cfgetispeed(&line), static_cast<speed_t>(B57600));

    // DTR, as the modem-control lines of the port answer.
    const int probe = ::open(device->port_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0) << failure("open");
    int lines = 0;
    ASSERT_EQ(::ioctl(probe, TIOCMGET, &lines), 0) << failure("TIOCMGET");
    EXPECT_NE(lines & TIOCM_DTR, 0) << "DTR raised";
    ::close(probe);
}

// The serial library opens the port without close-on-exec; a program that the updater starts
// (the web browser) must not get it.
TEST_F(SerialLine, TheOpenPortIsClosedOnExec) {
    auto connection = drelko_core::connect_serial();
    ASSERT_TRUE(connection.has_value()) << to_debug_text(connection.error());

    int held = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != synth::SerialDevice::port_path()) continue;
        const int fd = std::stoi(entry.path().filename().string());
        ++held;
        const int flags = ::fcntl(fd, F_GETFD);
        ASSERT_GE(flags, 0) << failure("F_GETFD");
        EXPECT_NE(flags & FD_CLOEXEC, 0) << "descriptor " << fd << " lacks close-on-exec";
    }
    EXPECT_EQ(held, 1) << "descriptors open on " << synth::SerialDevice::port_path();
}

} // namespace
