// The USB board update's drive scan on the Win32 drive facility, with the drives of
// wine_fixture.h: Wine's drive manager lists them, Wine's file system reads and writes them.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drelko_core/firmware_update.h"
#include "engine/board_test_support.h"
#include "sim/fake_midi.h"
#include "support/log_capture.h"
#include "wine_fixture.h"

namespace {

using namespace std::chrono_literals;
using board_test::FIRMWARE_UPDATE;
using drelko_core::UpdateError;
using test_support::LogCapture;
using test_support::LogRecord;
namespace fs = std::filesystem;

// Builds the record expected from the firmware-update logger at debug level, so the lists below
// compare level, logger name and text together.
LogRecord debug(std::string text) {
    return {spdlog::level::debug, FIRMWARE_UPDATE, std::move(text)};
}
LogRecord info(std::string text) {
    return {spdlog::level::info, FIRMWARE_UPDATE, std::move(text)};
}

// Reads the whole file as raw bytes; a file that cannot be opened fails the test and gives an
// empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.is_open()) << path.string();
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Keeps each status text in the order the update reports it, so a test can check which stages were
// reached; progress and busy reports are dropped.
class RecordingProgress : public drelko_core::UpdateProgress {
  public:
    std::vector<std::string> statuses;
    void set_status(std::string status) override { statuses.push_back(std::move(status)); }
    void set_progress(float) override {}
    void set_busy(bool) override {}
};

// The system's drives, no MIDI port (the board already sits in its bootloader), and sleeps
// that are only counted.
struct Scan {
    sim::FakeMidiFacility midi;
    // Each pause the update asks for, in order. Nothing really sleeps, so scans that retry finish
    // at once.
    std::vector<std::chrono::nanoseconds> pauses;
    // Real serial and drive facilities, the fake MIDI one and a recording sleep. The lambda
    // captures this, so a copied or moved Scan would still push its pauses into the original.
    drelko_core::platform::Facilities facilities{
        drelko_core::platform::system_serial_facility(), midi,
        drelko_core::platform::system_drive_facility(),
        [this](std::chrono::nanoseconds pause) { pauses.push_back(pause); }};
};

// The records of a scan of the drives up to the UF2 bootloader drive G:.
std::vector<LogRecord> records_up_to_g() {
    // Drives come in the order of the system's list, each ended by the reason it was left. G:
    // stops at its lookup, because the tests that use this list append what differs there.
    return {debug("Trying to copy USB firmware to mass storage"),
            debug("Checking drive C:\\"),
            debug("Not a removable drive"), // although an RPI-RP2 info file lies in its root
            debug("Checking drive E:\\"),
            debug("Looking for info file in E:\\"),
            debug("Info file not found"),
            debug("Checking drive F:\\"),
            debug("Looking for info file in F:\\"),
            debug("Not a RPI-RP2 info file"),
            debug("Checking drive G:\\"),
            debug("Looking for info file in G:\\")};
}

// Tests only the info file, not the drive type; G: passes without any further record, while E: and
// F: each log why they fail.
TEST(WindowsUsbBoard, InfoFilesOnTheDrives) {
    LogCapture log;
    EXPECT_FALSE(drelko_core::is_uf2_drive("E:\\"));
    EXPECT_FALSE(drelko_core::is_uf2_drive("F:\\"));
    EXPECT_TRUE(drelko_core::is_uf2_drive("G:\\"));
    EXPECT_EQ(log.records(FIRMWARE_UPDATE), (std::vector<LogRecord>{
                                                debug("Looking for info file in E:\\"),
                                                debug("Info file not found"),
                                                debug("Looking for info file in F:\\"),
                                                debug("Not a RPI-RP2 info file"),
                                                debug("Looking for info file in G:\\"),
                                            }));
}

TEST(WindowsUsbBoard, TheImageGoesToTheFirstUf2DriveOnly) {
    const fs::path fixture = wine_fixture::folder();
    ASSERT_FALSE(fixture.empty());
    const std::vector<std::uint8_t> image = read_file(fixture / "image.bin");
    // Guards against a missing or truncated fixture image before the update runs.
    ASSERT_GT(image.size(), 1'000'000u);

    LogCapture log;
    Scan scan;
    RecordingProgress progress;
    // A failed update shows its error in full debug text.
    const auto result = drelko_core::update_usb_board(image, progress, 20, 1s, scan.facilities);
    ASSERT_TRUE(result) << drelko_core::to_debug_text(result.error());

    std::vector<LogRecord> expected{info("Connecting to USB")};
    for (auto& record : records_up_to_g())
        expected.push_back(record);
    EXPECT_EQ(log.records(FIRMWARE_UPDATE), expected);
    // Exactly two stages: the scan, then the copy; no other status is reported on success.
    EXPECT_EQ(progress.statuses, (std::vector<std::string>{"Connecting...", "Programming..."}));
    // The first scan found G:, so the update never waited for another.
    EXPECT_TRUE(scan.pauses.empty());

    // Read back through the drive letter; the test script compares from the Linux side too.
    EXPECT_EQ(read_file("G:\\firmware.uf2"), image);
    // H: is a UF2 drive too, yet gets no copy, because the scan stops at the first one found.
    for (const char* other : {"C:\\", "E:\\", "F:\\", "H:\\"})
        EXPECT_FALSE(fs::exists(fs::path(other) / "firmware.uf2")) << other;
}

// Hides the info files of the two UF2 bootloader drives G: and H: while it lives.
class HiddenInfoFiles {
  public:
    // Renames each info file to .HID, so neither G: nor H: shows an INFO_UF2.TXT and the scan
    // finds no UF2 drive at all.
    HiddenInfoFiles() {
        for (const char* drive : {"G:\\", "H:\\"}) {
            fs::rename(fs::path(drive) / "INFO_UF2.TXT", fs::path(drive) / "INFO_UF2.HID");
            hidden_.push_back(drive);
        }
    }
    // Uses the error_code overload, so a failed restore cannot throw out of the destructor.
    ~HiddenInfoFiles() {
        for (const auto& drive : hidden_) {
            std::error_code ignored;
            fs::rename(drive / "INFO_UF2.HID", drive / "INFO_UF2.TXT", ignored);
        }
    }
    // Not copyable, so two objects never try to restore the same files.
    HiddenInfoFiles(const HiddenInfoFiles&) = delete;
    HiddenInfoFiles& operator=(const HiddenInfoFiles&) = delete;

  private:
    std::vector<fs::path> hidden_;
};

// With 2 and 7ms the update walks the whole list twice, records a 7ms pause after each walk and
// ends with a connection error.
TEST(WindowsUsbBoard, ScansWithoutUf2DriveWalkTheWholeListAndPauseAfterEach) {
    HiddenInfoFiles hidden;
    LogCapture log;
    Scan scan;
    RecordingProgress progress;
    const std::vector<std::uint8_t> image(512, 0x55);

    const auto result = drelko_core::update_usb_board(image, progress, 2, 7ms, scan.facilities);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateError::connection_error());

    std::vector<LogRecord> one_scan = records_up_to_g();
    // With the info files hidden, G: now logs "not found", then H: is checked the same way, Z: is
    // left as fixed, and the list's trailing NULs show up as two empty names.
    for (auto record : {debug("Info file not found"), debug("Checking drive H:\\"),
                        debug("Looking for info file in H:\\"), debug("Info file not found"),
                        debug("Checking drive Z:\\"), debug("Not a removable drive"),
                        // the final NUL of the last root and the NUL that ends the list
                        debug("Found drive with empty name"), debug("Found drive with empty name")})
        one_scan.push_back(record);
    std::vector<LogRecord> expected{info("Connecting to USB")};
    // Each walk logs the same records, so the expected list is one walk repeated.
    for (int scan_number = 0; scan_number < 2; ++scan_number)
        expected.insert(expected.end(), one_scan.begin(), one_scan.end());
    EXPECT_EQ(log.records(FIRMWARE_UPDATE), expected);
    // A pause follows every walk, the last one included, so two walks give two pauses rather than
    // one between them.
    EXPECT_EQ(scan.pauses, (std::vector<std::chrono::nanoseconds>{7ms, 7ms}));
}

// Writes a 4096-byte file and then a 7-byte one to the same folder. Only the shorter bytes may
// remain, which shows the file is emptied rather than overwritten in place; its NUL, CR LF and
// 0x1A would be changed by a text-mode write.
TEST(WindowsUsbBoard, WritingEmptiesAnExistingFile) {
    const fs::path folder = fs::temp_directory_path() / "tessaloop-uf2-write";
    fs::create_directories(folder);
    const std::vector<std::uint8_t> longer(4096, 0xAA), shorter{1, 2, 3, 0, '\r', '\n', 0x1A};

    ASSERT_TRUE(drelko_core::write_uf2_file(longer, folder));
    ASSERT_TRUE(drelko_core::write_uf2_file(shorter, folder));
    EXPECT_EQ(read_file(folder / "firmware.uf2"), shorter); // binary: no line-end or EOF games
    fs::remove_all(folder);
}

TEST(WindowsUsbBoard, AFolderInThePlaceOfTheFileIsAnIoError) {
    const fs::path folder = fs::temp_directory_path() / "tessaloop-uf2-folder";
    // A folder named firmware.uf2 stands where the file must be created, so creating it fails.
    fs::create_directories(folder / "firmware.uf2");
    const std::vector<std::uint8_t> image(512, 0x55);

    const auto result = drelko_core::write_uf2_file(image, folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateError::Kind::IoError);
    // The system's own code (ERROR_ACCESS_DENIED) and message, not the C runtime's EACCES (13).
    ASSERT_TRUE(result.error().is_file_error());
    const drelko_core::FileError& error = result.error().file_error();
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.kind, drelko_core::IoErrorKind::PermissionDenied);
    EXPECT_FALSE(error.message.empty());
    EXPECT_NE(error.message, "Windows error 5") << "the system's message, not the stand-in";
    // The debug text names the action and path, then the OS code, the kind and the system's
    // message.
    EXPECT_EQ(to_debug_text(result.error()),
              "IoError(creating " + (folder / "firmware.uf2").string() +
                  ": os error 5, kind PermissionDenied: " + error.message + ")");
    fs::remove_all(folder);
}

} // namespace
