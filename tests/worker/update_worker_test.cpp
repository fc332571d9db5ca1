/*
 * Runs the update worker end to end against SimulatedSynth. Most tests call run_update with the
 * fixture's reports and connections; others call run_update_thread to test the thread body. Each
 * test first shapes the synth by hiding ports, injecting faults, or hooking after_command and
 * after_pause to change it in the middle of the run. It then checks what landed in each flash, the
 * USB commands in order, the reported milestones, the log records and the order in which
 * connections close. reported_usb_hash is global state that decides whether stage 1 is skipped,
 * and TearDown clears it after every test.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "carried_firmware.h"
#include "crash_hook.h"
#include "simulated_synth.h"
#include "support/log_capture.h"
#include "update_worker.h"
#include "util/fatal.h"
#include "version_reply.h"

namespace tessaloop {
namespace {

using namespace std::chrono_literals;
using drelko_core::UsbCommand;
using test_support::LogRecord;
using worker_test::SimulatedSynth;

// Records the reports; progress only as a count.
class RecordingReports : public UpdateReports {
  public:
    // Holds every report except progress, as text in the order received, such as "stage 2",
    // "status Connecting..." and "busy on".
    std::vector<std::string> events;
    std::size_t progress_reports = 0;

    void set_stage(std::int32_t stage) override {
        events.push_back(fmt::format("stage {}", stage));
    }
    void set_status(std::string status) override { events.push_back("status " + status); }
    void set_progress(float) override { ++progress_reports; }
    void set_busy(bool busy) override { events.push_back(busy ? "busy on" : "busy off"); }
    void show_error() override { events.push_back("error"); }
    void set_done() override { events.push_back("done"); }

    // Stages, error and done only.
    std::vector<std::string> milestones() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.starts_with("stage") || e == "error" || e == "done") out.push_back(e);
        return out;
    }
};

// True when `image` appears in `flash` at offset `at`. The size test comes first, so std::equal
// never reads past the end of the flash.
bool starts_with(const std::vector<std::uint8_t>& flash, drelko_core::Image image,
                 std::size_t at = 0) {
    return flash.size() >= at + image.size() &&
           std::equal(image.begin(), image.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
}

class UpdateWorker : public testing::Test {
  protected:
    // reported_usb_hash outlives each test, so it is cleared here to keep one test's hash from
    // skipping stage 1 in the next.
    void TearDown() override { reported_usb_hash.store(0); }

    std::expected<void, UpdateFailure> run() {
        return run_update(reports, connections, synth.setup());
    }
    std::vector<std::string> app_records() const { return log.texts("tessaloop"); }
    // Keeps only error-level records of the tessaloop module. The failure tests expect exactly one
    // such record, holding the bare error name.
    std::vector<LogRecord> app_errors() const {
        std::vector<LogRecord> out;
        for (const auto& r : log.records())
            if (r.module_path == "tessaloop" && r.level == spdlog::level::err) out.push_back(r);
        return out;
    }

    test_support::LogCapture log;
    SimulatedSynth synth;
    RecordingReports reports;
    WorkerConnections connections;
};

TEST_F(UpdateWorker, WritesEveryImageWhereItBelongsAndEndsDone) {
    ASSERT_TRUE(run());

    // Stage 1: the UF2 file on the bootloader drive.
    EXPECT_EQ(synth.uf2_drive.read("firmware.uf2"),
              std::string(usb_board_image.begin(), usb_board_image.end()));
    // Stage 2 and 4: the voice update firmware, later the voice board firmware.
    ASSERT_EQ(synth.voice_flash_at_start.size(), 2u);
    EXPECT_TRUE(starts_with(synth.voice_flash_at_start[0], voice_update_image));
    EXPECT_TRUE(starts_with(synth.voice_flash_at_start[1], voice_board_image));
    // gtest evaluates the streamed message only when the expectation fails, so front() is called
    // only on a list that is not empty.
    EXPECT_TRUE(synth.device.voice.errors().empty()) << synth.device.voice.errors().front();
    // Stage 3: two regions, the content bank at the end of the flash.
    const auto& ui = synth.device.ui;
    // The content bank starts at 0x111000 (1,118,208) and, being 978,226 bytes long, ends at
    // 2,096,434.
    EXPECT_EQ(ui.headers(),
              (std::vector<sim::UiFlasher::RegionHeader>{{0, 784'540}, {0x111000, 978'226}}));
    EXPECT_TRUE(ui.finished());
    EXPECT_TRUE(starts_with(ui.flash(), ui_board_image, 0));
    EXPECT_TRUE(starts_with(ui.flash(), content_bank_image, 0x111000));

    EXPECT_EQ(synth.commands(),
              (std::vector{UsbCommand::BootMassStorage, UsbCommand::StartBootloader,
                           UsbCommand::StartVoice, UsbCommand::StartBootloader,
                           UsbCommand::StartVoice, UsbCommand::RestoreUsbMidi}));
    EXPECT_EQ(reports.milestones(),
              (std::vector<std::string>{"stage 1", "stage 2", "stage 3", "stage 4", "done"}));
    // Stage 2 shows "Connecting..." with the busy bar before anything is opened.
    const auto stage2 = std::find(reports.events.begin(), reports.events.end(), "stage 2");
    // If "stage 2" is missing, find returns end and the distance is 0. This check then stops the
    // test before the two dereferences below.
    ASSERT_GE(reports.events.end() - stage2, 3);
    EXPECT_EQ(*(stage2 + 1), "status Connecting...");
    EXPECT_EQ(*(stage2 + 2), "busy on");
    EXPECT_GT(reports.progress_reports, 0u);

    EXPECT_EQ(app_records(),
              (std::vector<std::string>{"Updating USB firmware", "Uploading voice update firmware",
                                        "Updating UI firmware", "Updating voice firmware",
                                        "Restoring USB MIDI"}));
    // The worker's records come between the engine's, in the order of the stages.
    const std::vector<std::string> milestones = {
        "Updating USB firmware",   "Connecting to USB",    "Uploading voice update firmware",
        "Connecting to voice",     "Updating UI firmware", "Connecting to UI",
        "Updating voice firmware", "Connecting to voice",  "Restoring USB MIDI"};
    std::vector<std::string> seen;
    // Filters the records of every module down to the milestone texts and keeps repeats, so each
    // of the two "Connecting to voice" records must appear in its own place.
    for (const auto& text : log.texts())
        if (std::find(milestones.begin(), milestones.end(), text) != milestones.end())
            seen.push_back(text);
    EXPECT_EQ(seen, milestones);

    // The connections stay with the caller until its thread ends.
    EXPECT_TRUE(connections.midi && connections.serial);
}

TEST_F(UpdateWorker, SkipsTheUsbBoardOnlyWhenTheSynthReportedTheCarriedHash) {
    struct Case {
        std::uint64_t reported;
        bool skipped;
    };
    // XOR with 0x100 flips bit 8, giving a hash one bit away from the carried one. Only an exact
    // match skips stage 1.
    const Case cases[] = {
        {UPDATER_VERSION_HASH, true},
        {0, false},                             // no reply at start-up
        {UPDATER_VERSION_HASH ^ 0x100, false}, // another USB firmware
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        test_support::LogCapture case_log;
        // Each case builds its own synth, log, reports and connections, so a drive or a record
        // from one case cannot reach the next. Only the global hash is shared, and each case
        // overwrites it before its run.
        SimulatedSynth case_synth;
        RecordingReports case_reports;
        WorkerConnections case_connections;
        reported_usb_hash.store(c.reported);

        ASSERT_TRUE(run_update(case_reports, case_connections, case_synth.setup()));

        EXPECT_EQ(case_synth.uf2_drive.read("firmware.uf2").has_value(), !c.skipped);
        EXPECT_EQ(case_synth.commands().front(), c.skipped ? UsbCommand::StartBootloader
                                                           : UsbCommand::BootMassStorage);
        EXPECT_EQ(case_reports.milestones(),
                  (std::vector<std::string>{"stage 1", "stage 2", "stage 3", "stage 4", "done"}));
        const auto records = case_log.texts("tessaloop");
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[0], "Updating USB firmware");
        // In every case, the second record is the skip message exactly when the USB board was
        // skipped.
        EXPECT_EQ(records[1] == "USB firmware already updated, skipping", c.skipped);
    }
}

// The waits the program runs with, which run_update_entry takes from WorkerSetup's defaults:
// 1 s after a drive scan that finds no drive and after a failed connection attempt, 10 s for
// each board step, 20 s after an erase.
TEST_F(UpdateWorker, TheProgramsOwnWaits) {
    // Only os is set, so the timeouts and pauses come from WorkerSetup's own defaults rather than
    // from setup()'s 1 ms and 2 s.
    const WorkerSetup program{.os = synth.setup().os};
    EXPECT_EQ(program.board_step_timeout, 10s);
    EXPECT_EQ(program.erase_timeout, 20s);

    // The drive appears after the first scan; the MIDI port after the first attempt.
    synth.boots_to_mass_storage = false;
    synth.midi.inputs.clear();
    // Pause 1 follows the empty drive scan and adds the drive, so the next scan finds it. Pause 2
    // follows the failed MIDI attempt and brings the input back, so the run needs exactly the two
    // 1 s pauses checked below.
    synth.after_pause = [this](std::size_t pauses) {
        if (pauses == 1) synth.drives.drives.push_back({synth.uf2_drive.root()});
        if (pauses == 2) {
            auto lock = synth.midi.lock();
            synth.midi.inputs = {{"Tamberly 6 MIDI 1"}};
        }
    };

    ASSERT_TRUE(run_update(reports, connections, program));

    EXPECT_EQ(synth.pauses, (std::vector<std::chrono::nanoseconds>{1s, 1s}));
    EXPECT_TRUE(synth.uf2_drive.read("firmware.uf2"));
}

TEST_F(UpdateWorker, MidiOpeningAtTheFifthAttemptAfterOneSerialAttempt) {
    reported_usb_hash.store(UPDATER_VERSION_HASH);
    synth.midi.inputs.clear();
    // Attempts 1 to 4 fail, and each is followed by a 1 ms pause. The input appears during pause
    // 4, so attempt 5 opens the connection after four error records.
    synth.after_pause = [this](std::size_t pauses) {
        if (pauses == 4) {
            auto lock = synth.midi.lock();
            synth.midi.inputs = {{"Tamberly 6 MIDI 1"}};
        }
    };

    ASSERT_TRUE(run());

    EXPECT_EQ(synth.pauses, std::vector<std::chrono::nanoseconds>(4, 1ms));
    EXPECT_EQ(synth.serial.listings, 1) << "the serial link is tried once, before the retries";
    const auto records = app_records();
    EXPECT_EQ(std::count(records.begin(), records.end(),
                         "Error opening MIDI connection: DeviceNotFoundError"),
              4);
}

// The failure table: where it fails, what is logged, whether RestoreUsbMidi follows.
TEST_F(UpdateWorker, NoUf2DriveFailsTheUsbBoardWithoutRestoringMidi) {
    synth.boots_to_mass_storage = false;

    const auto result = run();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to update USB: ConnectionError");
    // The stage fails after twenty pauses that each follow an empty drive scan. BootMassStorage is
    // the only command sent, so no RestoreUsbMidi follows.
    EXPECT_EQ(synth.pauses.size(), 20u);
    EXPECT_EQ(synth.commands(), std::vector{UsbCommand::BootMassStorage});
    EXPECT_EQ(reports.milestones(), (std::vector<std::string>{"stage 1", "error"}));
    EXPECT_EQ(app_errors(),
              (std::vector<LogRecord>{{spdlog::level::err, "tessaloop", "ConnectionError"}}));
}

TEST_F(UpdateWorker, NoMidiPortFailsAfterTwentyRetries) {
    // The matching hash skips stage 1, so the run starts at stage 2, where the MIDI and serial
    // connections are opened.
    reported_usb_hash.store(UPDATER_VERSION_HASH);
    synth.midi.inputs.clear();

    const auto result = run();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to open MIDI connection: DeviceNotFoundError");
    // There are 20 failed retries, each after a 1 ms pause. The serial facility was listed once,
    // before them, and the final record is the bare error name logged at error level.
    EXPECT_EQ(synth.pauses, std::vector<std::chrono::nanoseconds>(20, 1ms));
    const auto records = app_records();
    EXPECT_EQ(std::count(records.begin(), records.end(),
                         "Error opening MIDI connection: DeviceNotFoundError"),
              20);
    EXPECT_EQ(records.back(), "DeviceNotFoundError");
    EXPECT_EQ(app_errors().size(), 1u);
    EXPECT_TRUE(synth.commands().empty()) << "no RestoreUsbMidi";
    EXPECT_EQ(reports.milestones(), (std::vector<std::string>{"stage 1", "stage 2", "error"}));
    EXPECT_EQ(synth.serial.listings, 1);
}

TEST_F(UpdateWorker, NoSerialPortFailsAfterTwentyRetriesWithoutRestoringMidi) {
    reported_usb_hash.store(UPDATER_VERSION_HASH);
    synth.serial.present = false;

    const auto result = run();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to open serial connection: ConnectionError");
    // One listing comes before the retries and one after each of the 20 pauses, giving 1 + 20 =
    // 21.
    EXPECT_EQ(synth.serial.listings, 21);
    EXPECT_EQ(synth.pauses.size(), 20u);
    const auto records = app_records();
    EXPECT_EQ(std::count(records.begin(), records.end(),
                         "Error opening serial connection: ConnectionError"),
              20);
    EXPECT_EQ(records.back(), "ConnectionError");
    EXPECT_TRUE(synth.commands().empty()) << "nothing is sent on the open MIDI connection";
    EXPECT_EQ(reports.milestones(), (std::vector<std::string>{"stage 1", "stage 2", "error"}));
}

TEST_F(UpdateWorker, BoardFailuresRestoreMidiAfterTheError) {
    using Step = sim::Stm32Bootloader::Step;
    struct Case {
        const char* name;
        std::function<void(SimulatedSynth&)> fault;
        std::string message;
        std::vector<std::string> milestones;
    } cases[] = {
        {"NACK in stage 2",
         [](SimulatedSynth& s) { s.device.voice.inject(Step::EraseCommand, sim::Fault::nack()); },
         "Failed to update voice: ConnectionError",
         {"stage 1", "stage 2", "error"}},
        {"timeout in stage 3",
         [](SimulatedSynth& s) {
             s.device.ui.inject(sim::UiFlasher::Step::Header, sim::Fault::silence(), 1);
         },
         "Failed to update UI: Timeout",
         {"stage 1", "stage 2", "stage 3", "error"}},
        {"NACK in stage 4",
         [](SimulatedSynth& s) {
             // Once the first session with the bootloader has ended, the next erase is refused.
             s.after_command = [&s](UsbCommand command) {
                 if (command == UsbCommand::StartVoice)
                     s.link->with_device([&s](sim::SimDevice&) {
                         s.device.voice.inject(Step::EraseCommand, sim::Fault::nack());
                     });
             };
         },
         "Failed to update voice: ConnectionError",
         {"stage 1", "stage 2", "stage 3", "stage 4", "error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture case_log;
        SimulatedSynth case_synth;
        RecordingReports case_reports;
        WorkerConnections case_connections;
        c.fault(case_synth);
        reported_usb_hash.store(UPDATER_VERSION_HASH);

        // A 200 ms timeout keeps the silent UI header from holding the test for the 2 s default.
        const auto result = run_update(case_reports, case_connections, case_synth.setup(200ms));

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(case_reports.milestones(), c.milestones);
        EXPECT_EQ(case_synth.commands().back(), UsbCommand::RestoreUsbMidi);
        // The error is logged before RestoreUsbMidi is sent: it is the last record.
        const auto records = case_log.records();
        ASSERT_FALSE(records.empty());
        // The expected text is the part after ": ". In "Failed to update UI: Timeout" the
        // separator is at index 19, which leaves "Timeout".
        EXPECT_EQ(records.back(), (LogRecord{spdlog::level::err, "tessaloop",
                                             c.message.substr(c.message.find(": ") + 2)}));
    }
}

TEST_F(UpdateWorker, UnsentRestoreUsbMidiIsAFailureNotDone) {
    int voice_starts = 0;
    synth.after_command = [&](UsbCommand command) {
        // Counts StartVoice commands. The second one is stage 4's, and sends start failing only
        // after the synth has acted on it, so the next send, RestoreUsbMidi, is the one that
        // fails.
        if (command == UsbCommand::StartVoice && ++voice_starts == 2) {
            auto lock = synth.midi.lock();
            synth.midi.sends_fail = true;
        }
    };

    const auto result = run();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to restore USB MIDI: ConnectionError");
    EXPECT_EQ(reports.milestones(),
              (std::vector<std::string>{"stage 1", "stage 2", "stage 3", "stage 4", "error"}));
    const auto records = app_records();
    ASSERT_GE(records.size(), 3u);
    // The last three app records are the attempt, the failed send with its reason, and the bare
    // error name.
    EXPECT_EQ(
        std::vector(records.end() - 3, records.end()),
        (std::vector<std::string>{"Restoring USB MIDI", "Error sending RestoreUsbMidi: send failed",
                                  "ConnectionError"}));
}

// The thread body ends a failed run with the fatal error that the crash hook reports, and only
// then closes the connections.
struct Panicked {
    // What the panic handler saw: its message, and how many MIDI inputs were open when it ran.
    std::string message;
    std::size_t open_midi_inputs;
};
// The panic handler lambda captures nothing, so it reaches the synth's MIDI facility through this
// pointer, which the test sets before the run.
sim::FakeMidiFacility* panicking_midi = nullptr;

TEST_F(UpdateWorker, FailedThreadEndsWithItsFailureTextAsFatalError) {
    reported_usb_hash.store(UPDATER_VERSION_HASH);
    // The UI flasher stays silent at Ready, so stage 3 times out after the 100 ms given to setup.
    synth.device.ui.inject(sim::UiFlasher::Step::Ready, sim::Fault::silence());
    panicking_midi = &synth.midi;
    // Throwing from the handler unwinds out of run_update_thread into the catch below. The
    // exception carries the open-input count at the moment of the fatal error, and a count of one
    // shows the connections were still open then.
    util::set_panic_handler([](std::string_view message, const std::source_location&) {
        throw Panicked{std::string(message), panicking_midi->open_inputs()};
    });

    try {
        run_update_thread(reports, synth.setup(100ms));
        ADD_FAILURE() << "no fatal error";
    } catch (const Panicked& panicked) {
        EXPECT_EQ(panicked.message, "Failed to update UI: Timeout");
        EXPECT_EQ(panicked.open_midi_inputs, 1u) << "closed before the fatal error";
    }
    // The handler is cleared so that it cannot throw into later tests.
    util::set_panic_handler(nullptr);

    // The serial link first, while the MIDI connection is still open; then the MIDI connection.
    EXPECT_EQ(synth.midi_inputs_at_serial_close, std::vector<std::size_t>{1});
    EXPECT_EQ(synth.midi.open_inputs(), 0u);
    const auto events = synth.midi.events();
    // The MIDI facility's last two events must be the input's close and then the output's close.
    EXPECT_EQ(std::vector(events.end() - 2, events.end()),
              (std::vector<std::string>{"close input 0", "close output 0"}));
}

TEST_F(UpdateWorker, CrashHookRecordsTheFailedThreadInItsOwnForm) {
    install_crash_hook();
    reported_usb_hash.store(UPDATER_VERSION_HASH);
    synth.serial.present = false;

    // The run happens on a new, unnamed std::thread inside run_guarded, and the panic record's
    // head names that thread "<unnamed>".
    std::thread([&] { run_guarded([&] { run_update_thread(reports, synth.setup()); }); }).join();

    const auto panics = log.records("panic");
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0].level, spdlog::level::err);
    const std::string head = "thread '<unnamed>' panicked at 'Failed to open serial connection: "
                             "ConnectionError': ";
    EXPECT_EQ(panics[0].text.substr(0, head.size()), head);
    // The place of the failure, named from the project's top folder.
    const std::string place = "tessaloop/src/update_worker.cpp:";
    EXPECT_EQ(panics[0].text.substr(head.size(), place.size()), place) << panics[0].text;
    EXPECT_EQ(log.records().back().module_path, "panic") << "the thread's last record";
    EXPECT_EQ(synth.midi.open_inputs(), 0u);
}

TEST_F(UpdateWorker, SuccessfulThreadClosesItsConnections) {
    reported_usb_hash.store(UPDATER_VERSION_HASH);

    // Runs on the test's own thread, with stage 1 skipped because of the matching hash.
    run_update_thread(reports, synth.setup());

    EXPECT_EQ(reports.milestones().back(), "done");
    // The serial link first, while the MIDI connection is still open; then the MIDI connection.
    EXPECT_EQ(synth.midi_inputs_at_serial_close, std::vector<std::size_t>{1});
    EXPECT_EQ(synth.midi.open_inputs(), 0u);
}

} // namespace
} // namespace tessaloop
