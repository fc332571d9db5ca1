#include "drelko_core/log.h"

#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace drelko_core::log {
namespace {

// Every logger writes into this one distributing sink, so replacing the sinks reaches the
// loggers made before as well.
const std::shared_ptr<spdlog::sinks::dist_sink_mt>& shared_sink() {
    static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

std::mutex loggers_mutex;

} // namespace

std::shared_ptr<spdlog::logger> get(const std::string& module_path) {
    std::lock_guard lock(loggers_mutex);
    if (auto existing = spdlog::get(module_path)) return existing;
    auto logger = std::make_shared<spdlog::logger>(module_path, shared_sink());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    logger->set_error_handler([](const std::string&) {}); // a failing log never stops an update
    spdlog::register_logger(logger);
    return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
    shared_sink()->set_sinks(std::move(sinks));
}

} // namespace drelko_core::log
