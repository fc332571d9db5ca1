// Files on Linux: open, read, write, fdatasync and close, with errno and its message.
#include "drelko_core/platform/files.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "system_error.h"

namespace drelko_core::platform {
namespace {

FileError file_error(const char* operation, const std::filesystem::path& path) {
    const int code = last_system_error();
    return FileError{std::string(operation) + " " + path.string(), kind_of_system_error(code), code,
                     system_error_message(code)};
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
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

    std::expected<std::string, FileError> read_all() override {
        std::string content;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
            if (n == 0) return content;
            if (n > 0) {
                content.append(chunk, static_cast<std::size_t>(n));
            } else if (errno != EINTR) {
                return std::unexpected(file_error("reading", path_));
            }
        }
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

class PosixFileFacility final : public FileFacility {
  public:
    std::expected<std::unique_ptr<InputFile>, FileError>
    open_for_reading(const std::filesystem::path& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(file_error("opening", path));
        return std::make_unique<PosixInputFile>(fd, path);
    }

    std::expected<std::unique_ptr<OutputFile>, FileError>
    create(const std::filesystem::path& path) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return std::unexpected(file_error("creating", path));
        return std::make_unique<PosixOutputFile>(fd, path);
    }
};

} // namespace

FileFacility& system_file_facility() {
    static PosixFileFacility facility;
    return facility;
}

} // namespace drelko_core::platform
