#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drelko_core/midi_connection.h"
#include "drelko_core/platform/facilities.h"
#include "sim/fake_drives.h"
#include "sim/fake_midi.h"
#include "sim/sim_serial.h"
#include "sim/stm32_bootloader.h"
#include "sim/ui_flasher.h"
#include "update_worker.h"

namespace worker_test {

// What the synth's USB serial port leads to: nothing at first, the voice board's STM32 system
// bootloader after StartBootloader, and the UI flasher once the voice board runs its (update)
// firmware after StartVoice.
class SynthSerialDevice : public sim::SimDevice {
  public:
    enum class Mode { UsbBoard, VoiceBootloader, UiFlasher };

    Mode mode = Mode::UsbBoard;
    sim::Stm32Bootloader voice;
    sim::UiFlasher ui;

    void receive(std::span<const std::uint8_t> bytes) override;
    std::vector<sim::Reply> take_output() override;
    void purged() override;
};

// A serial-port facility that can lose the synth's port and counts the attempts to find it.
class SynthSerialFacility : public drelko_core::platform::SerialPortFacility {
  public:
    explicit SynthSerialFacility(std::shared_ptr<sim::SimLink> link) : ports_(std::move(link)) {}

    bool present = true;
    int listings = 0;
    // Called when a port opened here is closed.
    std::function<void()> on_close;

    std::expected<std::vector<drelko_core::platform::SerialPortInfo>, drelko_core::PortError>
    list_ports() override;
    std::expected<std::unique_ptr<drelko_core::platform::SerialPort>, drelko_core::PortError>
    open(const std::string& name, const drelko_core::platform::SerialSettings& settings) override;

  private:
    sim::SimSerialFacility ports_;
};

// The whole synth in process: its MIDI ports (which take the USB commands), its serial port with
// the voice board's bootloader and the UI flasher behind it, and the UF2 bootloader drive that
// appears in a temporary folder after BootMassStorage. Pauses are recorded, never slept.
class SimulatedSynth {
  public:
    SimulatedSynth();

    // What the update worker runs with against this synth: its facilities, pauses of 1 ms (only
    // recorded) and `timeout` for each board step and each erase.
    tessaloop::WorkerSetup setup(std::chrono::nanoseconds timeout = std::chrono::seconds(2)) const;

    // The commands received, in order.
    std::vector<drelko_core::UsbCommand> commands() const;
    // Runs after the synth has acted on a command (on the thread that sent it).
    std::function<void(drelko_core::UsbCommand)> after_command;
    // Runs after each recorded pause, with the number of pauses so far.
    std::function<void(std::size_t)> after_pause;

    sim::FakeMidiFacility midi;
    SynthSerialDevice device;
    std::shared_ptr<sim::SimLink> link;
    SynthSerialFacility serial;
    sim::FakeDriveFacility drives;
    sim::TempDrive uf2_drive{std::string(sim::TempDrive::RP2_INFO)};
    bool boots_to_mass_storage = true;
    // The voice board's flash each time it was told to leave its bootloader.
    std::vector<std::vector<std::uint8_t>> voice_flash_at_start;
    std::vector<std::chrono::nanoseconds> pauses;
    // For each close of the serial port: how many MIDI inputs were open then.
    std::vector<std::size_t> midi_inputs_at_serial_close;

  private:
    void on_command(drelko_core::UsbCommand command);

    drelko_core::platform::Facilities facilities_;
};

} // namespace worker_test
