// A full KM1 frame captured through the driver over the simulated bulk transport, beside one
// memcpy of the same bytes: what the driver and the simulated transport cost per frame.

#include "support/RunFixture.h"
#include "support/SimKM1Device.h"
#include "usb/KM1Scanner.h"

#include "foundation/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace {

constexpr std::uint16_t kWidth = 1600, kHeight = 1500;

struct Rig
{
    Rig()
    {
        SimKM1Options options;
        options.identity.firstSide = kWidth;
        options.identity.secondSide = kHeight;
        km1 = AddSimulatedKM1(test, options);
        std::list<STUSBDeviceEntry> list;
        scanner->EnumerateScanners(list, ClKM1Scanner::kAllKM1, false, false);
        scanner->Open(list.front(), 5000);
    }

    STTestPlatform test = MakeTestPlatform();
    SimKM1 km1;
    std::unique_ptr<ClKM1Scanner> scanner = std::make_unique<ClKM1Scanner>(test.platform);
};

std::vector<std::uint8_t> Block()
{
    std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + 1024 + std::size_t{kWidth} * kHeight);
    ClBitmap::InitHeader(block.data(), kWidth, kHeight, 8, 0);
    return block;
}

void BM_KM1_CaptureImage(benchmark::State& state)
{
    auto block = Block();
    Rig rig;
    for (auto _ : state) {
        rig.scanner->CaptureImage(block.data(), block.size(), 60, 0);
        benchmark::DoNotOptimize(block.data());
        rig.km1.bulk->ClearLog(); // the transport logs every frame; keep memory flat
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

void BM_KM1_FrameMemcpy(benchmark::State& state)
{
    auto block = Block();
    const auto frame = SimKM1Device::Frame(kWidth, kHeight, 60);
    for (auto _ : state) {
        std::memcpy(block.data() + sizeof(BITMAPINFOHEADER) + 1024, frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

BENCHMARK(BM_KM1_CaptureImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KM1_FrameMemcpy)->Unit(benchmark::kMillisecond);

} // namespace
