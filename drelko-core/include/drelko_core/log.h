#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace drelko_core::log {

// One logger per module path ("drelko_core::serial_connection", "tessaloop", ...). Every logger
// writes to the same set of sinks, at level trace, and never throws.
std::shared_ptr<spdlog::logger> get(const std::string& module_path);

// Replaces the sinks that every logger, existing and future, writes to.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

} // namespace drelko_core::log
