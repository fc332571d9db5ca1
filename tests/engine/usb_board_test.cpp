/*
 * Drives update_usb_board through fake MIDI, drive and file facilities. The board is told over
 * MIDI to restart as a mass-storage drive, the listed drives are scanned for a bootloader info
 * file, and the image is written as firmware.uf2 on the first drive that has one. The fixture's
 * Facilities take a pause callback that records each pause instead of sleeping and calls on_pause
 * with the count so far, so a test can add a drive between scans. Other tests call write_uf2_file
 * directly to check refused creations, the order create, write, flush, close, and which failures
 * still count as success.
 */
#include <cerrno>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_test_support.h"
#include "drelko_core/firmware_update.h"
#include "sim/fake_drives.h"
#include "sim/scripted_port.h"

namespace {

using namespace std::chrono_literals;
using namespace board_test;
using drelko_core::UpdateError;
using drelko_core::UsbCommand;
using sim::TempDrive;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
namespace fs = std::filesystem;

constexpr const char* TARGET = FIRMWARE_UPDATE;
// The update reports a drive of this type as not removable and skips it; entries without a type
// are checked.
constexpr std::uint32_t FIXED = 3;

// Turns a drive root, as the fake lists it, into the narrow text the log lines hold.
std::string utf8(const std::u16string& root) {
    return fs::path(root).string();
}

class UsbBoard : public testing::Test {
  protected:
    // Registers the board's MIDI ports, so by default the boot command has somewhere to go.
    UsbBoard() { add_synth_ports(midi_ports); }

    // attempts bounds the drive scans. Each scan that finds nothing is followed by a pause of the
    // 1 s passed here, which goes to the recorder instead of being slept.
    drelko_core::Result<void> update(std::uint64_t attempts = 3) {
        const drelko_core::platform::Facilities os{serial_ports, midi_ports, drives,
                                                   [this](std::chrono::nanoseconds pause) {
                                                       pauses.push_back(pause);
                                                       if (on_pause) on_pause(pauses.size());
                                                   }};
        return drelko_core::update_usb_board(image, progress, attempts, 1s, os);
    }
    std::vector<std::string> texts() const { return logs.texts(TARGET); }

    sim::ScriptedSerialFacility serial_ports; // none: the USB board has no serial port
    sim::FakeMidiFacility midi_ports;
    sim::FakeDriveFacility drives;
    std::vector<std::chrono::nanoseconds> pauses;
    std::function<void(std::size_t)> on_pause;
    const Bytes image = test_image(113'152);
    RecordingProgress progress;
    test_support::LogCapture logs;
};

TEST_F(UsbBoard, BootsTheBoardFindsItsDriveAndReplacesTheFirmwareFile) {
    TempDrive plain, uf2(std::string(TempDrive::RP2_INFO));
    std::ofstream(uf2.path() / "firmware.uf2") << std::string(200'000, 'x');
    drives.drives = {{u"C:\\", FIXED}, {plain.root()}, {uf2.root()}};

    ASSERT_TRUE(update());

    EXPECT_EQ(uf2.read("firmware.uf2"), std::string(image.begin(), image.end()));
    EXPECT_EQ(plain.read("firmware.uf2"), std::nullopt);
    EXPECT_TRUE(pauses.empty());
    auto calls = START_CALLS;
    calls.push_back("status Programming...");
    EXPECT_EQ(progress.calls, calls);
    // Exactly one boot command is sent, and both MIDI ends are closed again after it.
    EXPECT_EQ(midi_ports.sent(), std::vector<Bytes>{command_message(UsbCommand::BootMassStorage)});
    EXPECT_EQ(midi_ports.events(),
              (std::vector<std::string>{"open input 0 as Tamberly 6", "open output 0 as Tamberly 6",
                                        "close input 0", "close output 0"}));
    const std::vector<test_support::LogRecord> expected = {
        {info, TARGET, "Connecting to USB"},
        {debug, TARGET, "Booting to mass storage mode"},
        {debug, TARGET, "Trying to copy USB firmware to mass storage"},
        {debug, TARGET, "Checking drive C:\\"},
        {debug, TARGET, "Not a removable drive"},
        {debug, TARGET, "Checking drive " + utf8(plain.root())},
        {debug, TARGET, "Looking for info file in " + utf8(plain.root())},
        {debug, TARGET, "Info file not found"},
        {debug, TARGET, "Checking drive " + utf8(uf2.root())},
        {debug, TARGET, "Looking for info file in " + utf8(uf2.root())},
    };
    EXPECT_EQ(logs.records(FIRMWARE_UPDATE), expected);
}

TEST_F(UsbBoard, SplitsTheDriveListAtEveryNulKeepingEmptyEntries) {
    drives.drives = {{u"C:\\", FIXED}, {u"E:\\"}};
    const std::vector<std::string> filled = {
        "Checking drive C:\\",           "Not a removable drive", "Checking drive E:\\",
        "Looking for info file in E:\\", "Info file not found",   "Found drive with empty name",
        "Found drive with empty name"};
    for (bool unfilled : {false, true}) {
        SCOPED_TRACE(unfilled);
        // The fixture is reused, so counters, pauses and logs are reset before each run.
        drives.leave_unfilled = unfilled;
        drives.list_calls = 0;
        pauses.clear();
        logs.clear();

        auto result = update(1);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), UpdateError::Kind::ConnectionError);
        EXPECT_EQ(drives.list_calls, 2) << "once for the length, once for the list";
        EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>{1s});
        const auto all = texts();
        // The first three texts are the connect, the boot and the start of the one scan.
        const std::vector<std::string> scan(all.begin() + 3, all.end());
        // Nine units; unfilled, all nine are NULs and make ten empty entries.
        EXPECT_EQ(scan,
                  unfilled ? std::vector<std::string>(10, "Found drive with empty name") : filled);
    }
}

TEST_F(UsbBoard, SkipsDrivesThatAreNotItsBootloader) {
    // The first drive has an info file for another bootloader, and the second has a folder with
    // the info file's name. Neither gets a firmware file, and the scan's log stops at the third
    // drive, which is the one written.
    TempDrive other("UF2 Bootloader v1.0\r\nBoard-ID: SAMD21G18A-Feather-v0\r\n"), folder,
        uf2(std::string(TempDrive::RP2_INFO));
    // A folder in the place of the info file is no info file.
    fs::create_directory(folder.path() / "INFO_UF2.TXT");
    drives.drives = {{other.root()}, {folder.root()}, {uf2.root()}};

    ASSERT_TRUE(update());

    EXPECT_EQ(other.read("firmware.uf2"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder.path() / "firmware.uf2"));
    EXPECT_EQ(uf2.read("firmware.uf2"), std::string(image.begin(), image.end()));
    const auto all = texts();
    const std::vector<std::string> scan(all.begin() + 3, all.end());
    EXPECT_EQ(scan, (std::vector<std::string>{
                        "Checking drive " + utf8(other.root()),
                        "Looking for info file in " + utf8(other.root()), "Not a RPI-RP2 info file",
                        "Checking drive " + utf8(folder.root()),
                        "Looking for info file in " + utf8(folder.root()), "Info file not found",
                        "Checking drive " + utf8(uf2.root()),
                        "Looking for info file in " + utf8(uf2.root())}));
}

// When reads fail, is_uf2_drive answers false and logs the error with its operation, code, kind
// and message; create is never reached.
TEST(Uf2Drive, AnInfoFileThatCannotBeReadSkipsTheDriveWithTheError) {
    // Reads fail with EIO, as on a drive that went away after its info file opened.
    class UnreadableFiles : public drelko_core::platform::FileFacility {
      public:
        std::expected<std::unique_ptr<drelko_core::platform::InputFile>, drelko_core::FileError>
        open_for_reading(const fs::path& path) override {
            return std::make_unique<File>(path);
        }
        std::expected<std::unique_ptr<drelko_core::platform::OutputFile>, drelko_core::FileError>
        create(const fs::path& path) override {
            ADD_FAILURE() << "nothing is created when the info file cannot be read";
            return std::unexpected(drelko_core::FileError{
                "creating " + path.string(), drelko_core::IoErrorKind::Other, 0, "not expected"});
        }

      private:
        struct File : drelko_core::platform::InputFile {
            // Keeps the path only to name it in the error.
            explicit File(fs::path path) : path(std::move(path)) {}
            std::expected<std::string, drelko_core::FileError> read_up_to(std::size_t) override {
                return std::unexpected(drelko_core::FileError{
                    "reading " + path.string(), drelko_core::IoErrorKind::Disconnected, EIO,
                    "Input/output error"});
            }
            fs::path path;
        };
    } files;
    test_support::LogCapture logs;

    EXPECT_FALSE(drelko_core::is_uf2_drive("E:", files));

    EXPECT_EQ(
        logs.records(TARGET),
        (std::vector<test_support::LogRecord>{
            {debug, TARGET, "Looking for info file in E:"},
            {err, TARGET,
             "Error reading UF2 info file: reading " + (fs::path("E:") / "INFO_UF2.TXT").string() +
                 ": os error 5, kind Disconnected: Input/output error"}}));
}

// Zero attempts still send the boot command, but the update never lists drives or pauses, and it
// ends as a ConnectionError.
TEST_F(UsbBoard, WithZeroAttemptsOnlyBootsTheBoard) {
    auto result = update(0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateError::Kind::ConnectionError);
    EXPECT_EQ(midi_ports.sent(), std::vector<Bytes>{command_message(UsbCommand::BootMassStorage)});
    EXPECT_EQ(drives.list_calls, 0);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"Connecting to USB", "Booting to mass storage mode"}));
    EXPECT_EQ(progress.calls, START_CALLS);
}

TEST_F(UsbBoard, PausesAfterEveryScanThatFoundNothing) {
    TempDrive uf2(std::string(TempDrive::RP2_INFO));
    struct Case {
        std::uint64_t attempts;
        std::optional<std::size_t> drive_after_pause;
        bool succeeds;
        std::size_t pauses;
    };
    // Each scan that finds nothing is followed by a pause, the last scan included. With the drive
    // added at pause 2, scan 3 finds it: two pauses and three scans. With 3 attempts, the drive
    // added at pause 3 comes after the last scan, so the update fails. An empty drive_after_pause
    // never compares equal, so no drive is added.
    for (const Case& c :
         {Case{20, 2, true, 2}, Case{20, std::nullopt, false, 20}, Case{3, 3, false, 3}}) {
        drives.drives.clear();
        pauses.clear();
        logs.clear();
        on_pause = [&](std::size_t pause) {
            if (pause == c.drive_after_pause) drives.drives.push_back({uf2.root()});
        };

        EXPECT_EQ(update(c.attempts).has_value(), c.succeeds);
        EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(c.pauses, 1s));
        EXPECT_EQ(std::ranges::count(texts(), "Trying to copy USB firmware to mass storage"),
                  static_cast<long>(c.succeeds ? c.pauses + 1 : c.pauses));
    }
}

// The scan stops at the first bootloader drive; the second is never even checked.
TEST_F(UsbBoard, WritesOnlyTheFirstOfTwoBootloaderDrives) {
    TempDrive first(std::string(TempDrive::RP2_INFO)), second(std::string(TempDrive::RP2_INFO));
    drives.drives = {{first.root()}, {second.root()}};
    ASSERT_TRUE(update());
    EXPECT_EQ(first.read("firmware.uf2"), std::string(image.begin(), image.end()));
    EXPECT_EQ(second.read("firmware.uf2"), std::nullopt);
    EXPECT_EQ(std::ranges::count(texts(), "Checking drive " + utf8(second.root())), 0);
}

// With no MIDI ports, no boot command is sent or logged, and a drive that is already there is
// still written.
TEST_F(UsbBoard, SucceedsWhenTheBoardIsAlreadyInItsBootloader) {
    midi_ports.inputs.clear();
    midi_ports.outputs.clear();
    TempDrive uf2(std::string(TempDrive::RP2_INFO));
    drives.drives = {{uf2.root()}};
    ASSERT_TRUE(update());
    EXPECT_EQ(uf2.read("firmware.uf2"), std::string(image.begin(), image.end()));
    EXPECT_TRUE(midi_ports.sent().empty());
    EXPECT_EQ(std::ranges::count(texts(), "Booting to mass storage mode"), 0);
}

TEST_F(UsbBoard, AFailedBootMassStorageSendIsIgnored) {
    // The board may restart into its bootloader all the same, or sit there already.
    midi_ports.sends_fail = true;
    TempDrive uf2(std::string(TempDrive::RP2_INFO));
    drives.drives = {{uf2.root()}};
    ASSERT_TRUE(update());
    EXPECT_EQ(uf2.read("firmware.uf2"), std::string(image.begin(), image.end()));
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"Connecting to USB", "Booting to mass storage mode",
                                        "Trying to copy USB firmware to mass storage",
                                        "Checking drive " + utf8(uf2.root()),
                                        "Looking for info file in " + utf8(uf2.root())}));
}

TEST_F(UsbBoard, AFirmwareFileThatCannotBeCreatedEndsWithItsIoError) {
    // A file off the drive that a link on the drive may point to; it must stay as it is.
    TempDrive elsewhere;
    const fs::path outside = elsewhere.path() / "outside.txt";
    std::ofstream(outside) << "not to be overwritten";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        int code;
    };
    // Each case spoils the firmware file's place on a fresh bootloader drive. Creation then fails
    // with the case's errno and its standard message, under the operation of creating that path,
    // after the Programming status and with no further scan. The file outside keeps its text, and
    // nothing appears where the dangling link points.
    const std::vector<Case> cases = {
        {"a folder stands there",
         [](const fs::path& root) { fs::create_directory(root / "firmware.uf2"); }, EISDIR},
        // A genuine bootloader drive is FAT and holds no links: a link there is not followed
        // and not replaced, and the drive is not written.
        {"a link to a file outside the drive",
         [&](const fs::path& root) { fs::create_symlink(outside, root / "firmware.uf2"); }, ELOOP},
        {"a link to a file not yet there",
         [&](const fs::path& root) {
             fs::create_symlink(elsewhere.path() / "new.uf2", root / "firmware.uf2");
         },
         ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive uf2(std::string(TempDrive::RP2_INFO));
        c.spoil(uf2.path());
        drives.drives = {{uf2.root()}};
        // The fixture's progress is shared by all cases, so its calls are cleared for each one.
        progress.calls.clear();

        auto result = update();

        ASSERT_FALSE(result);
        ASSERT_TRUE(result.error().is_file_error()) << to_debug_text(result.error());
        const drelko_core::FileError& error = result.error().file_error();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, std::generic_category().message(c.code));
        EXPECT_EQ(error.operation, "creating " + (uf2.path() / "firmware.uf2").string());
        EXPECT_EQ(progress.calls.back(), "status Programming...");
        EXPECT_TRUE(pauses.empty()) << "a drive that was found is not scanned for again";
        EXPECT_EQ(elsewhere.read("outside.txt"), "not to be overwritten");
        EXPECT_EQ(elsewhere.read("new.uf2"), std::nullopt);
    }

    // A directory that does not exist makes the creation fail with NotFound.
    auto missing =
        drelko_core::write_uf2_file(image, fs::temp_directory_path() / "tessaloop-no-such-drive");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().file_error().kind, drelko_core::IoErrorKind::NotFound);
}

// Files that are only recorded: "create <name>", "write <bytes>", "flush", "close"; the
// operation named in `fails` fails with EIO.
class RecordedFiles : public drelko_core::platform::FileFacility {
  public:
    // Every call in order, including the one that fails.
    std::vector<std::string> calls;
    // Prefix of the call that fails; an empty value makes no call fail.
    std::string fails;

    std::expected<std::unique_ptr<drelko_core::platform::InputFile>, drelko_core::FileError>
    open_for_reading(const fs::path& path) override {
        // Opening always fails; these tests only create files.
        return std::unexpected(failure("opening " + path.string()));
    }
    std::expected<std::unique_ptr<drelko_core::platform::OutputFile>, drelko_core::FileError>
    create(const fs::path& path) override {
        calls.push_back("create " + path.filename().string());
        // The create call is recorded before it fails.
        if (fails == "create") return std::unexpected(failure("creating"));
        return std::make_unique<File>(*this);
    }

  private:
    static drelko_core::FileError failure(std::string operation) {
        return {std::move(operation), drelko_core::IoErrorKind::Disconnected, EIO,
                "Input/output error"};
    }
    std::expected<void, drelko_core::FileError> record(std::string call, const char* operation) {
        // Matched as a prefix, so "write" catches "write 4". The empty check is needed because
        // every call starts with the empty string.
        const bool failing = call.starts_with(fails) && !fails.empty();
        calls.push_back(std::move(call));
        if (failing) return std::unexpected(failure(operation));
        return {};
    }

    // Holds a reference to its RecordedFiles, which must outlive it.
    class File : public drelko_core::platform::OutputFile {
      public:
        explicit File(RecordedFiles& files) : files_(files) {}
        std::expected<void, drelko_core::FileError>
        write_all(std::span<const std::uint8_t> bytes) override {
            // Only the byte count is recorded.
            return files_.record(fmt::format("write {}", bytes.size()), "writing");
        }
        std::expected<void, drelko_core::FileError> flush_to_device() override {
            return files_.record("flush", "flushing");
        }
        std::expected<void, drelko_core::FileError> close() override {
            return files_.record("close", "closing");
        }

      private:
        RecordedFiles& files_;
    };
};

TEST(Uf2File, IsWrittenThroughToTheDeviceBeforeItIsClosed) {
    struct Case {
        const char* fails;
        bool succeeds;
        std::vector<std::string> calls;
        std::vector<std::string> records;
    };
    // The order is create, one write of all four bytes, flush, close. A failed flush or close is
    // logged and still counts as success. A failed write or create returns an IoError, stops the
    // sequence there and logs nothing.
    const std::vector<std::string> all = {"create firmware.uf2", "write 4", "flush", "close"};
    const char* failure = "os error 5, kind Disconnected: Input/output error";
    const std::vector<Case> cases = {
        {"", true, all, {}},
        // Every byte was handed over: the boot ROM may already be restarting the board.
        {"flush", true, all, {fmt::format("Flushing the UF2 file failed: flushing: {}", failure)}},
        {"close", true, all, {fmt::format("Closing the UF2 file failed: closing: {}", failure)}},
        {"write", false, {"create firmware.uf2", "write 4"}, {}},
        {"create", false, {"create firmware.uf2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fails);
        RecordedFiles files;
        files.fails = c.fails;
        test_support::LogCapture logs;

        const auto result = drelko_core::write_uf2_file(Bytes{1, 2, 3, 4}, "E:", files);

        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(result.error().kind(), UpdateError::Kind::IoError);
        }
        EXPECT_EQ(files.calls, c.calls);
        EXPECT_EQ(logs.texts(TARGET), c.records);
    }
}

} // namespace
