// What one KM1 capture costs after the frames have arrived: dark-frame subtraction, inversion and
// flip, the KM1 calibrator (bicubic warp, mask off) from a raw frame of the record's input size,
// then the KM1 mask at sensitivity 80; each stage alone as well. The calibrator's Read (load,
// target check, warp table) is measured apart: it runs once per scanner.

#include "calibration/IpCalibrateSensor2R2.h"
#include "calibration/IpKM1MaskR2.h"
#include "foundation/MemStream.h"
#include "imaging/IpInvert.h"
#include "imaging/TpIp1To1.h"
#include "imaging/TpIp2To1.h"
#include "support/CalibrationRecordWriter.h"
#include "support/SyntheticPrint.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<std::uint8_t> RecordBytes()
{
    // The record is laid out on the first call only. Callers get a copy, so BM_KM1_Read times that
    // copy but not the layout, except where its own call is the first.
    static const std::vector<std::uint8_t> bytes = LayOutGeometricRecord(Km1RecordContent());
    return bytes;
}

// The stream works on a local copy of the record, declared before it so that the bytes outlive the
// stream.
void ReadRecord(ClIpCalibrateSensor2R2& calibrator)
{
    std::vector<std::uint8_t> bytes = RecordBytes();
    ClMemStream stream(bytes.data(), bytes.size(), false);
    calibrator.Read(stream);
}

StSyntheticPrint PrintChain()
{
    StSyntheticPrint print;
    print.dirt = {{-4.0, -7.5, 0.15}};
    return print;
}

// The stages of one capture with the image each leaves for the next: capture and dark give
// difference, then oriented, calibrated and masked. A stage needs the one before it to have run at
// least once; after that it can be repeated alone, which the single-stage benchmarks rely on. The
// constructor draws the frames and reads the record, and so belongs outside the timed loop.
struct Chain
{
    Chain()
    {
        DrawRawCapture(PrintChain(), 8, capture, dark);
        ReadRecord(calibrator);
        calibrator.m_bMaskEnabled = false;
        mask.m_bForce = false;
        mask.m_nSensitivity = 80;
    }

    // The inversion works in place on difference (180 becomes 75). Repeating the stage is still
    // sound, because the subtraction rewrites difference from the untouched frames first. The
    // processors are built on each call and count towards the time.
    void Orient()
    {
        ClTpIpSubtract<unsigned char, unsigned char, int> subtract;
        subtract.m_poInImage1 = &capture;
        subtract.m_poInImage2 = &dark;
        subtract.m_poOutImage = &difference;
        subtract.Process();
        ClIpInvert invert;
        invert.Execute(&difference);
        ClTpIpFlip<unsigned char, unsigned char> flip;
        flip.m_poInImage = &difference;
        flip.m_poOutImage = &oriented;
        flip.m_bFlipVertical = true;
        flip.Process();
        oriented.SetContent(ClImage::eGrayscale);
    }

    void Calibrate()
    {
        calibrator.m_pInImage = &oriented;
        calibrator.m_pOutImage = &calibrated;
        calibrator.Execute();
    }

    // Reads what Calibrate left, and also sets the dirt level that BM_KM1_CaptureChain reports.
    void Mask() { mask.Execute(&calibrated, &masked); }

    ClImage capture;
    ClImage dark;
    ClImage difference;
    ClImage oriented;
    ClImage calibrated;
    ClImage masked;
    ClIpCalibrateSensor2R2 calibrator;
    ClIpKM1MaskR2 mask;
};

// A new calibrator for each pass, so its construction and destruction are timed with the read.
void BM_KM1_Read(benchmark::State& state)
{
    for (auto _ : state) {
        ClIpCalibrateSensor2R2 calibrator;
        ReadRecord(calibrator);
        benchmark::DoNotOptimize(&calibrator);
    }
}

void BM_KM1_CaptureChain(benchmark::State& state)
{
    Chain chain;
    for (auto _ : state) {
        chain.Orient();
        chain.Calibrate();
        chain.Mask();
        benchmark::DoNotOptimize(chain.masked.Data());
    }
    // Taken after the loop, so it is the value of the last pass; every pass starts from the same
    // frames.
    state.counters["dirt"] = chain.mask.m_dDirtLevel;
}

void BM_KM1_OrientOnly(benchmark::State& state)
{
    Chain chain;
    for (auto _ : state) {
        chain.Orient();
        benchmark::DoNotOptimize(chain.oriented.Data());
    }
}

// Orient runs once before the loop to supply the input and is not timed.
void BM_KM1_CalibrateOnly(benchmark::State& state)
{
    Chain chain;
    chain.Orient();
    for (auto _ : state) {
        chain.Calibrate();
        benchmark::DoNotOptimize(chain.calibrated.Data());
    }
}

// Both earlier stages run once, untimed, since the mask reads the calibrated image.
void BM_KM1_MaskOnly(benchmark::State& state)
{
    Chain chain;
    chain.Orient();
    chain.Calibrate();
    for (auto _ : state) {
        chain.Mask();
        benchmark::DoNotOptimize(chain.masked.Data());
    }
}

BENCHMARK(BM_KM1_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KM1_CaptureChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KM1_OrientOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KM1_CalibrateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KM1_MaskOnly)->Unit(benchmark::kMillisecond);

} // namespace
