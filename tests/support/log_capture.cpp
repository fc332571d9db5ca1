/*
 * Collects every log record in memory for tests. The constructor installs one shared sink as the
 * log module's only sink, and the destructor passes an empty sink list. The sink copies each
 * message's level, logger name and payload. It does this under the base sink's mutex, and records
 * and clear lock that same mutex, so a test can read while other threads log.
 */
#include "support/log_capture.h"

namespace test_support {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<LogRecord> records;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records.push_back(LogRecord{msg.level,
                                    std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                    std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

    friend class LogCapture;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    drelko_core::log::set_sinks({sink_});
}

LogCapture::~LogCapture() {
    drelko_core::log::set_sinks({});
}

std::vector<LogRecord> LogCapture::records(const std::string& module_path) const {
    std::lock_guard lock(sink_->mutex_);
    std::vector<LogRecord> out;
    for (const auto& r : sink_->records)
        if (module_path.empty() || r.module_path == module_path) out.push_back(r);
    return out;
}

std::vector<std::string> LogCapture::texts(const std::string& module_path) const {
    std::vector<std::string> out;
    for (auto& r : records(module_path))
        out.push_back(std::move(r.text));
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex_);
    sink_->records.clear();
}

} // namespace test_support
