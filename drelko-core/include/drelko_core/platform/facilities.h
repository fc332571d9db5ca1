#pragma once

#include <chrono>
#include <functional>

#include "drelko_core/platform/drives.h"
#include "drelko_core/platform/files.h"
#include "drelko_core/platform/midi_ports.h"
#include "drelko_core/platform/serial_port.h"

namespace drelko_core::platform {

using SleepFunction = std::function<void(std::chrono::nanoseconds)>;

// Everything through which the engine reaches the operating system. Tests hand in fakes.
struct Facilities {
    SerialPortFacility& serial;
    MidiFacility& midi;
    DriveFacility& drives;
    SleepFunction sleep;
    FileFacility& files = system_file_facility(); // the system's unless a test hands in one
};

// The operating system's own facilities (libserialport, RtMidi, the drive list, real sleep,
// files).
const Facilities& system_facilities();

} // namespace drelko_core::platform
