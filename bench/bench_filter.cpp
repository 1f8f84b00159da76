// The receive filter on a full 1,600-byte block, in Normal and Hex view.
#include "serial/receive_filter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

std::vector<uint8_t> sampleBlock() {
    std::vector<uint8_t> block(ventaro::kReadSize);
    for (size_t i = 0; i < block.size(); ++i) {
        // Every 40th byte (index 39, 79, …) is a carriage return and the rest cycle through A to
        // Z, so the filter sees ordinary text broken into 40-character lines.
        block[i] = (i % 40 == 39) ? 0x0D : uint8_t('A' + i % 26);
    }
    return block;
}

void filterBlock(benchmark::State& state) {
    const bool hex = state.range(0) != 0;
    const auto block = sampleBlock();
    std::array<char, ventaro::kDisplayTextSize> display{};
    std::array<char, ventaro::kHexTextSize> hexText{};
    int column = 0;
    for (auto _ : state) {
        auto out = ventaro::filterBlock(block, hex, ventaro::CaptureKind::NoCapture, column,
                                        display, hexText);
        benchmark::DoNotOptimize(out);
    }
    // Counting the block's bytes for each iteration makes the report give throughput in bytes per
    // second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.SetLabel(hex ? "Hex" : "Normal");
}
// Arg 0 runs Normal view and Arg 1 Hex view; filterBlock reads the choice back through
// state.range(0).
BENCHMARK(filterBlock)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
