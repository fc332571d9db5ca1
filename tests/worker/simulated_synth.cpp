/*
 * Gives the update worker a synth that runs in process. SimulatedSynth watches MIDI sends and
 * takes byte 6 of each 8-byte message as a USB command. It then changes what the serial link
 * reaches by switching SynthSerialDevice's mode inside link->with_device. The device routes every
 * serial call to the voice bootloader or the UI flasher, whichever belongs to its current mode.
 * SynthSerialFacility sits between the worker and the simulated ports: it hides them when
 * `present` is false, counts listings and wraps each opened port so that the port's closing is
 * reported.
 */
#include "simulated_synth.h"

#include <algorithm>

#include "carried_firmware.h"

namespace worker_test {

using drelko_core::UsbCommand;

// In UsbBoard mode written bytes are dropped and take_output gives nothing, so the serial link is
// silent until StartBootloader switches the mode.
void SynthSerialDevice::receive(std::span<const std::uint8_t> bytes) {
    switch (mode) {
    case Mode::UsbBoard:
        break; // nobody listens
    case Mode::VoiceBootloader:
        voice.receive(bytes);
        break;
    case Mode::UiFlasher:
        ui.receive(bytes);
        break;
    }
}

std::vector<sim::Reply> SynthSerialDevice::take_output() {
    switch (mode) {
    case Mode::UsbBoard:
        return {};
    case Mode::VoiceBootloader:
        return voice.take_output();
    case Mode::UiFlasher:
        return ui.take_output();
    }
    // Reached only if `mode` holds a value outside the three enumerators.
    return {};
}

void SynthSerialDevice::purged() {
    switch (mode) {
    case Mode::UsbBoard:
        break;
    case Mode::VoiceBootloader:
        voice.purged();
        break;
    case Mode::UiFlasher:
        ui.purged();
        break;
    }
}

std::expected<std::vector<drelko_core::platform::SerialPortInfo>, drelko_core::PortError>
SynthSerialFacility::list_ports() {
    // The attempt is counted even when no port is present. An absent port gives an empty list, not
    // an error.
    ++listings;
    if (!present) return std::vector<drelko_core::platform::SerialPortInfo>{};
    return ports_.list_ports();
}

namespace {

// A port that reports its closing.
class ReportedPort final : public drelko_core::platform::SerialPort {
  public:
    ReportedPort(std::unique_ptr<SerialPort> port, std::function<void()> on_close)
        : port_(std::move(port)), on_close_(std::move(on_close)) {}
    // The wrapped port is closed first and only then is on_close called, so the callback always
    // runs after the close.
    ~ReportedPort() override {
        port_.reset();
        if (on_close_) on_close_();
    }
    std::expected<std::size_t, drelko_core::PortError> read(std::span<std::uint8_t> buffer) override {
        return port_->read(buffer);
    }
    std::expected<std::size_t, drelko_core::PortError>
    write(std::span<const std::uint8_t> bytes) override {
        return port_->write(bytes);
    }
    std::expected<void, drelko_core::PortError> purge() override { return port_->purge(); }

  private:
    std::unique_ptr<SerialPort> port_;
    std::function<void()> on_close_;
};

} // namespace

std::expected<std::unique_ptr<drelko_core::platform::SerialPort>, drelko_core::PortError>
SynthSerialFacility::open(const std::string& name,
                          const drelko_core::platform::SerialSettings& settings) {
    auto port = ports_.open(name, settings);
    if (!port) return port;
    // on_close is copied into the wrapper here, so a callback set after opening does not reach
    // ports that are already open. A failed open is returned unchanged, without a wrapper.
    return std::make_unique<ReportedPort>(std::move(*port), on_close);
}

// The initializers run in the members' order in the header. device exists before link is made from
// it, link exists before serial, and facilities_, declared last, comes after the MIDI, serial and
// drive facilities it refers to. The pause function records each pause instead of sleeping, then
// calls after_pause with the count, such as 2 on the second pause.
SimulatedSynth::SimulatedSynth()
    : link(std::make_shared<sim::SimLink>(device)),
      serial(link), facilities_{serial, midi, drives, [this](std::chrono::nanoseconds pause) {
                                    pauses.push_back(pause);
                                    if (after_pause) after_pause(pauses.size());
                                }} {
    midi.inputs = {{"Tamberly 6 MIDI 1"}};
    midi.outputs = {{"Tamberly 6 MIDI 1"}};
    midi.on_send = [this](std::span<const std::uint8_t> message) {
        // Only 8-byte messages are acted on, with the command taken from byte 6. Longer or shorter
        // messages are still sent.
        if (message.size() == 8) on_command(static_cast<UsbCommand>(message[6]));
    };
    link->record_writes(false);
    // Records how many MIDI inputs were open at each serial close, so the tests can check the
    // order in which connections close.
    serial.on_close = [this] { midi_inputs_at_serial_close.push_back(midi.open_inputs()); };
}

tessaloop::WorkerSetup SimulatedSynth::setup(std::chrono::nanoseconds timeout) const {
    return {facilities_, std::chrono::milliseconds(1), std::chrono::milliseconds(1), timeout,
            timeout};
}

std::vector<UsbCommand> SimulatedSynth::commands() const {
    std::vector<UsbCommand> out;
    for (const auto& message : midi.sent())
        out.push_back(static_cast<UsbCommand>(message.at(6)));
    return out;
}

void SimulatedSynth::on_command(UsbCommand command) {
    switch (command) {
    case UsbCommand::BootMassStorage:
        // The drive is added only while none is listed, so a repeated BootMassStorage does not
        // list it twice. With boots_to_mass_storage false, the drive appears only if a test adds
        // it.
        if (boots_to_mass_storage && drives.drives.empty())
            drives.drives.push_back({uf2_drive.root()});
        break;
    case UsbCommand::StartBootloader:
        link->with_device([this](sim::SimDevice&) {
            device.mode = SynthSerialDevice::Mode::VoiceBootloader;
            device.voice.reset();
        });
        break;
    case UsbCommand::StartVoice:
        link->with_device([this](sim::SimDevice&) {
            const auto& flash = device.voice.flash();
            voice_flash_at_start.push_back(flash);
            // Only the voice update firmware serves the UI flasher on the serial port.
            const auto& helper = tessaloop::voice_update_image;
            // The flash must begin with the whole voice update image, and bytes after it do not
            // matter. A flash that starts differently, such as one holding the voice board image,
            // leads back to UsbBoard.
            if (flash.size() >= helper.size() &&
                std::equal(helper.begin(), helper.end(), flash.begin())) {
                device.mode = SynthSerialDevice::Mode::UiFlasher;
                device.ui.reset();
            } else {
                device.mode = SynthSerialDevice::Mode::UsbBoard;
            }
        });
        break;
    case UsbCommand::RestoreUsbMidi:
        link->with_device(
            [this](sim::SimDevice&) { device.mode = SynthSerialDevice::Mode::UsbBoard; });
        break;
    case UsbCommand::RequestVersion:
        break;
    }
    // Called for every command, RequestVersion included, after any mode or drive change, so the
    // callback sees the synth in its new state.
    if (after_command) after_command(command);
}

} // namespace worker_test
