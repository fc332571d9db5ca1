// Host time per acknowledged block of the voice and UI board procedures, against simulated
// devices that answer at once: what the engine itself costs, without any device latency.

#include <benchmark/benchmark.h>

#include "drelko_core/firmware_update.h"
#include "engine/board_test_support.h"
#include "sim/fake_midi.h"
#include "sim/sim_serial.h"
#include "sim/stm32_bootloader.h"
#include "sim/ui_flasher.h"

namespace {

using namespace std::chrono_literals;
using board_test::test_image;

// Discards every report, so the timed loop measures only the procedure and its simulated device.
struct NoProgress : drelko_core::UpdateProgress {
    void set_status(std::string) override {}
    void set_progress(float) override {}
    void set_busy(bool) override {}
};

// Rounds up to whole FLASH_BLOCK_SIZE blocks, since a partial last block still counts as one: with
// 256-byte blocks, 256 bytes give 1, 257 give 2, and 0 gives 0.
std::size_t blocks_of(std::size_t size) {
    return (size + drelko_core::FLASH_BLOCK_SIZE - 1) / drelko_core::FLASH_BLOCK_SIZE;
}

// The rate counter divides the run's time by blocks times iterations, and kInvert turns that into
// time per block: 10 iterations of 100 blocks in 2 s report 2 ms per block.
void report_blocks(benchmark::State& state, std::size_t blocks_per_run) {
    state.counters["blocks"] = static_cast<double>(blocks_per_run);
    state.counters["time_per_block"] = benchmark::Counter(
        static_cast<double>(blocks_per_run) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void VoiceBoardImage(benchmark::State& state) {
    const auto image = test_image(697'117);
    sim::FakeMidiFacility ports;
    ports.inputs = {{"Tamberly 6 MIDI 1"}};
    ports.outputs = {{"Tamberly 6 MIDI 1"}};
    drelko_core::MidiConnection midi(std::move(*ports.open_input(0, "Tamberly 6", {})),
                                     std::move(*ports.open_output(0, "Tamberly 6")));
    sim::Stm32Bootloader boot;
    auto link = std::make_shared<sim::SimLink>(boot, 0ns);
    link->record_writes(false);
    auto serial = sim::sim_connection(link);
    NoProgress progress;
    for (auto _ : state) {
        // Returns the simulated bootloader to its starting state, so every iteration runs the
        // whole procedure from the beginning.
        boot.reset();
        if (!drelko_core::update_voice_board(image, midi, serial, progress, 10s))
            state.SkipWithError("failed");
    }
    report_blocks(state, blocks_of(image.size()));
}
BENCHMARK(VoiceBoardImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void UiBoardRegions(benchmark::State& state) {
    const auto firmware = test_image(784'540);
    const auto content = test_image(978'226);
    const std::vector<drelko_core::FlashRegion> regions = {{0, firmware}, {0x111000, content}};
    sim::UiFlasher flasher;
    auto link = std::make_shared<sim::SimLink>(flasher, 0ns);
    link->record_writes(false);
    auto serial = sim::sim_connection(link);
    NoProgress progress;
    for (auto _ : state) {
        // Resets the UI flasher the same way, so each iteration starts against a fresh simulated
        // device.
        flasher.reset();
        if (!drelko_core::update_ui_board(regions, serial, progress, 10s))
            state.SkipWithError("failed");
    }
    // Each region is rounded up separately, because each one can end in its own partial block.
    report_blocks(state, blocks_of(firmware.size()) + blocks_of(content.size()));
}
BENCHMARK(UiBoardRegions)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
