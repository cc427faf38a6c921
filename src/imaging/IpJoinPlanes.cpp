/*
 * Builds one interleaved image out of separate planes. Process settles the plane count from the
 * content, finds the first set plane and lets CheckPlanes compare the others with it before the
 * output is created, so a refused join leaves the output as it was. The first set plane gives the
 * output its type, size and resolution. The planes are then copied, three at once when all are set
 * and full size, otherwise one by one, with ConvertFill supplying the sample for an empty plane.
 */
#include "imaging/IpJoinPlanes.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/PlaneCopy.h"
#include "imaging/ProcessorNew.h"
#include "imaging/SampleStore.h"

#include <cstdio>
#include <cstring>

namespace {

// The fill value converted to the output's sample type, as the bytes of one sample.
void ConvertFill(ClImage::EDataType type, double value, unsigned char (&sample)[8])
{
    using zx::imaging::StoreSample;
    // Only the first sizeof(converted) bytes are written, 2 for a 16-bit type; the array has room
    // for the largest, a double.
    auto put = [&](auto converted) { std::memcpy(sample, &converted, sizeof(converted)); };
    switch (type) {
        case ClImage::eUInt8:
            return put(StoreSample<std::uint8_t>(value));
        case ClImage::eInt8:
            return put(StoreSample<std::int8_t>(value));
        case ClImage::eUInt16:
            return put(StoreSample<std::uint16_t>(value));
        case ClImage::eInt16:
            return put(StoreSample<std::int16_t>(value));
        case ClImage::eUInt32:
            return put(StoreSample<std::uint32_t>(value));
        case ClImage::eInt32:
            return put(StoreSample<std::int32_t>(value));
        case ClImage::eFloat32:
            return put(StoreSample<float>(value));
        case ClImage::eDouble64:
            return put(StoreSample<double>(value));
        // An unlisted type leaves the sample as the caller initialised it.
        default:
            return;
    }
}

} // namespace

int ClIpJoinPlanes::Execute(ClImage* pOut, ClImage* pInPlane0, ClImage* pInPlane1, ClImage* pInPlane2,
                            ClImage* pInPlane3)
{
    // All four slots are overwritten, so a null argument clears a plane left from an earlier call.
    m_pOutImage = pOut;
    m_pInPlane = {pInPlane0, pInPlane1, pInPlane2, pInPlane3};
    return ClProcessorBase::Execute();
}

void ClIpJoinPlanes::DeclareParameters(ClParameterList& list)
{
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Joined Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
}

void ClIpJoinPlanes::SetDefaults()
{
    m_dInFillcolors = {kNoFill, kNoFill, kNoFill, kNoFill};
    m_eOutContent = ClImage::eUnknown;
    m_bFillEmptyPlanes = true;
}

void ClIpJoinPlanes::BindParameters(ClParameterContainer& container)
{
    char name[32];
    for (std::size_t k = 0; k < m_pInPlane.size(); ++k) {
        std::snprintf(name, sizeof(name), "pInPlane[%d]", static_cast<int>(k));
        container.Bind(name, &m_pInPlane[k])->SetFlags(1);
        std::snprintf(name, sizeof(name), "dInFillcolors[%d]", static_cast<int>(k));
        container.Bind(name, &m_dInFillcolors[k]);
    }
    auto content = std::make_unique<TpParameterEnumPointer<ClImage::EContent>>();
    // The container takes over the parameter object, so the binding and the entries go through the
    // pointer that Add returns.
    auto* added = container.Add("eOutContent", std::move(content));
    added->BindTo(&m_eOutContent);
    added->AddEntry(ClImage::eUnknown, "eUnknown");
    added->AddEntry(ClImage::eGrayscale, "eGrayscale");
    added->AddEntry(ClImage::eRGB, "eRGB");
    added->AddEntry(ClImage::eRGBA, "eRGBA");
    added->AddEntry(ClImage::eHSV, "eHSV");
    added->AddEntry(ClImage::eXYZ, "eXYZ");
    added->AddEntry(ClImage::eCIELab, "eCIELab");
    added->AddEntry(ClImage::eCIELUV, "eCIELUV");
    container.Bind("bFillEmptyPlanes", &m_bFillEmptyPlanes);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
}

std::unique_ptr<ClProcessorBase> ClIpJoinPlanes::New() const
{
    return zx::imaging::NewProcessor<ClIpJoinPlanes>();
}

std::int32_t ClIpJoinPlanes::PlaneCountOf(ClImage::EContent content, std::int32_t planesForUnknown) noexcept
{
    // The cast lets the switch match 9, which is tested as a plain number, and values outside the
    // listed cases end at -1.
    switch (static_cast<std::int32_t>(content)) {
        case ClImage::eUnknown:
            return planesForUnknown;
        case ClImage::eGrayscale:
            return 1;
        case ClImage::eRGB:
        case ClImage::eHSV:
        case ClImage::eCIELUV:
        case 9:
            return 3;
        case ClImage::eRGBA:
            return 4;
        default: // eXYZ, eCIELab, 8, negative and above 9
            return -1;
    }
}

int ClIpJoinPlanes::CheckPlanes(std::int32_t planes, std::int32_t first) const
{
    if (m_pOutImage == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    // `first` must be the index of a set plane, as it is dereferenced here. Only planes below the
    // count are compared, and smaller ones pass: against a reference of 640 x 480, 320 x 240 is
    // accepted and 641 x 480 is refused.
    const ClImage& reference = *m_pInPlane[first];
    for (std::int32_t k = 0; k < planes; ++k) {
        const ClImage* plane = m_pInPlane[k];
        if (plane == nullptr)
            continue;
        // Re-creating the output would destroy a plane that is still to be copied.
        if (plane == m_pOutImage || plane->GetDataType() != reference.GetDataType() ||
            plane->GetWidth() > reference.GetWidth() || plane->GetHeight() > reference.GetHeight())
            return QRK_ERROR_INVALID_PARAMETER;
    }
    return 0;
}

int ClIpJoinPlanes::Process()
{
    const std::int32_t planes = PlaneCountOf(m_eOutContent, m_nPlanes);
    if (m_eOutContent != ClImage::eUnknown && planes < 0)
        return QRK_ERROR_PARAM_OUT_OF_RANGE;
    if (planes > static_cast<std::int32_t>(m_pInPlane.size()))
        return QRK_ERROR_PARAM_OUT_OF_RANGE;
    // A negative count gets this far only for eUnknown, where m_nPlanes is taken as it stands; its
    // initial 0 joins nothing.
    if (planes <= 0)
        return 0;
    std::int32_t first = 0;
    // With three planes and only slot 1 set, first ends at 1 and slots 0 and 2 count as empty.
    while (first < planes && m_pInPlane[first] == nullptr)
        ++first;
    if (first == planes)
        return 0;
    if (const int refused = CheckPlanes(planes, first); refused != 0)
        return refused;

    const ClImage& reference = *m_pInPlane[first];
    const ClImage::EDataType type = reference.GetDataType();
    // Returning before Create leaves the output untouched when the type is refused here.
    if (!zx::imaging::IsSampleType(type))
        return 0;
    ClImage& out = *m_pOutImage;
    out.Create(type, reference.GetWidth(), reference.GetHeight(), planes, reference.GetXResolution(),
               reference.GetYResolution(), true);
    if (m_eOutContent != ClImage::eUnknown)
        out.SetContent(m_eOutContent);

    // A single missing or smaller plane sends the join to the loop below, which handles the planes
    // one at a time.
    if (planes == 3 && m_pInPlane[0] != nullptr && m_pInPlane[1] != nullptr && m_pInPlane[2] != nullptr &&
        m_pInPlane[0]->GetWidth() == out.GetWidth() && m_pInPlane[1]->GetWidth() == out.GetWidth() &&
        m_pInPlane[2]->GetWidth() == out.GetWidth() && m_pInPlane[0]->GetHeight() == out.GetHeight() &&
        m_pInPlane[1]->GetHeight() == out.GetHeight() && m_pInPlane[2]->GetHeight() == out.GetHeight()) {
        zx::imaging::CopyThreePlanesIn(*m_pInPlane[0], *m_pInPlane[1], *m_pInPlane[2], out);
        return 0;
    }
    for (std::int32_t k = 0; k < planes; ++k) {
        if (m_pInPlane[k] != nullptr) {
            zx::imaging::CopyPlaneIn(*m_pInPlane[k], out, k);
        } else if (m_bFillEmptyPlanes) {
            // Zeroed for each empty plane, so bytes that ConvertFill does not write are 0. With
            // m_bFillEmptyPlanes off, an empty plane is neither copied nor filled.
            unsigned char sample[8] = {};
            ConvertFill(type, m_dInFillcolors[k], sample);
            zx::imaging::FillPlane(out, k, sample);
        }
    }
    return 0;
}
