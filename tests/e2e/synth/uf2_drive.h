#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace synth {

// The USB board's UF2 bootloader drive: a small file system mounted at `mount_point`, holding
// the boot ROM's info file, and marked removable in the sysfs tree under `sys_root`
// (`sys_root`/dev/block/<major>:<minor>/removable), which the harness has mounted over
// /sys/dev/block.
class Uf2Drive {
  public:
    Uf2Drive(std::filesystem::path sys_root, std::filesystem::path mount_point);
    ~Uf2Drive();
    Uf2Drive(const Uf2Drive&) = delete;
    Uf2Drive& operator=(const Uf2Drive&) = delete;

    std::optional<std::string> appear();
    void disappear();
    bool present() const { return watch_fd_ >= 0; }

    // Becomes readable when something was written to the drive.
    int watch_fd() const { return watch_fd_; }
    // Once a complete UF2 file lies on the drive (every block of it, in order): its bytes.
    std::optional<std::vector<std::uint8_t>> take_complete_image();

  private:
    std::filesystem::path sys_root_;
    std::filesystem::path mount_point_;
    std::filesystem::path block_entry_;
    int watch_fd_ = -1;
};

// True when `bytes` is a whole UF2 file: 512-byte blocks with the format's magic numbers,
// numbered 0 to n-1, each saying n blocks.
bool is_complete_uf2(const std::vector<std::uint8_t>& bytes);

} // namespace synth
