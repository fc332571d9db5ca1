// Files on Windows: CreateFileW (checked with GetFileType and GetFileInformationByHandle),
// SetEndOfFile, ReadFile, WriteFile, FlushFileBuffers and CloseHandle, with GetLastError and its
// message.
#include "drelko_core/platform/files.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <windows.h>

#include "system_error.h"

namespace drelko_core::platform {
namespace {

// The error code is read once and used for both the kind and the message; the path goes in as its
// UTF-8 bytes, so a name outside the narrow code page reaches the text unchanged.
FileError file_error(const char* operation, const std::filesystem::path& path) {
    const int code = last_system_error();
    const std::u8string name = path.u8string();
    return FileError{std::string(operation) + " " + std::string(name.begin(), name.end()),
                     kind_of_system_error(code), code, system_error_message(code)};
}

// Code 0 marks a refusal by this code's own check, not by the system, so no last error is read
// here.
FileError not_a_plain_file(const char* operation, const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return FileError{std::string(operation) + " " + std::string(name.begin(), name.end()),
                     IoErrorKind::InvalidInput, 0, "not a plain file"};
}

// Owns one handle. INVALID_HANDLE_VALUE is the empty state: release() and a move leave it behind,
// and the destructor skips it, so each handle is closed at most once.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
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

// Owns the handle it is given; the path serves only for the text of its errors.
class Win32InputFile final : public InputFile {
  public:
    Win32InputFile(HANDLE handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}

    // Reads in chunks of at most 4096 bytes, each no larger than the room left, until `limit`
    // bytes are held or ReadFile reports zero bytes at the end of the file. Example: a limit of
    // 10000 on a long file takes 4096, 4096, then 1808. A limit of zero returns an empty string
    // without reading.
    std::expected<std::string, FileError> read_up_to(std::size_t limit) override {
        std::string content;
        char chunk[4096];
        while (content.size() < limit) {
            // The minimum is at most 4096, so it fits a DWORD.
            const auto wanted = static_cast<DWORD>(std::min(sizeof chunk, limit - content.size()));
            DWORD n = 0;
            if (!ReadFile(handle_.get(), chunk, wanted, &n, nullptr))
                return std::unexpected(file_error("reading", path_));
            if (n == 0) break;
            content.append(chunk, n);
        }
        return content;
    }

  private:
    Handle handle_;
    std::filesystem::path path_;
};

class Win32OutputFile final : public OutputFile {
  public:
    Win32OutputFile(HANDLE handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}

    // WriteFile takes a 32-bit count, so a larger span goes in pieces of at most the DWORD
    // maximum; after each call the span moves past the bytes reported written, so a short write is
    // resumed where it stopped.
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

    // The handle is released before CloseHandle, so the destructor never closes it a second time,
    // whatever CloseHandle answers.
    std::expected<void, FileError> close() override {
        if (!CloseHandle(handle_.release())) return std::unexpected(file_error("closing", path_));
        return {};
    }

  private:
    Handle handle_;
    std::filesystem::path path_;
};

// Opens a file of a drive; only a plain file is kept. FILE_FLAG_OPEN_REPARSE_POINT opens a
// symbolic link or junction itself instead of what it points to, and the check below then
// refuses it, as it refuses a folder, a device or a pipe.
std::expected<Handle, FileError> open_plain_file(const std::filesystem::path& path, DWORD access,
                                                 DWORD share, DWORD disposition,
                                                 const char* operation) {
    Handle handle(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // On each refusal from here on, leaving the function closes the opened handle through Handle's
    // destructor.
    if (handle.get() == INVALID_HANDLE_VALUE) return std::unexpected(file_error(operation, path));
    // A pipe, a console or a character device is refused before its file information is asked for.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK)
        return std::unexpected(not_a_plain_file(operation, path));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle.get(), &information))
        return std::unexpected(file_error(operation, path));
    // Any one of these three attributes is enough to refuse the file.
    if ((information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
        return std::unexpected(not_a_plain_file(operation, path));
    return handle;
}

class Win32FileFacility final : public FileFacility {
  public:
    std::expected<std::unique_ptr<InputFile>, FileError>
    open_for_reading(const std::filesystem::path& path) override {
        // Sharing read, write and delete lets other programs keep using the file while it is being
        // read.
        auto handle = open_plain_file(path, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, "opening");
        if (!handle) return std::unexpected(std::move(handle.error()));
        return std::make_unique<Win32InputFile>(handle->release(), path);
    }

    // Share mode 0 makes any other open of the file fail while it is being written.
    std::expected<std::unique_ptr<OutputFile>, FileError>
    create(const std::filesystem::path& path) override {
        // OPEN_ALWAYS and an explicit truncation rather than CREATE_ALWAYS: an existing file is
        // emptied only once it is known to be a plain file, never a link's target.
        auto handle = open_plain_file(path, GENERIC_WRITE, 0, OPEN_ALWAYS, "creating");
        if (!handle) return std::unexpected(std::move(handle.error()));
        // Just after the open, the file position is zero, so this empties an existing file; a new
        // one is already empty. On failure the handle is closed and nothing is returned.
        if (!SetEndOfFile(handle->get())) return std::unexpected(file_error("creating", path));
        return std::make_unique<Win32OutputFile>(handle->release(), path);
    }
};

} // namespace

// One facility for the whole process, built on the first call.
FileFacility& system_file_facility() {
    static Win32FileFacility facility;
    return facility;
}

} // namespace drelko_core::platform
