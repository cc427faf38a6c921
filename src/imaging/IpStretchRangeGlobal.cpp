/*
 * Stretches a range of input values linearly onto a new range through the table of the base class.
 * Prepare settles the input range in m_nRangeFrom and m_nRangeTo, and BuildTable turns it into
 * m_abTable, which the base class's Process applies. ClIpStretchRangeGlobal takes the range from
 * its settings or measures minimum and maximum; ClIpStretchRangeGlobalNoiseRemoving asks the
 * histogram for a range that depends on two noise parts. Several planes share one range and one
 * table, so equal samples stay equal across planes.
 */
#include "imaging/IpStretchRangeGlobal.h"

#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/Histogram.h"
#include "imaging/ProcessorNew.h"

#include <algorithm>

namespace {

// Calls visit(histogram) for the image, or for each of its planes.
template <typename F>
void ForEachPlaneHistogram(const ClImage& image, F&& visit)
{
    ClHistogram histogram;
    if (image.GetPlanes() <= 1) {
        histogram.Create(&image);
        visit(histogram);
        return;
    }
    // Plane and histogram are refilled for the next plane, so visit must take what it needs before
    // it returns.
    ClImage plane;
    for (std::int32_t k = 0; k < image.GetPlanes(); ++k) {
        image.GetPlane(k, plane);
        histogram.Create(&plane);
        visit(histogram);
    }
}

void DeclareRange(ClParameterList& list, std::uint8_t* member, const char* name, const char* caption)
{
    double low = 1.0;
    double high = -1.0;
    // Both ends go in as a reversed range; whatever comes back is clamped to 0..255, the values
    // the std::uint8_t member can hold.
    ClParameterList::ResolveAutoRange(*member, low, high);
    list.DeclareTyped(member, name, caption, ClParameterInterface::eUsageInput, ClParameterInterface::eTypeInt8, 0)
        ->SetRange(std::clamp(low, 0.0, 255.0), std::clamp(high, 0.0, 255.0));
}

} // namespace

ClIpStretchRangeGlobal::ClIpStretchRangeGlobal()
{
    // A call from a constructor does not reach an override in a derived class, so the derived
    // constructor sets its own defaults again.
    ClIpStretchRangeGlobal::SetDefaults();
}

int ClIpStretchRangeGlobal::Execute(ClImage* pIn, ClImage* pOut)
{
    m_pInImage = pIn;
    m_pOutImage = pOut;
    return ClProcessorBase::Execute();
}

void ClIpStretchRangeGlobal::DeclareParameters(ClParameterList& list)
{
    DeclareRange(list, &m_nNewRangeFrom, "NewRangeFrom", "In: Stretch Range Start");
    DeclareRange(list, &m_nNewRangeTo, "NewRangeTo", "In: Stretch Range End");
    DeclareRange(list, &m_nOldRangeFrom, "OldRangeFrom", "In: Input Range Start");
    DeclareRange(list, &m_nOldRangeTo, "OldRangeTo", "In: Input Range End");
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", ClParameterInterface::eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Stretched Imaged", ClParameterInterface::eUsageOutput, 1.0, 1.0);
}

void ClIpStretchRangeGlobal::SetDefaults()
{
    // A start above the end is the signal for Prepare to measure the range in the image.
    m_nOldRangeFrom = 255;
    m_nOldRangeTo = 0;
    m_nNewRangeFrom = 0;
    m_nNewRangeTo = 255;
}

void ClIpStretchRangeGlobal::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
    container.Bind("NewRangeFrom", &m_nNewRangeFrom);
    container.Bind("NewRangeTo", &m_nNewRangeTo);
    container.Bind("OldRangeFrom", &m_nOldRangeFrom);
    container.Bind("OldRangeTo", &m_nOldRangeTo);
}

std::unique_ptr<ClProcessorBase> ClIpStretchRangeGlobal::New() const
{
    return zx::imaging::NewProcessor<ClIpStretchRangeGlobal>();
}

int ClIpStretchRangeGlobal::Prepare()
{
    CheckInput();
    m_nRangeFrom = m_nOldRangeFrom;
    m_nRangeTo = m_nOldRangeTo;
    if (m_nOldRangeFrom > m_nOldRangeTo) {
        // Starting reversed lets the first histogram replace both ends: planes of 20..180 and
        // 35..210 give 20..210. The result stays out of m_nOldRangeFrom and m_nOldRangeTo, so the
        // next Prepare measures anew.
        m_nRangeFrom = 255;
        m_nRangeTo = 0;
        ForEachPlaneHistogram(*m_pInImage, [this](const ClHistogram& histogram) {
            m_nRangeFrom = std::min(m_nRangeFrom, histogram.GetMinValue());
            m_nRangeTo = std::max(m_nRangeTo, histogram.GetMaxValue());
        });
    }
    BuildTable();
    return 0;
}

void ClIpStretchRangeGlobal::BuildTable()
{
    const std::int32_t from = m_nRangeFrom;
    const std::int32_t to = m_nRangeTo;
    const std::int32_t newFrom = m_nNewRangeFrom;
    const std::int32_t newTo = m_nNewRangeTo;
    // Equal ends would make the scale divide by zero; the whole table becomes newFrom instead.
    if (from >= to) {
        // An empty range (and a reversed one, which the range settings cannot produce).
        m_abTable.fill(static_cast<std::uint8_t>(newFrom));
    } else {
        // Fixed point with 12 fraction bits. For 50..200 onto 0..255 the scale is 6987, so 200
        // gives 150 * 6987 >> 12 = 255 and 125 gives 127. Without the 0.9 the scale would be 6963
        // and 200 would reach only 254.
        const auto scale = static_cast<std::int32_t>(((newTo + 0.9) - newFrom) * 4096.0 / (to - from));
        for (std::int32_t i = 0; i < 256; ++i) {
            // Inputs outside the range overshoot and are clamped below: in the same example 40
            // gives -18 and becomes 0, 210 gives 272 and becomes 255.
            const std::int32_t e = (((i - from) * scale) >> 12) + newFrom;
            m_abTable[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(e < newFrom ? newFrom : std::min(e, newTo));
        }
    }
    m_bTableReady = true;
}

ClIpStretchRangeGlobalNoiseRemoving::ClIpStretchRangeGlobalNoiseRemoving()
{
    ClIpStretchRangeGlobalNoiseRemoving::SetDefaults();
}

int ClIpStretchRangeGlobalNoiseRemoving::Execute(ClImage* pIn, ClImage* pOut, double dDarkNoisePart,
                                                 double dBrightNoisePart)
{
    m_pInImage = pIn;
    m_pOutImage = pOut;
    m_dDarkNoisePart = dDarkNoisePart;
    m_dBrightNoisePart = dBrightNoisePart;
    return ClProcessorBase::Execute();
}

void ClIpStretchRangeGlobalNoiseRemoving::DeclareParameters(ClParameterList& list)
{
    // The range settings of the base class are not declared here: this Prepare does not read the
    // old range, and the new one keeps its default unless the members are set directly.
    list.DeclareDouble(&m_dBrightNoisePart, "BrightNoisePart", "In: Noise Level For Bright Pixels",
                       ClParameterInterface::eUsageInput, 1.0, -1.0);
    list.DeclareDouble(&m_dDarkNoisePart, "DarkNoisePart", "In: Noise Level For Dark Pixels",
                       ClParameterInterface::eUsageInput, 1.0, -1.0);
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", ClParameterInterface::eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Stretched Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
}

void ClIpStretchRangeGlobalNoiseRemoving::SetDefaults()
{
    ClIpStretchRangeGlobal::SetDefaults();
    m_dDarkNoisePart = 0.0;
    m_dBrightNoisePart = 0.0;
}

void ClIpStretchRangeGlobalNoiseRemoving::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
    container.Bind("BrightNoisePart", &m_dBrightNoisePart);
    container.Bind("DarkNoisePart", &m_dDarkNoisePart);
}

std::unique_ptr<ClProcessorBase> ClIpStretchRangeGlobalNoiseRemoving::New() const
{
    return zx::imaging::NewProcessor<ClIpStretchRangeGlobalNoiseRemoving>();
}

int ClIpStretchRangeGlobalNoiseRemoving::Prepare()
{
    CheckInput();
    PrepareOutput();
    m_nRangeFrom = 255;
    m_nRangeTo = 0;
    ForEachPlaneHistogram(*m_pInImage, [this](const ClHistogram& histogram) {
        std::uint8_t low = 0;
        std::uint8_t high = 0;
        histogram.GetRange(m_dDarkNoisePart, m_dBrightNoisePart, low, high);
        m_nRangeFrom = std::min(m_nRangeFrom, low);
        m_nRangeTo = std::max(m_nRangeTo, high);
    });
    // Should the merged ends cross, say 140 and 120, both become 120. BuildTable would fill the
    // table with newFrom either way, but the members stay ordered.
    if (m_nRangeFrom > m_nRangeTo)
        m_nRangeFrom = m_nRangeTo;
    BuildTable();
    return 0;
}
