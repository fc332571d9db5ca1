#include "update_worker.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "carried_firmware.h"
#include "drelko_core/log.h"
#include "util/build.h"
#include "util/fatal.h"
#include "version_reply.h"
#include "window_reports.h"

namespace tessaloop {

using drelko_core::MidiConnection;
using drelko_core::UpdateError;
using drelko_core::UsbCommand;

namespace {

void ignore_midi_input(std::uint64_t, std::span<const std::uint8_t>) {}

drelko_core::Result<MidiConnection> open_midi(const WorkerSetup& setup) {
    return drelko_core::open_midi_connection(ignore_midi_input, setup.os.midi);
}

} // namespace

std::string UpdateFailure::message() const {
    return fmt::format("{}: {}", failure_text, drelko_core::to_debug_text(error));
}

UpdateError handle_error(UpdateError error, MidiConnection* midi, UpdateReports& reports) {
    drelko_core::log::get("tessaloop")->error("{}", drelko_core::to_debug_text(error));
    reports.show_error();
    if (midi) (void)drelko_core::send_sysex_command(*midi, UsbCommand::RestoreUsbMidi);
    return error;
}

std::expected<void, UpdateFailure> run_update(UpdateReports& reports, WorkerConnections& held,
                                              const WorkerSetup& setup) {
    const auto log = drelko_core::log::get("tessaloop");
    const auto fail = [&](std::string_view failure_text, UpdateError error, MidiConnection* midi) {
        return std::unexpected(
            UpdateFailure{failure_text, handle_error(std::move(error), midi, reports)});
    };

    // Stage 1: the USB board, unless the synth already runs the carried USB firmware.
    log->debug("Updating USB firmware");
    reports.set_stage(1);
    if (reported_usb_hash.load(std::memory_order_relaxed) == UPDATER_VERSION_HASH) {
        log->debug("USB firmware already updated, skipping");
    } else if (auto updated = drelko_core::update_usb_board(
                   usb_board_image, reports, USB_DRIVE_ATTEMPTS, setup.usb_drive_pause, setup.os);
               !updated) {
        return fail("Failed to update USB", std::move(updated.error()), nullptr);
    }

    // Stage 2: the connections, then the voice update firmware. Both first attempts come before
    // any retry; a serial link that opens at once stays open while MIDI is retried.
    reports.set_stage(2);
    reports.set_status("Connecting...");
    reports.set_busy(true);
    auto midi = open_midi(setup);
    auto serial = drelko_core::connect_serial(setup.os.serial);
    if (serial) held.serial = std::move(*serial);
    for (int retry = 0; !midi && retry < CONNECT_RETRIES; ++retry) {
        log->debug("Error opening MIDI connection: {}", drelko_core::to_debug_text(midi.error()));
        setup.os.sleep(setup.connect_retry_pause);
        midi = open_midi(setup);
    }
    // Nothing has been sent on a MIDI connection yet, so nothing needs restoring.
    if (!midi) return fail("Failed to open MIDI connection", std::move(midi.error()), nullptr);
    held.midi = std::move(*midi);
    for (int retry = 0; !held.serial && retry < CONNECT_RETRIES; ++retry) {
        log->debug("Error opening serial connection: {}",
                   drelko_core::to_debug_text(serial.error()));
        setup.os.sleep(setup.connect_retry_pause);
        serial = drelko_core::connect_serial(setup.os.serial);
        if (serial) held.serial = std::move(*serial);
    }
    if (!held.serial)
        return fail("Failed to open serial connection", std::move(serial.error()), nullptr);
    MidiConnection& midi_link = *held.midi;
    drelko_core::SerialConnection& serial_link = *held.serial;
    const auto update_voice = [&](drelko_core::Image image) {
        return drelko_core::update_voice_board(image, midi_link, serial_link, reports,
                                               setup.board_step_timeout, setup.erase_timeout);
    };

    log->debug("Uploading voice update firmware");
    if (auto updated = update_voice(voice_update_image); !updated)
        return fail("Failed to update voice", std::move(updated.error()), &midi_link);

    // Stage 3: the UI board firmware at the start of its flash, the content bank at the end.
    log->debug("Updating UI firmware");
    const auto content_bank_offset = static_cast<std::uint32_t>(
        util::flash_end_offset(content_bank_image.size(), UI_FLASH_SIZE, UI_FLASH_SECTOR));
    reports.set_stage(3);
    const std::array<drelko_core::FlashRegion, 2> regions{{
        {0, ui_board_image},
        {content_bank_offset, content_bank_image},
    }};
    if (auto updated = drelko_core::update_ui_board(regions, serial_link, reports,
                                                    setup.board_step_timeout, setup.erase_timeout);
        !updated)
        return fail("Failed to update UI", std::move(updated.error()), &midi_link);

    // Stage 4: the voice board firmware.
    log->debug("Updating voice firmware");
    reports.set_stage(4);
    if (auto updated = update_voice(voice_board_image); !updated)
        return fail("Failed to update voice", std::move(updated.error()), &midi_link);

    // Every board is written; the USB board must still go back to its normal operation. If it
    // cannot be told so, the synth is not ready for use and the user must power it off and on:
    // that is a failure, not "done".
    log->debug("Restoring USB MIDI");
    if (auto sent = drelko_core::send_sysex_command(midi_link, UsbCommand::RestoreUsbMidi); !sent) {
        log->debug("Error sending RestoreUsbMidi: {}", sent.error().text);
        return fail("Failed to restore USB MIDI", UpdateError::connection_error(), &midi_link);
    }
    reports.set_done();
    return {};
}

void run_update_thread(UpdateReports& reports, const WorkerSetup& setup) {
    WorkerConnections connections;
    if (auto updated = run_update(reports, connections, setup); !updated)
        util::fatal_error(updated.error().message());
}

void run_update_entry(WindowHandle handle) {
    WindowReports reports(std::move(handle));
    run_update_thread(reports);
}

} // namespace tessaloop
