#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"
#include "foundation/Vector.h"

#include <cstdint>

// Draws a polygon into a new 8-bit image cleared to the background: its outline as straight
// lines between consecutive vertices, or, closed and filled, by scan lines from the edge
// crossings of each row. Misuse is returned (-10, -44), never thrown, and leaves the output as
// it was.
class ClIpRenderPolygon : public ClProcessorBase
{
public:
    ClIpRenderPolygon() = default;
    ClIpRenderPolygon(int nWidth, int nHeight, int nResX, int nResY);

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpRenderPolygon"; }
    int Process() override;

    const TpArrayDynamic<ClVector, 10>* m_pPolygon = nullptr; // borrowed
    ClImage* m_pOutImage = nullptr;                           // borrowed
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    std::int32_t m_nResX = 0;
    std::int32_t m_nResY = 0;
    std::uint8_t m_nBackground = 255;
    std::uint8_t m_nForeground = 0;
    bool m_bClosed = true;
    bool m_bFill = true; // only together with m_bClosed

protected:
    virtual void DrawOutline();
    virtual void FillPolygon();

private:
    bool VerticesInside() const;
    void CreateCleared();
    void DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
    void Set(std::int32_t x, std::int32_t y);
};
