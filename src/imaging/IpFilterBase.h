#pragma once

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>

// Common run of the window filters: a copy for widths of 1 or less, multi-plane images plane by
// plane, one image as input and output refused, and the choice of a pass by mode and by the sign
// bit of the input's pixel type. A derived filter fills the passes it has (the others answer -33)
// or replaces the choice.
class ClIpFilterBase : public ClProcessorBase
{
public:
    enum EMode : std::int32_t
    {
        eModeX = 1,
        eModeY = 2,
        eModeXY = 3,
        eModeDirected = 8,
        eModeDirectedOrtho = 16,
    };

    ClIpFilterBase() = default;

    using ClProcessorBase::Execute;
    int Execute(ClImage* pIn, ClImage* pOut, std::int32_t nFilterWidth, std::int32_t nMode);

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    // "W[width] M[X|Y|Directed|DirectedOrtho] S[Signed|Unsigned|Unknown]"; throws -101 when the
    // text does not fit the buffer.
    void GetDescription(char* buffer, std::size_t size) const override;

    int Process() override;
    virtual int ProcessPlanes();
    virtual int Dispatch();

    virtual int FilterX();
    virtual int FilterY();
    virtual int FilterXY();
    virtual int FilterXSigned();
    virtual int FilterYSigned();
    virtual int FilterXYSigned();
    virtual int FilterDirected(bool orthogonal);
    virtual int FilterDirectedSigned(bool orthogonal);

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed
    std::int32_t m_nFilterWidth = 3;
    std::int32_t m_nMode = eModeXY;
    ClImage* m_pInDxImage = nullptr; // borrowed, signed 8-bit; directed passes only
    ClImage* m_pInDyImage = nullptr; // borrowed, signed 8-bit; directed passes only

protected:
    // The X pass from the input into the output, then the Y pass from that result into the output.
    // The caller's input is parked meanwhile and given back on every path, an exception included.
    // A failing X pass ends the run with its result.
    template <typename XPass, typename YPass>
    int RunXThenY(XPass xPass, YPass yPass);
    // The choice by mode for filters with a row and a column pass per type and no directed pass.
    // `square` (mode 3) may answer the whole window itself, else it returns a negative value.
    template <typename XPass, typename YPass, typename Square>
    int RunByMode(XPass xPass, YPass yPass, Square square);
};

#include "imaging/PlaneByPlane.h"

template <typename XPass, typename YPass>
int ClIpFilterBase::RunXThenY(XPass xPass, YPass yPass)
{
    if (const int result = xPass(); result != 0)
        return result;
    zx::imaging::ScopedParkedImage parked(*m_pInImage);
    m_pInImage->Swap(*m_pOutImage);
    return yPass();
}

template <typename XPass, typename YPass, typename Square>
int ClIpFilterBase::RunByMode(XPass xPass, YPass yPass, Square square)
{
    switch (m_nMode) {
        case eModeX:
            return xPass();
        case eModeY:
            return yPass();
        case eModeXY:
            if (const int result = square(); result >= 0)
                return result;
            return RunXThenY(xPass, yPass);
        case eModeDirected:
        case eModeDirectedOrtho:
            return QRK_ERROR_FORMAT_NOTSUPPORTED;
        default:
            throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE);
    }
}
