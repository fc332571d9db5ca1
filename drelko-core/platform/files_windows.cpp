// Files on Windows: CreateFileW, ReadFile, WriteFile, FlushFileBuffers and CloseHandle, with
// GetLastError and its message.
#include "drelko_core/platform/files.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <windows.h>

#include "system_error.h"

namespace drelko_core::platform {
namespace {

FileError file_error(const char* operation, const std::filesystem::path& path) {
    const int code = last_system_error();
    const std::u8string name = path.u8string();
    return FileError{std::string(operation) + " " + std::string(name.begin(), name.end()),
                     kind_of_system_error(code), code, system_error_message(code)};
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  private:
    HANDLE handle_;
};

class Win32InputFile final : public InputFile {
  public:
    Win32InputFile(HANDLE handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}

    std::expected<std::string, FileError> read_all() override {
        std::string content;
        char chunk[4096];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(handle_.get(), chunk, sizeof chunk, &n, nullptr))
                return std::unexpected(file_error("reading", path_));
            if (n == 0) return content;
            content.append(chunk, n);
        }
    }

  private:
    Handle handle_;
    std::filesystem::path path_;
};

class Win32OutputFile final : public OutputFile {
  public:
    Win32OutputFile(HANDLE handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}

    std::expected<void, FileError> write_all(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const auto size = static_cast<DWORD>(
                std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
            DWORD n = 0;
            if (!WriteFile(handle_.get(), bytes.data(), size, &n, nullptr))
                return std::unexpected(file_error("writing", path_));
            bytes = bytes.subspan(n);
        }
        return {};
    }

    std::expected<void, FileError> flush_to_device() override {
        if (!FlushFileBuffers(handle_.get())) return std::unexpected(file_error("flushing", path_));
        return {};
    }

    std::expected<void, FileError> close() override {
        if (!CloseHandle(handle_.release())) return std::unexpected(file_error("closing", path_));
        return {};
    }

  private:
    Handle handle_;
    std::filesystem::path path_;
};

class Win32FileFacility final : public FileFacility {
  public:
    std::expected<std::unique_ptr<InputFile>, FileError>
    open_for_reading(const std::filesystem::path& path) override {
        const HANDLE handle = CreateFileW(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return std::unexpected(file_error("opening", path));
        return std::make_unique<Win32InputFile>(handle, path);
    }

    std::expected<std::unique_ptr<OutputFile>, FileError>
    create(const std::filesystem::path& path) override {
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return std::unexpected(file_error("creating", path));
        return std::make_unique<Win32OutputFile>(handle, path);
    }
};

} // namespace

FileFacility& system_file_facility() {
    static Win32FileFacility facility;
    return facility;
}

} // namespace drelko_core::platform
