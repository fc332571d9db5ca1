// The log file on Windows: a handle that child processes do not inherit, written with
// WriteFile.
#include "log_file_handle.h"

#include <algorithm>

#include <windows.h>

namespace tessaloop {
namespace {

class WindowsLogFile final : public LogFileHandle {
  public:
    explicit WindowsLogFile(HANDLE file) : file_(file) {}
    ~WindowsLogFile() override { CloseHandle(file_); }
    WindowsLogFile(const WindowsLogFile&) = delete;
    WindowsLogFile& operator=(const WindowsLogFile&) = delete;

    bool write_all(std::span<const char> bytes) override {
        // A library may log between a failing call and reading GetLastError for its own error:
        // a record, written or not, leaves the thread's last error as it found it.
        const DWORD saved_error = GetLastError();
        bool written_all = true;
        while (!bytes.empty()) {
            const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
            DWORD written = 0;
            if (!WriteFile(file_, bytes.data(), size, &written, nullptr) || written == 0) {
                written_all = false;
                break;
            }
            bytes = bytes.subspan(written);
        }
        SetLastError(saved_error);
        return written_all;
    }

  private:
    HANDLE file_;
};

} // namespace

std::unique_ptr<LogFileHandle> LogFileHandle::open(const std::filesystem::path& path) {
    // No security attributes: the handle is not inheritable. Others may read the log while the
    // program runs.
    // Opened by the first record, which may come between a library's failing call and its
    // reading GetLastError (which replacing an existing file sets): opening leaves the last
    // error as it found it, like writing.
    const DWORD saved_error = GetLastError();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetLastError(saved_error);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsLogFile>(file);
}

} // namespace tessaloop
