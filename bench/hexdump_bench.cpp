// SPDX-License-Identifier: MIT
// The hex dump alone (FormatHexDumpInto into a new text of the chunk's rows), on 1024-byte and
// 17-byte chunks of mixed bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "HexDump.h"
#include "ReceivedData.h"

namespace {

using ReceiveBuffer = std::array<std::uint8_t, korvanel::kReceiveChunkSize>;

void BM_FormatHexDumpInto(benchmark::State& state) {
    std::mt19937 random(42);
    ReceiveBuffer source{};
    for (std::size_t i = 0; i < korvanel::kReceiveChunkSize; ++i) {
        source[i] = static_cast<std::uint8_t>(random());
    }
    const auto length = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        ReceiveBuffer buffer = source;
        std::string dump(korvanel::HexDumpRows(length) * korvanel::kHexDumpRowLength, '\0');
        korvanel::FormatHexDumpInto(dump.data(), length, buffer.data());
        benchmark::DoNotOptimize(dump.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_FormatHexDumpInto)->Arg(1024)->Arg(17);

}  // namespace

BENCHMARK_MAIN();
