#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace synth {

// The synth's USB serial port: a pseudo-terminal whose slave is bound onto /dev/ttyACM0 while
// the port is present. Bytes written by the program arrive at the master; bytes the synth writes
// to the master reach the program. Taking the port away closes the master, so whoever still
// holds the slave sees a hang-up, as with an unplugged USB device.
//
// A program that looks for serial ports the Linux way also finds an entry in the sysfs tree
// under `sys_root`, which the test harness has mounted over /sys/class/tty
// (`sys_root`/class/tty). The entry leads to a USB device 2e8a:1088 with the serial number
// E2E000000001.
class SerialDevice {
  public:
    explicit SerialDevice(std::filesystem::path sys_root);
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Both return an error text on failure.
    std::optional<std::string> appear();
    void disappear();

    bool present() const { return master_ >= 0; }
    int master_fd() const { return master_; }
    static std::filesystem::path port_path() { return "/dev/ttyACM0"; }

    // What the program has written since the last call; empty when nothing is waiting.
    std::vector<std::uint8_t> receive();
    // Queues bytes for the program and writes as much as the terminal takes.
    void send(std::span<const std::uint8_t> bytes);
    // Writes what is still queued; true when something remains.
    bool flush();
    bool output_pending() const { return !pending_.empty(); }

  private:
    std::optional<std::string> make_device_tree();

    std::filesystem::path sys_root_;
    int master_ = -1;
    int slave_ = -1;
    std::vector<std::uint8_t> pending_;
};

// For a test process: a /dev of its own, with a pseudo-terminal instance of its own, and a sysfs
// tty class of its own under `sys_root` (inside that /dev, so nothing is left behind), both seen
// by this process alone: where a SerialDevice can be made. /dev/shm, where a JACK server's
// sockets and shared memory live, is carried over. Needs root. Answers an error text, or
// nothing.
std::optional<std::string> make_private_dev(const std::filesystem::path& sys_root);

} // namespace synth
