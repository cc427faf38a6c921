/*
 * Runs a window filter in stages: Process deals with small widths, refuses unusable image pointers
 * and splits images of several planes, Dispatch turns mode and sign into one virtual pass, and the
 * pass does the filtering. The stages hand data on through the image, width and mode members
 * instead of arguments, so code that works on another image has to repoint those members and put
 * them back. The single-direction and directed passes here just return an error code, while the XY
 * passes chain an X and a Y pass. Derived filters replace passes or the whole choice.
 */
#include "imaging/IpFilterBase.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "foundation/ParameterEnum.h"

#include <cstdio>
#include <memory>

int ClIpFilterBase::Execute(ClImage* pIn, ClImage* pOut, std::int32_t nFilterWidth, std::int32_t nMode)
{
    m_pInImage = pIn;
    m_pOutImage = pOut;
    m_nFilterWidth = nFilterWidth;
    m_nMode = nMode;
    return ClProcessorBase::Execute();
}

void ClIpFilterBase::DeclareParameters(ClParameterList& list)
{
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", ClParameterInterface::eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Output Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
    list.DeclareInteger(&m_nFilterWidth, "nFilterWidth", "in: Filter Width", ClParameterInterface::eUsageInput, 1.0,
                        -1.0);
    // The range also admits values that are no mode, such as 4; Dispatch throws for those.
    list.DeclareInteger(&m_nMode, "nMode", "in: Filter Mode", ClParameterInterface::eUsageInput, 1.0, 16.0);
    list.DeclareObject(&m_pInDxImage, "InDxImage", "in: Dx Image", ClParameterInterface::eUsageInput, 0.0, 1.0);
    list.DeclareObject(&m_pInDyImage, "InDyImage", "in: Dy Image", ClParameterInterface::eUsageInput, 0.0, 1.0);
}

void ClIpFilterBase::SetDefaults()
{
    m_nFilterWidth = 3;
    m_nMode = eModeXY;
}

void ClIpFilterBase::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
    container.Bind("nFilterWidth", &m_nFilterWidth);
    // The mode is bound as an enumeration over a plain integer member, so its entries have to stay
    // in step with the cases in Dispatch.
    auto* mode = container.Add("nMode", std::make_unique<TpParameterEnumPointer<std::int32_t>>());
    mode->BindTo(&m_nMode);
    mode->AddEntry(eModeX, "Mode X");
    mode->AddEntry(eModeY, "Mode Y");
    mode->AddEntry(eModeXY, "Mode XY");
    mode->AddEntry(eModeDirected, "MODE_DIRECTED");
    mode->AddEntry(eModeDirectedOrtho, "MODE_DIRECTED_ORTHO");
    container.Bind("pInDxImage", &m_pInDxImage)->SetFlags(1);
    container.Bind("pInDyImage", &m_pInDyImage)->SetFlags(1);
}

// Builds the mode text from single bits: eModeXY is 1 + 2, so mode 3 passes both the X and the Y
// test. Width 3 on an unsigned input gives "W[3] M[XY] S[Unsigned]".
void ClIpFilterBase::GetDescription(char* buffer, std::size_t size) const
{
    const char* sign = "Unknown";
    if (m_pInImage != nullptr)
        sign = ClImage::IsSigned(m_pInImage->GetDataType()) ? "Signed" : "Unsigned";
    const int length =
        std::snprintf(buffer, size, "W[%ld] M[%s%s%s%s] S[%s]", static_cast<long>(m_nFilterWidth),
                      (m_nMode & 1) != 0 ? "X" : "", (m_nMode & 2) != 0 ? "Y" : "",
                      (m_nMode & 8) != 0 ? "Directed" : "", (m_nMode & 16) != 0 ? "DirectedOrtho" : "", sign);
    // snprintf returns the length without the terminator, so a result equal to size already means
    // a cut text; a negative result is an encoding failure.
    if (length < 0 || static_cast<std::size_t>(length) >= size)
        throw ClException("String-Length exceeded available size", QRK_ERROR_INTERNAL, false, "Unknown", -1);
}

int ClIpFilterBase::Process()
{
    // A missing output is reported before anything is written, the width-1 copy included.
    if (m_nFilterWidth <= 1) {
        if (m_pInImage == nullptr)
            throw ClExZelmorix(QRK_ERROR_BITMAP_PTR);
        if (m_pOutImage == nullptr)
            return QRK_ERROR_BITMAP_PTR;
        m_pOutImage->Copy(*m_pInImage);
        return 0;
    }
    // Above width 1 a result depends on neighbouring samples, so writing into the input would feed
    // filtered values to later windows.
    if (m_pInImage == m_pOutImage || m_pOutImage == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    // A null input skips this branch and is thrown for in Dispatch.
    if (m_pInImage != nullptr && m_pInImage->GetPlanes() >= 2)
        return ProcessPlanes();
    return Dispatch();
}

// Calls Process again per plane with the image members pointed at that plane and its result.
// Width, mode and direction images stay as they are and serve each plane.
int ClIpFilterBase::ProcessPlanes()
{
    ClImage& input = *m_pInImage;
    if (zx::imaging::IsRefusedPlaneLayout(input, true))
        throw ClExZelmorix(QRK_ERROR_BITMAP_PLANE);
    if (input.GetPlanes() > 4)
        throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE);

    zx::imaging::PlaneRunSettings settings;
    settings.content = input.GetContent();
    settings.maxPlanes = 3;
    settings.logging = IsLoggingEnabled();
    // The planes' results are gathered in a local image and swapped in at the end, so an exception
    // on the way leaves the caller's output as it was.
    ClImage joined;
    zx::imaging::RunPlaneByPlane(input, joined, settings, [this](ClImage& plane, ClImage& result) {
        zx::imaging::ScopedValue<ClImage*> in(m_pInImage, &plane);
        zx::imaging::ScopedValue<ClImage*> out(m_pOutImage, &result);
        Process();
    });
    joined.SetAttribute(input.GetAttribute());
    m_pOutImage->Swap(joined);
    return 0;
}

int ClIpFilterBase::Dispatch()
{
    if (m_pInImage == nullptr)
        throw ClExZelmorix(QRK_ERROR_BITMAP_PTR);
    const bool isSigned = ClImage::IsSigned(m_pInImage->GetDataType());
    switch (m_nMode) {
        case eModeX:
            return isSigned ? FilterXSigned() : FilterX();
        case eModeY:
            return isSigned ? FilterYSigned() : FilterY();
        case eModeXY:
            return isSigned ? FilterXYSigned() : FilterXY();
        case eModeDirected:
            return isSigned ? FilterDirectedSigned(false) : FilterDirected(false);
        case eModeDirectedOrtho:
            return isSigned ? FilterDirectedSigned(true) : FilterDirected(true);
        default:
            throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE);
    }
}

int ClIpFilterBase::FilterX()
{
    return QRK_ERROR_FORMAT_NOTSUPPORTED;
}

int ClIpFilterBase::FilterY()
{
    return QRK_ERROR_FORMAT_NOTSUPPORTED;
}

int ClIpFilterBase::FilterXY()
{
    // The lambdas call the virtual passes, so a filter that overrides just FilterX and FilterY
    // gets this mode too. With the default FilterX the run ends on its error code before any image
    // is swapped.
    return RunXThenY([this] { return FilterX(); }, [this] { return FilterY(); });
}

int ClIpFilterBase::FilterXSigned()
{
    return QRK_ERROR_FORMAT_NOTSUPPORTED;
}

int ClIpFilterBase::FilterYSigned()
{
    return QRK_ERROR_FORMAT_NOTSUPPORTED;
}

int ClIpFilterBase::FilterXYSigned()
{
    return RunXThenY([this] { return FilterXSigned(); }, [this] { return FilterYSigned(); });
}

int ClIpFilterBase::FilterDirected(bool)
{
    return QRK_ERROR_FORMAT_NOTSUPPORTED;
}

int ClIpFilterBase::FilterDirectedSigned(bool)
{
    return QRK_ERROR_FORMAT_NOTSUPPORTED;
}
