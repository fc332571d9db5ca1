/*
 * Routes the diagnostics that ALSA and JACK print on their own into the log: ALSA and JACK errors
 * as warnings, JACK information as debug. The handlers are installed once per process, by
 * whichever thread asks first.
 */
#include "midi_diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include "drelko_core/log.h"

namespace drelko_core::platform {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = drelko_core::log::get("drelko_core::platform::midi_ports");
    return log;
}

// The message is formatted into 512 bytes and cut short when longer; file and line are dropped,
// and a nonzero err adds ALSA's text for it.
void alsa_message(const char* file, int line, const char* function, int err, const char* format,
                  ...) {
    (void)file;
    (void)line;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (err != 0)
        logger()->warn("ALSA: {}: {}: {}", function, text, snd_strerror(err));
    else
        logger()->warn("ALSA: {}: {}", function, text);
}

void jack_error_message(const char* text) {
    logger()->warn("JACK: {}", text);
}
void jack_info_message(const char* text) {
    logger()->debug("JACK: {}", text);
}

} // namespace

void route_midi_library_diagnostics() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsa_message);
        jack_set_error_function(&jack_error_message);
        jack_set_info_function(&jack_info_message);
    });
}

} // namespace drelko_core::platform
