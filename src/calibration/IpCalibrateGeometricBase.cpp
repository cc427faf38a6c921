/*
 * Holds the state and checks of a geometric calibration while subclasses supply the mapping.
 * Initiate validates the record, copies its geometry and has InitiateParams build the table;
 * Calibrate tests the images against that geometry, prepares the output and hands over to
 * CalibrateGeo. A nonzero input width marks the record as taken, so a new record has no effect
 * until Reset is called. The table is raw bytes owned here, and the subclass gives them their
 * entry type.
 */
#include "calibration/IpCalibrateGeometricBase.h"

#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "foundation/SDKLogger.h"

#include <limits>
#include <new>

namespace {

bool SideInRange(std::uint32_t side)
{
    // Zero has to be refused because an input width of 0 means that no record has been taken yet.
    return side >= 1 && side <= ClIpCalibrateGeometricBase::kMaxSide;
}

} // namespace

void ClIpCalibrateGeometricBase::Reset()
{
    // Clearing the width is what lets the next Initiate read a record again; the record pointer
    // itself stays set.
    m_nInputWidth = 0;
    m_nInputHeight = 0;
    m_nOutputWidth = 0;
    m_nOutputHeight = 0;
    m_nOutputXResolution = 0;
    m_nOutputYResolution = 0;
    m_nMeasuredSetCount = 0;
    m_nBackgroundIntensity = 0;
    FreeTable();
}

void ClIpCalibrateGeometricBase::CheckRecordLimits(const ClCalibrateGeometricData& record)
{
    const std::uint32_t sets = record.GetMeasuredSetCount();
    bool valid = SideInRange(record.GetInputWidth()) && SideInRange(record.GetInputHeight()) &&
                 SideInRange(record.GetOutputWidth()) && SideInRange(record.GetOutputHeight()) && sets >= 1 &&
                 sets <= ClCalibrateGeometricData::kMaxMeasuredSets;
    // Measured points are paired with target points by index, so a set may be longer than the
    // target set but not shorter. Testing valid first keeps the loop from asking for sets when the
    // count is out of range.
    for (std::uint32_t s = 0; valid && s < sets; ++s) {
        valid = record.GetMeasuredSet(s).GetCount() >= record.GetTargetSet().GetCount();
    }
    if (!valid) {
        ThrowCalibrationDataCorrupt();
    }
}

void ClIpCalibrateGeometricBase::Initiate()
{
    WriteTrace(7, "ClIpCalibrateGeometricBase::Initiate() Enter");
    // The record must be set even on a repeated call that finds the geometry already copied.
    if (m_pCalibrationData == nullptr) {
        throw ClException("The calibrations data is not set", QRK_ERROR_PARAM_IS_MISSING, false, "Unknown", -1);
    }
    if (m_nInputWidth == 0) {
        const ClCalibrateGeometricData& record = *m_pCalibrationData;
        CheckRecordLimits(record);
        m_nInputWidth = record.GetInputWidth();
        m_nInputHeight = record.GetInputHeight();
        m_nOutputWidth = record.GetOutputWidth();
        m_nOutputHeight = record.GetOutputHeight();
        m_nOutputXResolution = record.GetOutputXResolution();
        m_nOutputYResolution = record.GetOutputYResolution();
        m_nMeasuredSetCount = record.GetMeasuredSetCount();
        m_nBackgroundIntensity = record.GetBackgroundIntensity();
        // CheckRecordLimits has capped the set count at the length of this array; slots beyond the
        // count stay null.
        const PointSet* measured[ClCalibrateGeometricData::kMaxMeasuredSets] = {};
        for (std::uint32_t s = 0; s < m_nMeasuredSetCount; ++s) {
            measured[s] = &record.GetMeasuredSet(s);
        }
        InitiateParams(record.GetTargetSet(), measured, m_nMeasuredSetCount);
    }
    WriteTrace(7, "ClIpCalibrateGeometricBase::Initiate() Leaving");
}

void ClIpCalibrateGeometricBase::ThrowNotInitialized()
{
    throw ClException("Calibrate is not initialized", QRK_ERROR_NOT_INITIALIZED, true);
}

void ClIpCalibrateGeometricBase::CheckInputSize(const ClImage& in) const
{
    // Negative sizes are tested before the casts, which would turn -1 into 4294967295.
    if (in.GetWidth() < 0 || in.GetHeight() < 0 || static_cast<std::uint32_t>(in.GetWidth()) != m_nInputWidth ||
        static_cast<std::uint32_t>(in.GetHeight()) != m_nInputHeight) {
        throw ClException(QRK_ERROR_BITMAP_DIMENSION, false);
    }
}

void ClIpCalibrateGeometricBase::CheckInputLayout(const ClImage& in) const
{
    // Table offsets contain the row length, so it must match exactly: a row 5 pixels wide with one
    // plane takes 8 bytes.
    if (in.GetDataType() != ClImage::eUInt8 || in.GetPlanes() < 0 ||
        static_cast<std::uint32_t>(in.GetPlanes()) != m_nMeasuredSetCount ||
        in.GetLineBytes() != RawRowBytes(m_nInputWidth, m_nMeasuredSetCount) || in.Data() == nullptr) {
        throw ClException(QRK_ERROR_INVALID_PARAMETER, false);
    }
}

void ClIpCalibrateGeometricBase::Calibrate()
{
    WriteTrace(7, "ClIpCalibrateBase::Calibrate() Enter");
    // No input is not an error, so a run without one only prepares the table.
    if (m_pInImage == nullptr) {
        return;
    }
    if (!IsInitiated()) {
        ThrowNotInitialized();
    }
    const ClImage& in = *m_pInImage;
    CheckInputSize(in);
    // An output pixel may draw on input pixels anywhere in the image, so writing in place would
    // destroy samples still to be read.
    if (m_pInImage == m_pOutImage) {
        throw ClException("InImage can't be the out image", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    }
    CheckInputLayout(in);
    if (m_pOutImage == nullptr) {
        throw ClException(QRK_ERROR_BITMAP_PTR, false);
    }
    ClImage& out = *m_pOutImage;
    const auto planes = static_cast<std::int32_t>(m_nMeasuredSetCount);
    const auto xResolution = static_cast<std::int32_t>(m_nOutputXResolution);
    const auto yResolution = static_cast<std::int32_t>(m_nOutputYResolution);
    // An output that already has the right shape keeps its buffer, and only its resolution is
    // updated.
    if (static_cast<std::uint32_t>(out.GetWidth()) == m_nOutputWidth &&
        static_cast<std::uint32_t>(out.GetHeight()) == m_nOutputHeight && out.GetPlanes() == planes &&
        out.GetDataType() == ClImage::eUInt8 && out.Data() != nullptr) {
        out.SetXResolution(xResolution);
        out.SetYResolution(yResolution);
    } else {
        out.Create(ClImage::eUInt8, static_cast<std::int32_t>(m_nOutputWidth),
                   static_cast<std::int32_t>(m_nOutputHeight), planes, xResolution, yResolution, true);
    }
    // The geometry is copied before the table is built, so a build that threw can leave sizes
    // without a table; IsInitiated alone would not notice that.
    if (!HasTable()) {
        ThrowNotInitialized();
    }
    CalibrateGeo(in, out);
    WriteTrace(7, "ClIpCalibrateGeometricBase::Calibrate() Leaving");
}

std::size_t ClIpCalibrateGeometricBase::TableEntryCount() const
{
    // With sides of at most 16384 this product is at most 268435456 and fits; only the step to
    // several sets needs the overflow test.
    const std::size_t perSet = static_cast<std::size_t>(m_nOutputWidth) * m_nOutputHeight;
    if (m_nMeasuredSetCount != 0 && perSet > std::numeric_limits<std::size_t>::max() / m_nMeasuredSetCount) {
        throw ClExBadAlloc();
    }
    return perSet * m_nMeasuredSetCount;
}

void ClIpCalibrateGeometricBase::AllocateTable(std::uint64_t entrySize, std::size_t entries)
{
    FreeTable();
    if (entrySize != 0 && entries > std::numeric_limits<std::size_t>::max() / entrySize) {
        throw ClExBadAlloc();
    }
    const std::size_t bytes = static_cast<std::size_t>(entrySize) * entries;
    // The bytes are not initialised, so InitiateParams has to write every entry before
    // CalibrateGeo reads them.
    m_pTable.reset(new (std::nothrow) std::byte[bytes]);
    if (!m_pTable) {
        throw ClExBadAlloc();
    }
    // Size and entry size are set only once the storage exists, so they stay 0 after a failure.
    m_nTableBytes = bytes;
    m_nEntrySize = entrySize;
}

void ClIpCalibrateGeometricBase::FreeTable()
{
    m_pTable.reset();
    m_nTableBytes = 0;
    m_nEntrySize = 0;
}
