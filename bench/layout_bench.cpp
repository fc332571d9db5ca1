// Host time of the window's placement: item_rect is asked for every node on every frame, so it
// must only read cached lists; a text change re-solves its box once.
#include <benchmark/benchmark.h>

#include "fake_toolkit.h"
#include "tessaloop/ui/updater_window.h"

namespace {

using tessaloop::ui::kElementCount;
using tessaloop::ui::UpdaterWindow;

std::shared_ptr<UpdaterWindow> make_window() {
    auto window = tessaloop::ui::testing::window_on_fake();
    window->current_version = QStringLiteral("V1.5.0");
    return window;
}

void BM_ItemRectOfEveryNode(benchmark::State& state) {
    auto window = make_window();
    for (auto _ : state) {
        for (std::uint32_t node = 0; node < kElementCount; ++node)
            benchmark::DoNotOptimize(window->item_rect(node));
    }
    state.SetItemsProcessed(state.iterations() * kElementCount);
}
BENCHMARK(BM_ItemRectOfEveryNode);

void BM_ReadySectionAfterAVersionChange(benchmark::State& state) {
    auto window = make_window();
    bool flip = false;
    for (auto _ : state) {
        window->new_version = (flip = !flip) ? QStringLiteral("V1.6.1") : QStringLiteral("V1.6.2");
        benchmark::DoNotOptimize(
            window->item_rect(tessaloop::ui::node_of(tessaloop::ui::ElementId::NewVersionLabel)));
    }
}
BENCHMARK(BM_ReadySectionAfterAVersionChange);

} // namespace

BENCHMARK_MAIN();
