#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "drelko_core/log.h"

namespace test_support {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string module_path;
    std::string text;
    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Captures every record of every module logger while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The records of one module path (all modules when empty).
    std::vector<LogRecord> records(const std::string& module_path = "") const;
    // Their texts only.
    std::vector<std::string> texts(const std::string& module_path = "") const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace test_support
