/*
 * Separates an interleaved image into one-plane images of the same sample type, size and
 * resolution. Execute binds the images, and Process makes its checks before it creates an output,
 * so a refused call leaves the outputs as they were. Three planes into three different outputs go
 * through one joint copy; other cases are copied plane by plane, skipping null outputs.
 */
#include "imaging/IpSplitPlanes.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/PlaneCopy.h"
#include "imaging/ProcessorNew.h"

#include <cstdio>

int ClIpSplitPlanes::Execute(ClImage* pIn, ClImage* pOutPlane0, ClImage* pOutPlane1, ClImage* pOutPlane2,
                             ClImage* pOutPlane3)
{
    m_pInImage = pIn;
    m_pOutPlane = {pOutPlane0, pOutPlane1, pOutPlane2, pOutPlane3};
    return ClProcessorBase::Execute();
}

void ClIpSplitPlanes::DeclareParameters(ClParameterList& list)
{
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", ClParameterInterface::eUsageInput, 1.0, 1.0);
}

void ClIpSplitPlanes::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    char name[32];
    for (std::size_t k = 0; k < m_pOutPlane.size(); ++k) {
        std::snprintf(name, sizeof(name), "pOutPlane[%d]", static_cast<int>(k));
        container.Bind(name, &m_pOutPlane[k])->SetFlags(2);
    }
}

std::unique_ptr<ClProcessorBase> ClIpSplitPlanes::New() const
{
    return zx::imaging::NewProcessor<ClIpSplitPlanes>();
}

int ClIpSplitPlanes::Process()
{
    if (m_pInImage == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    const ClImage& in = *m_pInImage;
    const std::int32_t planes = in.GetPlanes();
    // The loop at the end uses the plane number as index into m_pOutPlane, which has 4 entries.
    if (planes > 4)
        throw ClException("Image has more than 4 planes.", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    // Re-creating the input as one of its own planes would destroy what is still to be read.
    for (const ClImage* out : m_pOutPlane)
        if (out == m_pInImage)
            return QRK_ERROR_INVALID_PARAMETER;
    // An input without pixel data also ends here with 0, before an output is created.
    if (!zx::imaging::IsSampleType(in.GetDataType()) || in.Data() == nullptr)
        return 0;

    auto create = [&](ClImage& out) {
        out.Create(in.GetDataType(), in.GetWidth(), in.GetHeight(), 1, in.GetXResolution(), in.GetYResolution(), true);
    };
    // The joint copy is kept for three distinct images. When one image is bound twice, as in A, A,
    // B, the loop below runs instead, and A ends up holding plane 1, the later of its two.
    if (planes == 3 && m_pOutPlane[0] != nullptr && m_pOutPlane[1] != nullptr && m_pOutPlane[2] != nullptr &&
        m_pOutPlane[0] != m_pOutPlane[1] && m_pOutPlane[1] != m_pOutPlane[2] && m_pOutPlane[0] != m_pOutPlane[2]) {
        for (std::int32_t k = 0; k < 3; ++k)
            create(*m_pOutPlane[k]);
        zx::imaging::CopyThreePlanesOut(in, *m_pOutPlane[0], *m_pOutPlane[1], *m_pOutPlane[2]);
        return 0;
    }
    for (std::int32_t k = 0; k < planes; ++k) {
        if (m_pOutPlane[k] == nullptr)
            continue;
        create(*m_pOutPlane[k]);
        zx::imaging::CopyPlaneOut(in, k, *m_pOutPlane[k]);
    }
    return 0;
}
