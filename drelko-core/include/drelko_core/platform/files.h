#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "drelko_core/update_error.h"

namespace drelko_core::platform {

// A file open for reading; closed when released.
class InputFile {
  public:
    virtual ~InputFile() = default;
    // The rest of the file, to its end or to `limit` bytes, whichever comes first.
    virtual std::expected<std::string, FileError> read_up_to(std::size_t limit) = 0;
};

// A file open for writing; closed when released if it was not closed before.
class OutputFile {
  public:
    virtual ~OutputFile() = default;
    // Hands every byte to the system, in as many calls as it takes.
    virtual std::expected<void, FileError> write_all(std::span<const std::uint8_t> bytes) = 0;
    // Asks the system to write what it holds of the file through to the device.
    virtual std::expected<void, FileError> flush_to_device() = 0;
    virtual std::expected<void, FileError> close() = 0;
};

// Files on the computer's drives, with the system's own error codes and messages
// (GetLastError and FormatMessage on Windows, errno and strerror on Linux).
//
// What a drive holds is outside input: both calls take only a plain file. A symbolic link (a
// reparse point on Windows) in the named place is not followed, so it fails with the system's
// error (ELOOP on Linux) or as not a plain file; a folder, FIFO, device or socket fails as not a
// plain file (error code 0, kind InvalidInput), and opening never waits for another program
// (a FIFO without a writer, a file lease).
class FileFacility {
  public:
    virtual ~FileFacility() = default;
    virtual std::expected<std::unique_ptr<InputFile>, FileError>
    open_for_reading(const std::filesystem::path& path) = 0;
    // Creates the file, or empties an existing one; a link there is neither replaced nor
    // followed.
    virtual std::expected<std::unique_ptr<OutputFile>, FileError>
    create(const std::filesystem::path& path) = 0;
};

// The Win32 file calls on Windows, the POSIX ones on Linux.
FileFacility& system_file_facility();

} // namespace drelko_core::platform
