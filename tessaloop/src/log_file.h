#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/formatter.h>

namespace tessaloop {

// The log file's place under the user's local application-data folder.
inline constexpr const char* LOG_FOLDER_NAME = "Windlemoor";
inline constexpr const char* LOG_FILE_NAME = "Tamberly 6 Firmware Update.log";

std::filesystem::path log_file_path(const std::filesystem::path& local_app_data);

// One record per line: the level word, the module path in brackets, the text and a line feed;
// no time stamp, no thread name. A record without a module path shows "<unnamed>".
class LogLineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// Sends every module logger's records to the log file at `path`, at level trace.
//
// Fails when `path` names a folder or when its parent folder cannot be made or is not a
// folder; the parent is created with any missing parent of its own. The file itself is opened
// (created, or truncated when it exists) by the first record. If it cannot be opened, the
// records are lost and the program runs on without a log. Each record is written whole, in one
// write call, the moment it is made; child processes never get the file.
std::expected<void, std::string> start_logger(const std::filesystem::path& path);

} // namespace tessaloop
