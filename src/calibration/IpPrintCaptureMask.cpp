/*
 * Stores the stated resolution and segmentation scale, by name or by call, for the 8-bit mask
 * processors derived from it.
 */
#include "calibration/IpPrintCaptureMask.h"

#include "foundation/ParameterContainer.h"

ClIpPrintCaptureMask::ClIpPrintCaptureMask()
{
    AddSupportedType(ClImage::eUInt8);
}

void ClIpPrintCaptureMask::BindParameters(ClParameterContainer& container)
{
    ClIp1to1Base::BindParameters(container);
    container.Bind("dInScaleSegmentation", &m_dInScaleSegmentation);
    container.Bind("nInDPI", &m_nInDPI);
}

int ClIpPrintCaptureMask::Execute(ClImage* pIn, ClImage* pOut, std::int32_t nInDPI, double dInScaleSegmentation)
{
    // Set before the base runs, and kept for later runs through the inherited Execute.
    m_dInScaleSegmentation = dInScaleSegmentation;
    m_nInDPI = nInDPI;
    return ClIp1to1Base::Execute(pIn, pOut);
}
