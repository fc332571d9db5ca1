// The facilities that have no Windows build here (RtMidi, libserialport): a fake MIDI facility
// without ports and a serial facility without ports. The tests hand in their own where they
// need more.
#include "drelko_core/platform/midi_ports.h"
#include "drelko_core/platform/serial_port.h"
#include "sim/fake_midi.h"

namespace drelko_core::platform {
namespace {

class NoSerialPorts final : public SerialPortFacility {
  public:
    std::expected<std::vector<SerialPortInfo>, PortError> list_ports() override { return {}; }
    std::expected<std::unique_ptr<SerialPort>, PortError> open(const std::string& name,
                                                               const SerialSettings&) override {
        return std::unexpected(
            PortError{PortError::Kind::NotFound, 0, "no serial port " + name + " in this build"});
    }
};

} // namespace

SerialPortFacility& system_serial_facility() {
    static NoSerialPorts facility;
    return facility;
}

MidiFacility& system_midi_facility() {
    static sim::FakeMidiFacility facility;
    return facility;
}

} // namespace drelko_core::platform
