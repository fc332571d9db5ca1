#pragma once

#include <filesystem>
#include <memory>
#include <span>

namespace tessaloop {

// The log file as the operating system holds it. Opened for writing (created, or truncated when
// it exists) and never handed to a process that the program starts: close-on-exec on Linux, a
// non-inheritable handle on Windows. Closed when destroyed.
class LogFileHandle {
  public:
    // Null when the file cannot be opened.
    static std::unique_ptr<LogFileHandle> open(const std::filesystem::path& path);

    virtual ~LogFileHandle() = default;

    // Hands `bytes` to the system with one write call, and with further calls for what is left
    // after a short write; false when the system refuses a write (the rest is then lost). The
    // caller keeps other writers out until it returns, so a record is never split.
    virtual bool write_all(std::span<const char> bytes) = 0;
};

} // namespace tessaloop
