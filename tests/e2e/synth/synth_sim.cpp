// A Tamberly 6 at the operating system's boundary, for end-to-end runs of the unmodified
// program: its USB MIDI ports are a JACK client, its USB serial port a pseudo-terminal that
// looks like a USB CDC port in sysfs, and its USB board's bootloader drive a mounted file
// system marked removable. It follows the five USB commands as the synth does and keeps what the
// program writes to each board's flash, for the test to compare with the carried images.
//
// Runs as root inside the private mount namespace that the harness prepared. Every event goes
// to the events file, one line each; SIGTERM ends it after the flashes have been saved.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/jack_synth.h"
#include "sim/stm32_bootloader.h"
#include "sim/ui_flasher.h"
#include "synth/serial_device.h"
#include "synth/uf2_drive.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// What the synth reports and how long it takes to come back after its USB board was flashed;
// the harness expects these.
constexpr std::string_view VERSION = "1.5.2";
// Ten 7-bit groups of this value are sent for each board in the version reply.
constexpr std::uint64_t BOARD_HASH = 0x5a17c0ffeeULL;
// Time from the drive taking its image to the USB ports coming back.
constexpr auto REBOOT_DELAY = 3000ms;

// Filled from the command line; the defaults apply to options that are not given.
struct Options {
    std::string jack_server;
    fs::path sys_root;
    fs::path drive_mount;
    fs::path out_dir;
    std::string fault = "none";
    bool midi = true;
    std::string serial_mode = "firmware";
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    std::map<std::string, std::function<void(const std::string&)>> setters{
        {"--jack-server", [&](const std::string& v) { options.jack_server = v; }},
        {"--sys-root", [&](const std::string& v) { options.sys_root = v; }},
        {"--drive", [&](const std::string& v) { options.drive_mount = v; }},
        {"--out", [&](const std::string& v) { options.out_dir = v; }},
        {"--fault", [&](const std::string& v) { options.fault = v; }},
        {"--midi", [&](const std::string& v) { options.midi = v != "off"; }},
        {"--serial-mode", [&](const std::string& v) { options.serial_mode = v; }},
    };
    // Arguments are taken in pairs, so a trailing odd one is ignored, and a repeated option keeps
    // its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto setter = setters.find(argv[i]);
        if (setter == setters.end()) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return std::nullopt;
        }
        setter->second(argv[i + 1]);
    }
    // A JACK server is needed only while MIDI is on. The serial mode is not checked here: any
    // value other than "bootloader" starts in firmware mode.
    if (options.sys_root.empty() || options.out_dir.empty() || options.drive_mount.empty() ||
        (options.midi && options.jack_server.empty())) {
        std::fprintf(stderr,
                     "usage: synth_sim --jack-server NAME --sys-root DIR --drive DIR --out DIR "
                     "[--fault none|stage4-nack|serial-gone-in-ui] [--midi on|off] "
                     "[--serial-mode firmware|bootloader]\n");
        return std::nullopt;
    }
    return options;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char digits[4];
    for (std::uint8_t byte : bytes) {
        // digits holds a space, two hex digits and the terminator. Only the first byte goes
        // without a space, so {0xF0, 0x7E} becomes "f0 7e".
        std::snprintf(digits, sizeof digits, text.empty() ? "%02x" : " %02x", byte);
        text += digits;
    }
    return text;
}

// Creates the file or truncates an existing one, so each save replaces the earlier image.
void save(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Decides where serial bytes go in on_serial_input(). UiFlasher is reached only through the
// StartVoice command.
enum class SerialMode { Firmware, Bootloader, UiFlasher };

// Indexed by the command byte, which on_midi_message() keeps within 0 to 4.
const char* COMMAND_NAMES[] = {"BootMassStorage", "StartBootloader", "StartVoice", "RestoreUsbMidi",
                               "RequestVersion"};

class Synth {
  public:
    // The later initializers read options_, not the moved-from parameter. This works because
    // options_ is declared first.
    explicit Synth(Options options)
        : options_(std::move(options)), start_(Clock::now()),
          events_(options_.out_dir / "events.log", std::ios::app),
          midi_wakeup_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), serial_(options_.sys_root),
          drive_(options_.sys_root, options_.drive_mount) {
        if (options_.serial_mode == "bootloader") mode_ = SerialMode::Bootloader;
    }

    int run();

  private:
    // Stamps each line with milliseconds since start. std::endl flushes every line, so the harness
    // can read events while the simulator runs.
    void log(const std::string& text) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
        events_ << ms << ' ' << text << std::endl;
    }
    // Logs a failure and answers true on success.
    bool check(const std::optional<std::string>& error, const char* what) {
        if (error) log(std::string("error ") + what + ": " + *error);
        return !error;
    }
    // The multimap keeps the timers sorted by due time, and timers due at the same time run in the
    // order they were added.
    void after(std::chrono::milliseconds delay, std::function<void()> action) {
        timers_.emplace(Clock::now() + delay, std::move(action));
    }

    void connect_usb() {
        if (options_.midi) open_midi();
        if (check(serial_.appear(), "serial"))
            log("serial present at " + serial_.port_path().string());
    }
    // Takes MIDI and serial away together, as pulling the USB cable would.
    void disconnect_usb(const char* why) {
        midi_.reset();
        serial_.disappear();
        log(std::string("usb gone: ") + why);
    }
    // The MIDI ports: messages arrive on the JACK client's message thread and are handed to the
    // main loop.
    void open_midi() {
        midi_ = std::make_unique<sim::JackSynth>(options_.jack_server);
        // A client that could not be made is logged and dropped, and the synth carries on without
        // MIDI.
        if (!midi_->error().empty()) {
            log("error midi: " + midi_->error());
            midi_.reset();
            return;
        }
        // Runs on the JACK client's thread. The mutex guards inbox_ against the main loop, and
        // adding 1 to the eventfd makes poll() wake it.
        midi_->set_on_message([this](std::span<const std::uint8_t> message) {
            {
                std::lock_guard lock(inbox_mutex_);
                inbox_.emplace_back(message.begin(), message.end());
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = write(midi_wakeup_, &one, sizeof one);
        });
        log("midi present as " + midi_->client_name());
    }
    std::vector<std::vector<std::uint8_t>> take_midi_messages() {
        std::uint64_t counter = 0;
        // Reading the eventfd resets its counter before the inbox is taken. A message that lands
        // in between writes the counter again and wakes the next poll(); taking the inbox first
        // could leave such a message waiting.
        [[maybe_unused]] auto drained = read(midi_wakeup_, &counter, sizeof counter);
        std::lock_guard lock(inbox_mutex_);
        return std::exchange(inbox_, {});
    }

    void on_midi_message(const std::vector<std::uint8_t>& message);
    void on_command(int command);
    void on_serial_input();
    void deliver(std::vector<sim::Reply> replies);
    void on_drive_written();
    void save_flashes(const char* when);

    Options options_;
    Clock::time_point start_;
    std::ofstream events_;
    int midi_wakeup_;
    std::mutex inbox_mutex_;
    std::vector<std::vector<std::uint8_t>> inbox_;
    std::unique_ptr<sim::JackSynth> midi_;
    synth::SerialDevice serial_;
    synth::Uf2Drive drive_;
    // Sixteen pages of flash for the simulated voice board bootloader.
    sim::Stm32Bootloader voice_{16 * sim::Stm32Bootloader::PAGE_SIZE};
    sim::UiFlasher ui_;
    SerialMode mode_ = SerialMode::Firmware;
    // Counts StartBootloader commands. It numbers the saved voice images and picks the session
    // that stage4-nack spoils.
    int bootloader_sessions_ = 0;
    // How many of voice_.errors() are already logged, so each error is logged once.
    std::size_t reported_errors_ = 0;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
};

void Synth::on_midi_message(const std::vector<std::uint8_t>& message) {
    static constexpr std::uint8_t HEADER[] = {0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03};
    // Only an exact 8-byte message is a command: the header, a command byte from 0 to 4, and 0xF7.
    if (message.size() == 8 && std::memcmp(message.data(), HEADER, sizeof HEADER) == 0 &&
        message[7] == 0xF7 && message[6] <= 4) {
        on_command(message[6]);
        return;
    }
    log("midi unknown " + hex(message));
}

void Synth::on_command(int command) {
    log(std::string("command ") + COMMAND_NAMES[command]);
    switch (command) {
    case 0: // BootMassStorage: the USB board restarts into its boot ROM's drive
        // The USB ports go away 200 ms after the command, and the drive appears 500 ms after that,
        // 700 ms in all.
        after(200ms, [this] {
            disconnect_usb("rebooting to mass storage");
            after(500ms, [this] {
                if (check(drive_.appear(), "drive"))
                    log("drive present at " + options_.drive_mount.string());
            });
        });
        break;
    case 1: // StartBootloader
        ++bootloader_sessions_;
        voice_.reset();
        // Only the second bootloader session gets the refusal, so the first session flashes
        // normally.
        if (options_.fault == "stage4-nack" && bootloader_sessions_ == 2) {
            voice_.inject(sim::Stm32Bootloader::Step::EraseCommand, sim::Fault::nack());
            log("fault armed: bootloader refuses the erase command");
        }
        mode_ = SerialMode::Bootloader;
        break;
    case 2: // StartVoice: the voice board runs again; the serial link leads to the UI flasher
        // Saved before the UI flasher is reset, so the voice image from this session is kept.
        save_flashes("voice session end");
        ui_.reset();
        mode_ = SerialMode::UiFlasher;
        deliver(ui_.take_output());
        break;
    case 3: // RestoreUsbMidi
        mode_ = SerialMode::Firmware;
        save_flashes("restore");
        break;
    case 4: { // RequestVersion
        // Seven header bytes, then 3 boards × 10 groups, then the version text and 0xF7: 43 bytes
        // for "1.5.2".
        std::vector<std::uint8_t> reply{0xF0, 0x00, 0x21, 0x3F, 0x7E, 0x03, 0x05};
        // Each group is 7 bits, lowest first, so every byte stays below 0x80 as SysEx data must.
        // For a hash of 0x181, the groups would be 0x01, 0x03 and then zeros.
        for (int board = 0; board < 3; ++board)
            for (int group = 0; group < 10; ++group)
                reply.push_back(static_cast<std::uint8_t>((BOARD_HASH >> (7 * group)) & 0x7F));
        reply.insert(reply.end(), VERSION.begin(), VERSION.end());
        reply.push_back(0xF7);
        if (midi_) midi_->send(reply);
        log("version reply " + hex(reply));
        break;
    }
    }
}

// Delays add up along the list: replies with delays 0, 5 ms and 10 ms go out at 0, 5 ms and 15 ms.
// Casting to milliseconds drops fractions, so 1.5 ms waits 1 ms.
void Synth::deliver(std::vector<sim::Reply> replies) {
    auto delay = std::chrono::nanoseconds(0);
    for (auto& reply : replies) {
        delay += reply.delay;
        if (reply.io_error) {
            after(std::chrono::duration_cast<std::chrono::milliseconds>(delay),
                  [this] { disconnect_usb("device reported an I/O error"); });
        } else if (delay == std::chrono::nanoseconds(0)) {
            serial_.send(reply.bytes);
        } else {
            after(std::chrono::duration_cast<std::chrono::milliseconds>(delay),
                  [this, bytes = std::move(reply.bytes)] { serial_.send(bytes); });
        }
    }
}

void Synth::on_serial_input() {
    const auto bytes = serial_.receive();
    if (bytes.empty()) return;
    switch (mode_) {
    case SerialMode::Firmware:
        // In firmware mode the port takes bytes but answers nothing.
        log("serial ignored " + std::to_string(bytes.size()) + " bytes");
        return;
    case SerialMode::Bootloader:
        voice_.receive(bytes);
        deliver(voice_.take_output());
        for (; reported_errors_ < voice_.errors().size(); ++reported_errors_)
            log("protocol error voice: " + voice_.errors()[reported_errors_]);
        return;
    case SerialMode::UiFlasher:
        ui_.receive(bytes);
        deliver(ui_.take_output());
        // Only the newest UI error is logged, so the same error can appear again on later input.
        if (!ui_.errors().empty()) log("protocol error ui: " + ui_.errors().back());
        // present() keeps the fault from firing again while the port is away.
        if (options_.fault == "serial-gone-in-ui" && ui_.blocks() >= 1000 && serial_.present()) {
            log("fault: serial port gone during the UI write after " +
                std::to_string(ui_.blocks()) + " blocks");
            serial_.disappear();
        }
        return;
    }
}

void Synth::on_drive_written() {
    const auto image = drive_.take_complete_image();
    // Writes in progress wake the loop too; until the file is whole, nothing happens.
    if (!image) return;
    save(options_.out_dir / "usb_flash.uf2", *image);
    log("usb board flashed " + std::to_string(image->size()) + " bytes");
    // The boot ROM restarts the board as soon as the last block is in; the new firmware takes a
    // while to bring its USB ports up again.
    drive_.disappear();
    log("drive gone");
    after(REBOOT_DELAY, [this] { connect_usb(); });
}

void Synth::save_flashes(const char* when) {
    // Numbered by session, so after the second StartBootloader the file is voice_flash_2.bin. The
    // UI image always overwrites ui_flash.bin.
    save(options_.out_dir / ("voice_flash_" + std::to_string(bootloader_sessions_) + ".bin"),
         voice_.flash());
    save(options_.out_dir / "ui_flash.bin", ui_.flash());
    log(std::string("flashes saved: ") + when);
}

int Synth::run() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // The signals are blocked before signalfd() so they arrive as a readable fd instead of ending
    // the process, which leaves time to save the flashes.
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);

    connect_usb();
    log("ready");

    for (;;) {
        // Rebuilt on every pass because the serial port and the drive come and go. The stop fd and
        // the MIDI fd always keep positions 0 and 1.
        std::vector<pollfd> fds{{stop_fd, POLLIN, 0}, {midi_wakeup_, POLLIN, 0}};
        if (serial_.present())
            fds.push_back({serial_.master_fd(),
                           static_cast<short>(POLLIN | (serial_.output_pending() ? POLLOUT : 0)),
                           0});
        if (drive_.present()) fds.push_back({drive_.watch_fd(), POLLIN, 0});
        int timeout = -1;
        if (!timers_.empty()) {
            const auto wait = timers_.begin()->first - Clock::now();
            // Rounded up so the loop does not wake before the timer is due and spin: 0.2 ms waits
            // 1 ms. A timer already past due gives 0.
            timeout = std::max<int>(
                0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
        poll(fds.data(), fds.size(), timeout);

        // A stop request wins over anything else that is ready in the same pass.
        if (fds[0].revents & POLLIN) break;
        if (fds[1].revents & POLLIN)
            for (const auto& message : take_midi_messages())
                on_midi_message(message);
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // The fd is matched against a device that is still present, because handling an
            // earlier entry can take the port away.
            if (serial_.present() && fds[i].fd == serial_.master_fd()) {
                if (fds[i].revents & POLLOUT) serial_.flush();
                if (fds[i].revents & POLLIN) on_serial_input();
            } else if (drive_.present() && fds[i].fd == drive_.watch_fd()) {
                on_drive_written();
            }
        }
        while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
            // The action is moved out and erased before it runs, so it can add timers, as
            // BootMassStorage does, without disturbing the map. The loop checks the clock again,
            // so timers that fall due while earlier ones run also run.
            auto action = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            action();
        }
    }
    // Saved before teardown, so SIGTERM leaves the last flash contents on disk.
    save_flashes("exit");
    midi_.reset();
    serial_.disappear();
    drive_.disappear();
    log("stopped");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) return 2;
    std::error_code error;
    // events.log is opened in out_dir by the Synth constructor, so the folder has to exist first.
    fs::create_directories(options->out_dir, error);
    return Synth(*options).run();
}
