// SPDX-License-Identifier: MIT
// FormatHexDump alone, on full 1024-byte chunks of mixed bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "HexDump.h"
#include "ReceivedData.h"

namespace {

void BM_FormatHexDump(benchmark::State& state) {
    std::mt19937 random(42);
    korvanel::ReceiveBuffer source;
    for (std::size_t i = 0; i < korvanel::kReceiveChunkSize; ++i) {
        source.bytes[i] = static_cast<std::uint8_t>(random());
    }
    const auto length = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        korvanel::ReceiveBuffer buffer = source;
        std::string dump = korvanel::FormatHexDump(length, buffer.bytes.data());
        benchmark::DoNotOptimize(dump.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_FormatHexDump)->Arg(1024)->Arg(17);

}  // namespace

BENCHMARK_MAIN();
