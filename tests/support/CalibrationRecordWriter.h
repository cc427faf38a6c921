#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Byte images of stored calibration records, laid out field by field from the record formats and
// never through the records' own writers, so that a reader and a writer cannot share a mistake.

struct StRecordPoint
{
    float x = 0.0f;
    float y = 0.0f;
};

// One geometric record as stored. Every field is written as given (a hostile measured set count
// included); layoutVersion decides which fields are present and in which order, independently of
// the version text.
struct StGeometricRecordContent
{
    std::array<char, 4> signature{'C', 'A', 'L', '\0'};
    std::array<char, 4> kind{'G', 'E', 'O', '\0'};
    std::array<char, 4> versionText{'0', '0', '6', '\0'};
    int layoutVersion = 6;
    std::uint32_t inputWidth = 0;
    std::uint32_t inputHeight = 0;
    std::uint32_t inputXResolution = 0; // stored from layout 5
    std::uint32_t inputYResolution = 0;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
    std::uint32_t outputXResolution = 0; // stored from layout 2
    std::uint32_t outputYResolution = 0;
    std::uint32_t measuredSetCount = 0;   // stored from layout 3
    std::uint8_t backgroundIntensity = 0; // stored from layout 4
    std::vector<StRecordPoint> target;
    // Layouts 0 to 2 store the first set only; later layouts store every set given here.
    std::vector<std::vector<StRecordPoint>> measured;
};

// The stored bytes: big-endian integers and float32, a CRC-32 at the end from layout 6.
std::vector<std::uint8_t> LayOutGeometricRecord(const StGeometricRecordContent& content);

// The bytes a record's hash covers: the nine header integers and the intensity, then per target
// point its coordinates followed by those of the same point of each measured set in use, all
// little-endian.
std::vector<std::uint8_t> LayOutGeometricHashInput(const StGeometricRecordContent& content);

// A KM1 record (version 6): the 75-dot target of that scanner centred in a 320 x 480 image at
// 500 dpi, seen in a 320 x 960 raw image at 492.706 x 1009.287 dpi through a mild barrel
// distortion; one measured set, background 255.
StGeometricRecordContent Km1RecordContent();

// A PR10 record (version 6): the 8 x 8 dot target centred in a 1600 x 1600 image at 500 dpi, seen
// in a 3200 x 3400 raw image at 1000 x 1062.5 dpi through a mild barrel distortion; one measured
// set, background 0.
StGeometricRecordContent Pr10RecordContent();

// The small record of the version fixtures, stored in the given layout: version 0 with the
// legacy tags "Cal", "Fut" and the text "002", versions 1 to 7 with "CAL", "GEO" and "00v".
StGeometricRecordContent VersionRecordContent(int version);

struct StCalibrationFixture
{
    std::string fileName;
    std::vector<std::uint8_t> bytes;
};

// Every committed record fixture with its file name.
std::vector<StCalibrationFixture> CalibrationFixtures();
