/*
 * Feeds stored calibration records to ClCalibrateGeometricData and checks what it made of them.
 * Bytes from ReadFixture or from a test go through LoadCode into a record, with a thrown exception
 * reduced to its code, and ExpectRecordHolds compares the record's getters with the expected
 * content. AsRead works out that expectation for older layouts, and SaveBytes turns a record back
 * into bytes. UnsizedStream takes the place of the memory stream where short reads, refused writes
 * or an unknown size matter.
 */
#pragma once

#include "calibration/CalibrateGeometricData.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"
#include "support/CalibrationRecordWriter.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace calibration_test {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector ReadFixture(const std::string& name)
{
    std::ifstream file(std::filesystem::path(ZX_CALIBRATION_DATA_DIR) / name, std::ios::binary);
    // EXPECT does not stop the test: a missing fixture is reported by name and the function still
    // returns, with an empty vector.
    EXPECT_TRUE(file.good()) << name;
    return ByteVector(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A read-only stream over a copy of the bytes.
class ByteStream
{
public:
    explicit ByteStream(ByteVector bytes) : m_Bytes(std::move(bytes)), m_Stream(m_Bytes.data(), m_Bytes.size(), false) {}
    ClMemStream& operator*() { return m_Stream; }
    ClMemStream* operator->() { return &m_Stream; }

private:
    // Declared before the stream, which is built from its data pointer; members are initialised in
    // declaration order, so swapping the two would hand over a pointer into a vector not yet
    // built.
    ByteVector m_Bytes;
    ClMemStream m_Stream;
};

// A stream that cannot tell its size (GetSize and Tell answer 0), reads the given bytes and takes at
// most writeRoom written bytes.
class UnsizedStream : public ClStream
{
public:
    // With the default room of 0 the stream takes no written byte at all.
    explicit UnsizedStream(ByteVector bytes, std::size_t writeRoom = 0) : m_Bytes(std::move(bytes)), m_nWriteRoom(writeRoom)
    {}

    bool IsReadable() const override { return true; }
    std::size_t ReadRaw(void* data, std::size_t count) override
    {
        // Gives what is left instead of failing: of 10 bytes with 8 read, a request for 4 moves 2
        // and the next one moves 0.
        const std::size_t moved = std::min(count, m_Bytes.size() - m_nRead);
        std::copy_n(m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_nRead), moved, static_cast<std::uint8_t*>(data));
        m_nRead += moved;
        return moved;
    }
    std::size_t WriteRaw(const void* data, std::size_t count) override
    {
        // The difference cannot wrap, because no more than the room is ever stored. With room for
        // 6, two writes of 4 take 4 and then 2.
        const std::size_t moved = std::min(count, m_nWriteRoom - m_Written.size());
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        m_Written.insert(m_Written.end(), bytes, bytes + moved);
        return moved;
    }
    const ByteVector& Written() const { return m_Written; }

private:
    ByteVector m_Bytes;
    std::size_t m_nRead = 0;
    std::size_t m_nWriteRoom;
    ByteVector m_Written;
};

// 0 when the call returns, else the code of the ClException it throws.
template <typename Call>
std::int32_t CodeOf(Call&& call)
{
    return zx_test::ThrownBy(std::forward<Call>(call)).Code();
}

inline std::int32_t LoadCode(const ByteVector& bytes, ClCalibrateGeometricData& record)
{
    // The caller supplies the record, so it can hold values beforehand and be inspected
    // afterwards, even after a failed load.
    ByteStream stream(bytes);
    return CodeOf([&] { record.Load(*stream); });
}

inline std::int32_t LoadCode(const ByteVector& bytes)
{
    ClCalibrateGeometricData record;
    return LoadCode(bytes, record);
}

inline ByteVector SaveBytes(ClCalibrateGeometricData& record)
{
    ClMemStream stream;
    record.Save(stream);
    // The bytes are copied out because the stream and its buffer end with this function.
    return ByteVector(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

inline std::string TagText(const ClCalibrateDataBase::Tag& tag)
{
    // Takes the whole tag including zero bytes, so a text to compare with needs those as well.
    return std::string(tag.begin(), tag.end());
}

inline void ExpectPointsEqual(const ClCalibrateGeometricData::PointSet& set, const std::vector<StRecordPoint>& points,
                              const std::string& what)
{
    // ASSERT leaves this function before the loop can index past the shorter list; the calling
    // function carries on.
    ASSERT_EQ(set.GetCount(), points.size()) << what;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The stored coordinate is widened to double, which loses nothing, so the test is for
        // exact equality without a tolerance.
        EXPECT_EQ(set[i].x, static_cast<double>(points[i].x)) << what << " point " << i;
        EXPECT_EQ(set[i].y, static_cast<double>(points[i].y)) << what << " point " << i;
    }
}

// Every field the record holds against what it should hold after the read.
inline void ExpectRecordHolds(const ClCalibrateGeometricData& record, const StGeometricRecordContent& expected)
{
    EXPECT_EQ(record.GetInputWidth(), expected.inputWidth);
    EXPECT_EQ(record.GetInputHeight(), expected.inputHeight);
    EXPECT_EQ(record.GetInputXResolution(), expected.inputXResolution);
    EXPECT_EQ(record.GetInputYResolution(), expected.inputYResolution);
    EXPECT_EQ(record.GetOutputWidth(), expected.outputWidth);
    EXPECT_EQ(record.GetOutputHeight(), expected.outputHeight);
    EXPECT_EQ(record.GetOutputXResolution(), expected.outputXResolution);
    EXPECT_EQ(record.GetOutputYResolution(), expected.outputYResolution);
    EXPECT_EQ(record.GetMeasuredSetCount(), expected.measuredSetCount);
    EXPECT_EQ(record.GetBackgroundIntensity(), expected.backgroundIntensity);
    ExpectPointsEqual(record.GetTargetSet(), expected.target, "target");
    // Bounded by both the count and the sets supplied, so content whose count is larger than its
    // list is not read past the end.
    for (std::uint32_t set = 0; set < expected.measuredSetCount && set < expected.measured.size(); ++set) {
        ExpectPointsEqual(record.GetMeasuredSet(set), expected.measured[set], "measured " + std::to_string(set));
    }
}

// What a record holds after reading the stored content over a record whose background intensity
// was priorBackground, as a version 6 content: fields an older layout lacks take their defaults.
inline StGeometricRecordContent AsRead(StGeometricRecordContent content, std::uint8_t priorBackground)
{
    const int version = content.layoutVersion;
    // The tests are independent and add up: version 1 content takes all four changes, version 3
    // loses its input resolution and takes the prior background, and version 5 keeps its values.
    if (version < 5) {
        content.inputXResolution = content.inputYResolution = 0;
    }
    if (version < 2) {
        content.outputXResolution = content.outputYResolution = 19685;
    }
    if (version < 3) {
        // Layouts before 3 hold one measured set; the resize drops further sets, or adds an empty
        // one if there was none.
        content.measuredSetCount = 1;
        content.measured.resize(1);
    }
    if (version < 4) {
        content.backgroundIntensity = priorBackground;
    }
    // Tags, text and number are set together, so the result describes itself as version 6 whatever
    // layout it came from.
    content.signature = {'C', 'A', 'L', '\0'};
    content.kind = {'G', 'E', 'O', '\0'};
    content.versionText = {'0', '0', '6', '\0'};
    content.layoutVersion = 6;
    return content;
}

} // namespace calibration_test
