/*
 * Plays the synth's USB serial port for a test run. appear() opens a pseudo-terminal pair, keeps
 * the slave open in raw mode, bind-mounts it onto the port path and builds a fake sysfs USB tree
 * whose tty class entry leads to it. disappear() takes those steps back, and appear() calls it on
 * each failure after the master is open, so a half-made port is not left behind. While the port is
 * present, receive() drains the nonblocking master, and send() queues bytes in pending_ that
 * flush() writes out as far as the terminal takes them. make_private_dev() prepares the private
 * /dev and tty class that all of this needs.
 */
#include "synth/serial_device.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace synth {

namespace fs = std::filesystem;

namespace {

// Used for both the sysfs tty folder and the class entry, so it has to agree with the file name in
// port_path().
constexpr const char* NAME = "ttyACM0";

// Reads errno when called, so it must run straight after the failing call and before any cleanup
// that could change errno.
std::string os_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Answers the stream's state after the write, so a file that could not be opened or written gives
// false. The trailing newline matches how sysfs attributes read.
bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream file(path);
    file << text << '\n';
    return static_cast<bool>(file);
}

} // namespace

// Only stores the root; nothing exists until appear().
SerialDevice::SerialDevice(fs::path sys_root) : sys_root_(std::move(sys_root)) {}

// disappear() tolerates a port that is already gone, so destroying an absent device does no harm.
SerialDevice::~SerialDevice() {
    disappear();
}

// The USB device as sysfs shows it: the device folder with its ids, its interface folder and
// the tty folder inside that, whose "device" link leads back to the interface.
std::optional<std::string> SerialDevice::make_device_tree() {
    const fs::path usb_device = sys_root_ / "devices/pci0000:00/0000:00:14.0/usb1/1-1";
    const fs::path interface = usb_device / "1-1:1.0";
    const fs::path tty = interface / "tty" / NAME;
    std::error_code error;
    // Makes every folder from the USB device down to the tty folder in one call.
    fs::create_directories(tty, error);
    if (error) return "cannot make " + tty.string() + ": " + error.message();
    // The && chain stops at the first attribute that fails to write.
    const bool written =
        write_text(usb_device / "idVendor", "2e8a") &&
        write_text(usb_device / "idProduct", "1088") &&
        write_text(usb_device / "serial", "E2E000000001") &&
        write_text(usb_device / "manufacturer", "Windlemoor") &&
        write_text(usb_device / "product", "Tamberly 6") &&
        write_text(usb_device / "busnum", "1") && write_text(usb_device / "devnum", "5") &&
        write_text(interface / "bInterfaceClass", "02") && write_text(tty / "dev", "166:0");
    if (!written) return "cannot write the USB device's attributes under " + usb_device.string();
    // The link is made only when it is missing, because disappear() leaves this tree in place and
    // a later appear() would otherwise fail on the existing link. The link sits in
    // interface/tty/ttyACM0, so "../../.." is the USB device folder and the target is the
    // interface folder.
    if (!fs::is_symlink(tty / "device"))
        fs::create_directory_symlink("../../../1-1:1.0", tty / "device", error);
    if (error) return "cannot link " + (tty / "device").string() + ": " + error.message();

    const fs::path class_entry = sys_root_ / "class/tty" / NAME;
    fs::create_directories(class_entry.parent_path(), error);
    // Removing any earlier entry first lets the link be made again. The remove's error is
    // overwritten by the link call, so only a failed link counts.
    fs::remove(class_entry, error);
    fs::create_directory_symlink(tty, class_entry, error);
    if (error) return "cannot link " + class_entry.string() + ": " + error.message();
    return std::nullopt;
}

std::optional<std::string> SerialDevice::appear() {
    // Calling it again while present is a success and changes nothing.
    if (present()) return std::nullopt;
    // Nonblocking, so the read and write loops end when the terminal is drained or full instead of
    // stalling the main loop. O_NOCTTY keeps it from becoming a controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return os_error("posix_openpt");
    // Both must succeed before the slave can be opened; their errno is captured before disappear()
    // closes the master.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        const auto text = os_error("unlockpt");
        disappear();
        return text;
    }
    // Copied at once, because ptsname() answers a static buffer that a later call may overwrite.
    const std::string slave_path = ptsname(master_);
    // The synth keeps the slave open itself, so that the master stays usable while the program
    // has the port closed, and sets it raw: the line carries binary protocol bytes.
    slave_ = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    // When open() fails, the short-circuit skips tcgetattr(), and the message names the open
    // either way.
    if (slave_ < 0 || tcgetattr(slave_, &settings) != 0) {
        const auto text = os_error("open " + slave_path);
        disappear();
        return text;
    }
    cfmakeraw(&settings);
    tcsetattr(slave_, TCSANOW, &settings);

    const fs::path node = port_path();
    { std::ofstream touch(node); }
    // After this, opening the port path opens the same terminal as the slave.
    if (mount(slave_path.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        const auto text = os_error("bind " + slave_path + " onto " + node.string());
        disappear();
        return text;
    }
    // The sysfs entry comes last, so a program that finds it can already open the node.
    if (auto error = make_device_tree()) {
        disappear();
        return error;
    }
    return std::nullopt;
}

// The class entry goes first so a scan no longer lists the port. The detached unmount lets holders
// of the node keep it, and closing the master hangs up the terminal for them. Dropping pending_
// keeps bytes meant for this connection from reaching a later one. Every step tolerates an absent
// port.
void SerialDevice::disappear() {
    std::error_code error;
    fs::remove(sys_root_ / "class/tty" / NAME, error);
    const fs::path node = port_path();
    umount2(node.c_str(), MNT_DETACH);
    fs::remove(node, error);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
    pending_.clear();
}

std::vector<std::uint8_t> SerialDevice::receive() {
    std::vector<std::uint8_t> bytes;
    if (!present()) return bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        // Reads in 4 KiB chunks until read() answers 0, or -1 once the nonblocking master is
        // empty.
        const ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    return bytes;
}

void SerialDevice::send(std::span<const std::uint8_t> bytes) {
    if (!present()) return;
    // Bytes are queued first so that whatever the terminal does not take now stays in order for
    // later flush() calls.
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    flush();
}

bool SerialDevice::flush() {
    while (present() && !pending_.empty()) {
        // A short write erases only the written prefix: if 10 of 30 bytes go out, 20 stay queued
        // and the loop tries again until write() refuses.
        const ssize_t count = write(master_, pending_.data(), pending_.size());
        if (count <= 0) break;
        pending_.erase(pending_.begin(), pending_.begin() + count);
    }
    return !pending_.empty();
}

std::optional<std::string> make_private_dev(const fs::path& sys_root) {
    const auto failure = [](const std::string& what) {
        return std::optional(what + ": " + std::strerror(errno));
    };
    // Gives this process its own mount table. Making / recursively private right after keeps the
    // mounts below from spreading back to the host.
    if (::unshare(CLONE_NEWNS) != 0) return failure("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("making / private");
    // Opened before /dev is covered, because the tmpfs hides the old /dev/shm from path lookups.
    // /proc/self/fd/N still reaches it for the bind mount below.
    const int shm = ::open("/dev/shm", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (shm < 0) return failure("open /dev/shm");
    if (::mount("private-dev", "/dev", "tmpfs", 0, "mode=755") != 0) {
        ::close(shm);
        return failure("mounting /dev");
    }
    fs::create_directory("/dev/shm");
    const std::string shm_path = "/proc/self/fd/" + std::to_string(shm);
    const bool shm_carried =
        ::mount(shm_path.c_str(), "/dev/shm", nullptr, MS_BIND | MS_REC, nullptr) == 0;
    ::close(shm);
    if (!shm_carried) return failure("carrying /dev/shm over");
    fs::create_directory("/dev/pts");
    // newinstance gives this process its own pty numbering, and the /dev/ptmx link makes
    // posix_openpt() use that instance. ptmxmode=0666 lets anyone open it.
    if (::mount("private-pts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
        return failure("mounting /dev/pts");
    fs::create_symlink("pts/ptmx", "/dev/ptmx");
    fs::create_directories(sys_root / "class/tty");
    // Swaps in the fake tty class, so ports the program lists come only from SerialDevice.
    if (::mount((sys_root / "class/tty").c_str(), "/sys/class/tty", nullptr, MS_BIND, nullptr) != 0)
        return failure("binding the fake tty class");
    return std::nullopt;
}

} // namespace synth
