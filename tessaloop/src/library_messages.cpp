#include "library_messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <libserialport.h>

#include "crash_hook.h"
#include "drelko_core/log.h"

namespace tessaloop {
namespace {

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = message.toUtf8();
    if (type == QtFatalMsg) {
        // Qt ends the process when a fatal message handler returns, and cannot be unwound.
        panic(text.toStdString(), context.file != nullptr ? context.file : "",
              static_cast<std::uint32_t>(context.line));
    }
    const std::string category = context.category != nullptr ? context.category : "default";
    auto logger = drelko_core::log::get(category == "default" ? "qt" : category);
    spdlog::level::level_enum level = spdlog::level::debug;
    switch (type) {
    case QtDebugMsg:
        level = spdlog::level::debug;
        break;
    case QtInfoMsg:
        level = spdlog::level::info;
        break;
    case QtWarningMsg:
        level = spdlog::level::warn;
        break;
    case QtCriticalMsg:
        level = spdlog::level::err;
        break;
    case QtFatalMsg:
        break;
    }
    logger->log(level, std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

// libserialport hands over printf-style diagnostics, each a whole line: several for every port
// call once a handler is set, so its logger is looked up once, not per line.
void on_serial_port_diagnostic(const char* format, ...) {
    static const std::shared_ptr<spdlog::logger> logger = drelko_core::log::get("libserialport");
    va_list args;
    va_start(args, format);
    va_list size_args;
    va_copy(size_args, args);
    const int size = std::vsnprintf(nullptr, 0, format, size_args);
    va_end(size_args);
    std::string text;
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(size));
    }
    va_end(args);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    logger->trace(text);
}

} // namespace

void route_library_messages() {
    qInstallMessageHandler(&on_qt_message);
    sp_set_debug_handler(&on_serial_port_diagnostic);
}

} // namespace tessaloop
