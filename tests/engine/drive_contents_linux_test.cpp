// What a removable drive holds is outside input: the USB board update against drives whose
// INFO_UF2.TXT or firmware.uf2 is a FIFO, a link, a device or an outsized file, on the system's
// own file facility.
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_test_support.h"
#include "drelko_core/firmware_update.h"
#include "sim/fake_drives.h"
#include "sim/scripted_port.h"

namespace {

using namespace std::chrono_literals;
using namespace board_test;
using sim::TempDrive;
namespace fs = std::filesystem;

// Runs `body` on a thread of its own and answers whether it ended by itself. A body still
// running after a minute is taken to be blocked in the open of one of `fifos`: each is then
// opened from the other side and closed, over and over, until the body ends, so that the test
// fails instead of hanging. The minute is no limit on speed: without a FIFO to wait on, the
// body takes milliseconds.
bool ended_without_help(const std::function<void()>& body, const std::vector<fs::path>& fifos) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    bool helped = false;
    if (done.wait_for(60s) != std::future_status::ready) {
        helped = true;
        std::signal(SIGPIPE, SIG_IGN); // a writer freed this way meets a closed pipe
        while (done.wait_for(100ms) != std::future_status::ready)
            for (const fs::path& fifo : fifos)
                if (const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK); fd >= 0) ::close(fd);
    }
    runner.join();
    done.get();
    return !helped;
}

void make_fifo(const fs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
}

class DriveContents : public testing::Test {
  protected:
    drelko_core::Result<void> update() {
        const drelko_core::platform::Facilities os{
            serial_ports, midi_ports, drives,
            [this](std::chrono::nanoseconds pause) { pauses.push_back(pause); }};
        return drelko_core::update_usb_board(image, progress, 3, 1s, os);
    }
    // The records of the scan from "Looking for info file in <drive>" on.
    std::vector<std::string> records_from(const TempDrive& drive) const {
        const auto all = logs.texts(FIRMWARE_UPDATE);
        const std::string root = fs::path(drive.root()).string();
        auto first = std::ranges::find(all, "Looking for info file in " + root);
        return {first, all.end()};
    }

    sim::ScriptedSerialFacility serial_ports;
    sim::FakeMidiFacility midi_ports; // none: the board already sits in its bootloader
    sim::FakeDriveFacility drives;
    std::vector<std::chrono::nanoseconds> pauses;
    const Bytes image = test_image(113'152);
    RecordingProgress progress;
    test_support::LogCapture logs;
};

// An RP2 info file of `size` bytes whose board id ends at byte `id_end`, padded with spaces
// (and a hole where the file is large).
void write_info_file(const fs::path& path, std::size_t size, std::size_t id_end) {
    const std::string id = "Board-ID: RPI-RP2";
    std::ofstream file(path, std::ios::binary);
    file << std::string(id_end - id.size(), ' ') << id;
    file.close();
    fs::resize_file(path, size);
}

TEST_F(DriveContents, OnlyAPlainInfoFileOnTheDriveItselfCountsAndOnlyByItsFirstBytes) {
    TempDrive elsewhere(std::string(TempDrive::RP2_INFO));
    struct Case {
        const char* name;
        std::function<void(const fs::path& info)> make;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"a FIFO that nobody writes", [](const fs::path& info) { make_fifo(info); }, false},
        {"a link to an endless device",
         [](const fs::path& info) { fs::create_symlink("/dev/zero", info); }, false},
        {"a link to an RP2 info file off the drive",
         [&](const fs::path& info) { fs::create_symlink(elsewhere.path() / "INFO_UF2.TXT", info); },
         false},
        {"the board id ending at the 4096th byte",
         [](const fs::path& info) { write_info_file(info, 5000, 4096); }, true},
        {"the board id ending one byte further",
         [](const fs::path& info) { write_info_file(info, 5000, 4097); }, false},
        {"the board id at the end of 64 MiB",
         [](const fs::path& info) { write_info_file(info, 64 << 20, 64 << 20); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive odd, uf2(std::string(TempDrive::RP2_INFO));
        c.make(odd.path() / "INFO_UF2.TXT");
        drives.drives = {{odd.root()}, {uf2.root()}};
        logs.clear();
        pauses.clear();

        drelko_core::Result<void> result;
        EXPECT_TRUE(ended_without_help([&] { result = update(); }, {odd.path() / "INFO_UF2.TXT"}))
            << "the scan waited on the info file";

        ASSERT_TRUE(result) << to_debug_text(result.error());
        EXPECT_TRUE(pauses.empty());
        const std::string written(image.begin(), image.end());
        EXPECT_EQ(odd.read("firmware.uf2"), c.counts ? std::optional(written) : std::nullopt);
        EXPECT_EQ(uf2.read("firmware.uf2"), c.counts ? std::nullopt : std::optional(written));
        const std::string odd_root = fs::path(odd.root()).string();
        const std::string uf2_root = fs::path(uf2.root()).string();
        // A FIFO or a link is no file of the drive; a plain file is one, if not the boot ROM's.
        const bool plain = fs::is_regular_file(fs::symlink_status(odd.path() / "INFO_UF2.TXT"));
        const std::vector<std::string> expected =
            c.counts ? std::vector<std::string>{"Looking for info file in " + odd_root}
                     : std::vector<std::string>{
                           "Looking for info file in " + odd_root,
                           plain ? "Not a RPI-RP2 info file" : "Info file not found",
                           "Checking drive " + uf2_root, "Looking for info file in " + uf2_root};
        EXPECT_EQ(records_from(odd), expected);
    }
    EXPECT_EQ(elsewhere.read("firmware.uf2"), std::nullopt);
}

TEST_F(DriveContents, AFirmwareFileThatIsNoPlainFileIsAnIoErrorAndTakesNoByte) {
    struct Case {
        const char* name;
        bool reader; // a program holds the FIFO open for reading
        int code;
        drelko_core::IoErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"a FIFO that nobody reads", false, ENXIO, drelko_core::IoErrorKind::Disconnected},
        {"a FIFO that a program reads", true, 0, drelko_core::IoErrorKind::InvalidInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDrive uf2(std::string(TempDrive::RP2_INFO));
        const fs::path firmware = uf2.path() / "firmware.uf2";
        make_fifo(firmware);
        const int reader = c.reader ? ::open(firmware.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        drives.drives = {{uf2.root()}};

        drelko_core::Result<void> result;
        EXPECT_TRUE(ended_without_help([&] { result = update(); }, {firmware}))
            << "the create waited on the FIFO";

        ASSERT_FALSE(result);
        ASSERT_TRUE(result.error().is_file_error()) << to_debug_text(result.error());
        const drelko_core::FileError& error = result.error().file_error();
        EXPECT_EQ(error.operation, "creating " + firmware.string());
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.kind, c.kind);
        if (c.reader) {
            EXPECT_EQ(error.message, "not a plain file");
            char byte = 0;
            EXPECT_EQ(::read(reader, &byte, 1), 0) << "the FIFO's reader got bytes";
            ::close(reader);
        }
    }
}

} // namespace
