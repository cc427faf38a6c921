#pragma once

// Scanners of the three KM families for the fake scan library, as the scan-API tests and the whole
// runs put them on its interfaces, and the memory of a calibrated KM1: the KM1 calibration record
// of the fixtures followed by an information block. Needs zx_test_support.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/kmscanapi/KMScanFake.h"
#include "sdk/KMScanApiAbi.h"
#include "support/CalibrationRecordWriter.h"
#include "support/SimKM1Device.h"

// A device of the model with the eight serial bytes and a small image.
inline STKMFakeDevice KMFakeDevice(std::uint8_t nModel, std::string_view serial, std::int32_t nWidth = 40,
                                   std::int32_t nHeight = 60)
{
    STKMFakeDevice device;
    device.nModel = nModel;
    device.serial.fill(0);
    std::copy_n(serial.begin(), std::min(serial.size(), device.serial.size()), device.serial.begin());
    device.nWidth = nWidth;
    device.nHeight = nHeight;
    return device;
}

// "KM1 12345678", "KM2 21234567" (the KM2 name keeps the serial's first character) and
// "KM10 12345678".
inline STKMFakeDevice KM1FakeDevice()
{
    return KMFakeDevice(KMSCAN_MODEL_KM1, "12345678");
}
inline STKMFakeDevice KM2FakeDevice()
{
    return KMFakeDevice(KMSCAN_MODEL_KM2, "21234567");
}
inline STKMFakeDevice KM10FakeDevice()
{
    return KMFakeDevice(KMSCAN_MODEL_KM10, "12345678");
}

inline const std::string kKM1CalibrationText = "Station <7> & Co";

// The stored KM1 record with the given background intensity.
inline std::vector<std::uint8_t> KM1CalibrationRecord(std::uint8_t nBackground = 255)
{
    StGeometricRecordContent content = Km1RecordContent();
    content.backgroundIntensity = nBackground;
    return LayOutGeometricRecord(content);
}

// A KM1 memory with that record and, when asked, the information block of 2024-04-05 13:45:10 UTC
// with kKM1CalibrationText.
inline std::vector<std::uint8_t> KM1CalibratedMemory(std::uint8_t nBackground = 255, bool bInformation = true)
{
    SimKM1EepromLayout layout;
    layout.record = KM1CalibrationRecord(nBackground);
    if (bInformation)
        layout.info = Km1DatedInfoBlock(2024, 4, 5, 13, 45, 10, kKM1CalibrationText);
    return BuildKm1Eeprom(layout);
}
