// Host time per acknowledged block of the voice and UI board procedures, against simulated
// devices that answer at once: what the engine itself costs, without any device latency.

#include <benchmark/benchmark.h>

#include "drelko_core/firmware_update.h"
#include "sim/fake_midi.h"
#include "sim/sim_serial.h"
#include "sim/stm32_bootloader.h"
#include "sim/ui_flasher.h"

namespace {

using namespace std::chrono_literals;

struct NoProgress : drelko_core::UpdateProgress {
    void set_status(std::string) override {}
    void set_progress(float) override {}
    void set_busy(bool) override {}
};

std::vector<std::uint8_t> image_of(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    std::uint32_t x = static_cast<std::uint32_t>(size);
    for (auto& b : image)
        b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return image;
}

void report_blocks(benchmark::State& state, std::size_t blocks_per_run) {
    state.counters["blocks"] = static_cast<double>(blocks_per_run);
    state.counters["time_per_block"] = benchmark::Counter(
        static_cast<double>(blocks_per_run) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void VoiceBoardImage(benchmark::State& state) {
    const auto image = image_of(697'117);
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
        boot.reset();
        if (!drelko_core::update_voice_board(image, midi, serial, progress, 10s, 20s))
            state.SkipWithError("failed");
    }
    report_blocks(state, (image.size() + 255) / 256);
}
BENCHMARK(VoiceBoardImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void UiBoardRegions(benchmark::State& state) {
    const auto firmware = image_of(784'540);
    const auto content = image_of(978'226);
    const std::vector<drelko_core::FlashRegion> regions = {{0, firmware}, {0x111000, content}};
    sim::UiFlasher flasher;
    auto link = std::make_shared<sim::SimLink>(flasher, 0ns);
    link->record_writes(false);
    auto serial = sim::sim_connection(link);
    NoProgress progress;
    for (auto _ : state) {
        flasher.reset();
        if (!drelko_core::update_ui_board(regions, serial, progress, 10s, 20s))
            state.SkipWithError("failed");
    }
    report_blocks(state, (firmware.size() + 255) / 256 + (content.size() + 255) / 256);
}
BENCHMARK(UiBoardRegions)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
