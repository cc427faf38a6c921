// One WN1 frame: the protocol's image read (ready check, capture command, 24 descriptor blocks,
// rows rebuilt from the two halves) over the simulated scanner, and one copy of the frame's bytes.
#include <benchmark/benchmark.h>

#include "support/SimWN1Device.h"
#include "usb/WN1USBProtocol.h"

#include <cstring>
#include <vector>

namespace {

void BM_WN1ReadImage(benchmark::State& state)
{
    STTestPlatform test = MakeTestPlatform();
    const SimWN1 wn1 = AddSimulatedWN1(test);
    SimWN1Session session(test, wn1);
    ClWN1USBProtocol& protocol = session.protocol;
    protocol.ReadChipId();
    protocol.InitDevice();
    std::vector<std::uint8_t> image(ClWN1USBProtocol::kImageBytes);
    for (auto _ : state) {
        protocol.ReadImage(image.data());
        benchmark::DoNotOptimize(image.data());
        wn1.hid->ClearLog(); // the transport logs every block; keep memory flat
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_WN1ReadImage)->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<std::uint8_t> source(ClWN1USBProtocol::kImageBytes, 0x5A);
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
