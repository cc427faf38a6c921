// The whole QNS1 calibration region read through the flash stream over the fake camera SDK and
// checked with the body's CRC-32, beside the same read and check over a memory stream: the cost of
// the sector commands against plain copying.
#include <benchmark/benchmark.h>

#include <boost/crc.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "fakes/camerasdk/FakeCameraControl.h"
#include "foundation/MemStream.h"
#include "sdk/CameraSDKWrapper.h"
#include "sdk/QNS1Flash.h"

namespace {

constexpr std::size_t kRegion = zelmorix::qns1::ClQNS1Flash::kSize;

std::uint32_t ReadAndCheck(ClStream& stream, std::vector<std::uint8_t>& vBuffer)
{
    stream.Seek(0, 0);
    const std::size_t nRead = stream.ReadRaw(vBuffer.data(), vBuffer.size());
    boost::crc_32_type crc;
    crc.process_bytes(vBuffer.data(), nRead);
    return crc.checksum();
}

void BM_FlashStream(benchmark::State& state)
{
    const std::filesystem::path file(ZX_CAMERA_FAKE_FILE);
    ClFakeCameraSdk fake(file);
    fake.SetCameras(400, 1);
    ClZelmorixCameraSDKWrapper sdk;
    sdk.Load(file.parent_path().string().c_str(), ClZelmorixCameraSDKWrapper::kLibraryName);
    STZCMDeviceInfo camera{};
    std::uint64_t nCount = 1;
    ZCMHandle hDevice = nullptr;
    if (sdk.ZCMEnumerateDevices(&camera, &nCount, 400) != ZCM_OK ||
        sdk.ZCMCreateDeviceHandle(&hDevice, &camera) != ZCM_OK) {
        state.SkipWithError("the fake camera SDK gave no camera");
        return;
    }
    zelmorix::qns1::ClQNS1Flash flash(sdk, hDevice);
    std::vector<std::uint8_t> vBuffer(kRegion);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAndCheck(flash, vBuffer));
        state.PauseTiming();
        fake.Reset(); // the fake logs every command
        state.ResumeTiming();
    }
    sdk.ZCMDestroyHandle(&hDevice);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRegion));
}

void BM_MemStream(benchmark::State& state)
{
    std::vector<std::uint8_t> vRegion(kRegion, 0xFF);
    ClMemStream stream(vRegion.data(), vRegion.size(), false);
    std::vector<std::uint8_t> vBuffer(kRegion);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadAndCheck(stream, vBuffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRegion));
}

} // namespace

BENCHMARK(BM_FlashStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemStream)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
