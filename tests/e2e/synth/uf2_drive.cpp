/*
 * Plays the USB board's UF2 bootloader drive. appear() mounts a small tmpfs holding the info file,
 * writes a removable block entry for the mount's device number into the fake sysfs tree, and opens
 * an inotify watch; that watch's fd is what present() tests. The caller polls watch_fd() and, on
 * each wake, calls take_complete_image(). That call drains the events and answers the first .uf2
 * file that is_complete_uf2() accepts. disappear() closes the watch, removes the block entry and
 * detaches the mount.
 */
#include "synth/uf2_drive.h"

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/fake_drives.h"

namespace synth {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t UF2_BLOCK = 512;

// Little-endian, and the caller keeps offset + 3 within range: bytes 01 02 03 04 read as
// 0x04030201.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

} // namespace

// A file cut short fails: 3 blocks that each say 5 in total fail the count check, as do an empty
// file and any length that is not a multiple of 512.
bool is_complete_uf2(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() % UF2_BLOCK != 0) return false;
    const std::size_t blocks = bytes.size() / UF2_BLOCK;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t at = i * UF2_BLOCK;
        if (word_at(bytes, at) != 0x0A324655 || word_at(bytes, at + 4) != 0x9E5D5157 ||
            word_at(bytes, at + 508) != 0x0AB16F30 || word_at(bytes, at + 20) != i ||
            word_at(bytes, at + 24) != blocks)
            return false;
    }
    return true;
}

Uf2Drive::Uf2Drive(fs::path sys_root, fs::path mount_point)
    : sys_root_(std::move(sys_root)), mount_point_(std::move(mount_point)) {}

Uf2Drive::~Uf2Drive() {
    disappear();
}

std::optional<std::string> Uf2Drive::appear() {
    if (present()) return std::nullopt;
    std::error_code error;
    fs::create_directories(mount_point_, error);
    if (mount("RPI-RP2", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=8m,mode=0755") != 0)
        return std::string("mount ") + mount_point_.string() + ": " + std::strerror(errno);
    {
        std::ofstream info(mount_point_ / "INFO_UF2.TXT");
        info << sim::TempDrive::RP2_INFO;
    }
    struct stat status {};
    if (stat(mount_point_.c_str(), &status) != 0) {
        disappear();
        return "stat " + mount_point_.string();
    }
    // Named after the tmpfs device number, such as dev/block/0:52, so a program that looks up the
    // mount's device finds the removable flag.
    block_entry_ =
        sys_root_ / "dev/block" /
        (std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev)));
    fs::create_directories(block_entry_, error);
    std::ofstream(block_entry_ / "removable") << "1\n";
    std::ofstream(block_entry_ / "size") << "262144\n";

    // Opened last, because a valid fd is what marks the drive present. Nonblocking, so the drain
    // loop in take_complete_image() ends when no events are left.
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ < 0 ||
        inotify_add_watch(watch_fd_, mount_point_.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        const std::string text = std::string("inotify: ") + std::strerror(errno);
        disappear();
        return text;
    }
    return std::nullopt;
}

void Uf2Drive::disappear() {
    // Closing the watch first makes present() false. Each step tolerates a drive that is already
    // gone.
    if (watch_fd_ >= 0) close(watch_fd_);
    watch_fd_ = -1;
    std::error_code error;
    if (!block_entry_.empty()) fs::remove_all(block_entry_, error);
    block_entry_.clear();
    // Lazily, as a pulled stick: a program that still has a file open there keeps it.
    umount2(mount_point_.c_str(), MNT_DETACH);
}

std::optional<std::vector<std::uint8_t>> Uf2Drive::take_complete_image() {
    if (!present()) return std::nullopt;
    char events[4096];
    // Drains every queued event so the same writes do not wake poll() again.
    while (read(watch_fd_, events, sizeof events) > 0) {
    }
    for (const auto& entry : fs::directory_iterator(mount_point_)) {
        if (entry.path().extension() != ".uf2" && entry.path().extension() != ".UF2") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        if (is_complete_uf2(bytes)) return bytes;
    }
    return std::nullopt;
}

} // namespace synth
