// The log file on Linux: a descriptor opened close-on-exec, written with write(2).
#include "log_file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessaloop {
namespace {

class LinuxLogFile final : public LogFileHandle {
  public:
    explicit LinuxLogFile(int fd) : fd_(fd) {}
    ~LinuxLogFile() override { ::close(fd_); }
    LinuxLogFile(const LinuxLogFile&) = delete;
    LinuxLogFile& operator=(const LinuxLogFile&) = delete;

    bool write_all(std::span<const char> bytes) override {
        // A library may log between a failing call and reading errno for its own error: a
        // record, written or not, leaves errno as it found it.
        const int saved_errno = errno;
        bool written_all = true;
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                written_all = false;
                break;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        errno = saved_errno;
        return written_all;
    }

  private:
    int fd_;
};

} // namespace

std::unique_ptr<LogFileHandle> LogFileHandle::open(const std::filesystem::path& path) {
    // Opened by the first record, which may come between a library's failing call and its
    // reading errno: opening leaves errno as it found it, like writing.
    const int saved_errno = errno;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    errno = saved_errno;
    if (fd < 0) return nullptr;
    return std::make_unique<LinuxLogFile>(fd);
}

} // namespace tessaloop
