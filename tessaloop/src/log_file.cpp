#include "log_file.h"

#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

#include <spdlog/sinks/base_sink.h>

#include "drelko_core/log.h"
#include "log_file_handle.h"

namespace tessaloop {
namespace {

std::string_view level_word(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARN";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "ERROR";
    case spdlog::level::off:
        break;
    case spdlog::level::n_levels:
        break;
    }
    return "ERROR";
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
}

// The log file. Opened by the first record; each record is formatted into one buffer (on the
// stack for all but long records) and handed to the system in one write, with nothing buffered
// in between. The sink's lock keeps the writes of different threads apart.
// The line layout is fixed: a global pattern set through spdlog does not reach this sink.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit LogFileSink(std::filesystem::path path) : path_(std::move(path)) {
        formatter_ = std::make_unique<LogLineFormatter>();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!open_tried_) {
            open_tried_ = true;
            file_ = LogFileHandle::open(path_);
        }
        if (!file_) return; // unopenable: the record is lost
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        (void)file_->write_all(std::span<const char>(line.data(), line.size()));
    }
    void flush_() override {} // every record is in the system's hands already
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

  private:
    std::filesystem::path path_;
    bool open_tried_ = false;
    std::unique_ptr<LogFileHandle> file_;
};

} // namespace

std::filesystem::path log_file_path(const std::filesystem::path& local_app_data) {
    return local_app_data / LOG_FOLDER_NAME / LOG_FILE_NAME;
}

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    append(dest, level_word(msg.level));
    append(dest, " [");
    append(dest, msg.logger_name.size() == 0
                     ? std::string_view("<unnamed>")
                     : std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, "] ");
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    append(dest, "\n");
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
    return std::make_unique<LogLineFormatter>();
}

std::expected<void, std::string> start_logger(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return std::unexpected("the log path names a folder: " + path.string());
    const std::filesystem::path folder = path.parent_path();
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected("cannot create the log folder " + folder.string() + ": " +
                               error.message());
    if (!std::filesystem::is_directory(folder, error))
        return std::unexpected("the log folder is not a folder: " + folder.string());
    drelko_core::log::set_sinks({std::make_shared<LogFileSink>(path)});
    return {};
}

} // namespace tessaloop
