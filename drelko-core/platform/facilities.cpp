/*
 * Builds once, on first call, the process-wide Facilities from each system facility plus a sleep
 * that blocks the calling thread; later calls return that same object.
 */
#include "drelko_core/platform/facilities.h"

#include <thread>

namespace drelko_core::platform {

const Facilities& system_facilities() {
    static const Facilities facilities{
        system_serial_facility(),
        system_midi_facility(),
        system_drive_facility(),
        [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); },
        system_file_facility(),
    };
    return facilities;
}

} // namespace drelko_core::platform
