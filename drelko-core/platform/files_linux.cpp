// Files on Linux: open, read, write, fdatasync and close, with errno and its message.
#include "drelko_core/platform/files.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system_error.h"

namespace drelko_core::platform {
namespace {

FileError file_error(const char* operation, const std::filesystem::path& path) {
    const int code = last_system_error();
    return FileError{std::string(operation) + " " + path.string(), kind_of_system_error(code), code,
                     system_error_message(code)};
}

FileError not_a_plain_file(const char* operation, const std::filesystem::path& path) {
    return FileError{std::string(operation) + " " + path.string(), IoErrorKind::InvalidInput, 0,
                     "not a plain file"};
}

// Flags of every open of a file on a drive. O_NOFOLLOW: a symbolic link in the last place of
// the path fails with ELOOP instead of leading off the drive. O_NONBLOCK: a FIFO opens at once
// (for reading) or fails with ENXIO (for writing) instead of waiting for a partner, and a
// leased file fails instead of waiting for the lease; on a plain file the flag changes nothing
// else. O_NOCTTY: a terminal device never becomes the process's controlling terminal.
constexpr int DRIVE_FILE_FLAGS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

class PosixInputFile final : public InputFile {
  public:
    PosixInputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    std::expected<std::string, FileError> read_up_to(std::size_t limit) override {
        std::string content;
        char chunk[4096];
        while (content.size() < limit) {
            const std::size_t wanted = std::min(sizeof chunk, limit - content.size());
            const ssize_t n = ::read(fd_.get(), chunk, wanted);
            if (n == 0) break;
            if (n > 0) {
                content.append(chunk, static_cast<std::size_t>(n));
            } else if (errno != EINTR) {
                return std::unexpected(file_error("reading", path_));
            }
        }
        return content;
    }

  private:
    Descriptor fd_;
    std::filesystem::path path_;
};

class PosixOutputFile final : public OutputFile {
  public:
    PosixOutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    std::expected<void, FileError> write_all(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EINTR) {
                return std::unexpected(file_error("writing", path_));
            }
        }
        return {};
    }

    std::expected<void, FileError> flush_to_device() override {
        if (::fdatasync(fd_.get()) != 0) return std::unexpected(file_error("flushing", path_));
        return {};
    }

    std::expected<void, FileError> close() override {
        // The descriptor is gone after close() whatever it answers; it is not closed again.
        if (::close(fd_.release()) != 0) return std::unexpected(file_error("closing", path_));
        return {};
    }

  private:
    Descriptor fd_;
    std::filesystem::path path_;
};

// Opens a file of a drive; only a plain file is kept. O_TRUNC empties only a plain file, so
// nothing else is changed by the open of one that is refused.
std::expected<Descriptor, FileError> open_plain_file(const std::filesystem::path& path, int flags,
                                                     const char* operation) {
    Descriptor fd(::open(path.c_str(), flags | DRIVE_FILE_FLAGS, 0666));
    if (fd.get() < 0) return std::unexpected(file_error(operation, path));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(file_error(operation, path));
    if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_plain_file(operation, path));
    return fd;
}

class PosixFileFacility final : public FileFacility {
  public:
    std::expected<std::unique_ptr<InputFile>, FileError>
    open_for_reading(const std::filesystem::path& path) override {
        auto fd = open_plain_file(path, O_RDONLY, "opening");
        if (!fd) return std::unexpected(std::move(fd.error()));
        return std::make_unique<PosixInputFile>(fd->release(), path);
    }

    std::expected<std::unique_ptr<OutputFile>, FileError>
    create(const std::filesystem::path& path) override {
        auto fd = open_plain_file(path, O_WRONLY | O_CREAT | O_TRUNC, "creating");
        if (!fd) return std::unexpected(std::move(fd.error()));
        return std::make_unique<PosixOutputFile>(fd->release(), path);
    }
};

} // namespace

FileFacility& system_file_facility() {
    static PosixFileFacility facility;
    return facility;
}

} // namespace drelko_core::platform
