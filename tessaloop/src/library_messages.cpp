#include "library_messages.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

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
// call once a handler is set, so its logger is looked up once, and a line is formatted once,
// into a buffer on the stack; only a line too long for it is formatted again, into one that
// fits.
void on_serial_port_diagnostic(const char* format, ...) {
    static const std::shared_ptr<spdlog::logger> logger = drelko_core::log::get("libserialport");
    std::array<char, 512> buffer;
    std::string long_line;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    std::string_view text;
    if (size >= 0 && static_cast<std::size_t>(size) < buffer.size()) {
        text = std::string_view(buffer.data(), static_cast<std::size_t>(size));
    } else if (size >= 0) {
        long_line.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(long_line.data(), long_line.size(), format, again);
        long_line.pop_back();
        text = long_line;
    }
    va_end(again);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    logger->trace(text);
}

} // namespace

void route_library_messages() {
    qInstallMessageHandler(&on_qt_message);
    sp_set_debug_handler(&on_serial_port_diagnostic);
}

} // namespace tessaloop
