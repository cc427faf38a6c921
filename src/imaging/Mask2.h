#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"

#include <cstdint>
#include <vector>

// A region of interest of an 8-bit image as horizontal runs, with the chain of rectangles the image
// was cut down by (precut steps), all in one reference resolution (pixels per metre). Runs are
// counted from the last step's corner, steps from the whole image's corner.
class ClMask2
{
public:
    struct STEntry
    {
        std::int32_t m_nX0; // first column
        std::int32_t m_nX1; // last column, inclusive
        std::int32_t m_nY;  // row; -1 marks a run taken by a component search
    };
    struct STPrecutStep
    {
        double m_dX;
        double m_dY;
        double m_dWidth;
        double m_dHeight;
    };
    using Steps = TpArrayDynamic<STPrecutStep, 3>;
    using Entries = TpArrayDynamic<STEntry, 100>;

    ClMask2() = default;
    ClMask2(const ClMask2&) = delete;
    ClMask2& operator=(const ClMask2&) = delete;
    ClMask2(ClMask2&&) noexcept = default;
    ClMask2& operator=(ClMask2&&) noexcept = default;
    virtual ~ClMask2() = default;

    // Runs of the bytes that differ from the background; the image becomes the only step.
    void Create(const ClImage& image, std::uint8_t background);
    // Drops the runs; steps and reference resolution stay.
    void Clear();
    // Records the rectangle (x, y, w, h), given in the image of size width x height at (pelsX,
    // pelsY), unless a step of that size exists. Throws -13 for a zero resolution and -35 when no
    // step matches the image, before any change.
    void AddPrecutStep(std::int32_t width, std::int32_t height, std::int32_t pelsX, std::int32_t pelsY, std::int32_t x,
                       std::int32_t y, std::int32_t w, std::int32_t h, bool clear);
    // The first step not larger than the image, or -1. Throws -35 for negative pels or no size.
    std::int32_t FindPrecutIndex(std::int32_t width, std::int32_t height, std::int32_t pelsX, std::int32_t pelsY) const;
    std::int32_t FindPrecutIndex(const ClImage& image) const;
    // Where the last step lies within the image, in its pixels.
    void GetPrecutRegion(const ClImage& image, std::int32_t& x, std::int32_t& y, std::int32_t& w,
                         std::int32_t& h) const;
    // Where the step matching the image begins; throws -13 when the image's size is off that step.
    void CheckResolutionTolerance(const ClImage& image, std::int32_t& x, std::int32_t& y) const;
    // Cuts the image down to the last step (a deep copy without steps).
    void CutToPrecut(const ClImage& in, ClImage& out) const;
    void CutToPrecut(ClImage& image) const;
    // Brings steps and runs to a new resolution; throws -101, changing nothing, when a run falls
    // outside width x height.
    void Rescale(std::int32_t width, std::int32_t height, std::int32_t pelsX, std::int32_t pelsY);
    // Paints the mask's pixels, or all others, with the value. Throws -39 when IsValidFor fails.
    void Apply(ClImage& image, bool outside, std::uint8_t value) const;
    bool IsValidFor(const ClImage& image) const;
    bool IsConsistent() const;
    // Moves the runs to their bounding box and records the box as a step; false without runs.
    bool CropToBoundingBox();

    // This mask becomes the complement of other within other's last step. Throws -101 when other
    // has no step, changing nothing.
    void Invert(const ClMask2& other);
    // Adds every hole: the non-mask regions that do not touch the last step's border.
    void FillHoles();
    // Removes components below minPixels (that do not touch the border, when keepTouchingBorder).
    // Returns the number kept.
    std::int32_t FilterComponents(std::int32_t minPixels, bool keepTouchingBorder);
    // Moves the 4-connected component holding run `index` into comp (sorted); returns its pixels.
    // The moved runs stay in this mask marked with row -1.
    std::int32_t ExtractComponent(std::int32_t index, ClMask2& comp);
    // Drops every run that other holds with equal columns and row.
    void RemoveRuns(const ClMask2& other);

    Steps m_aPrecutSteps;
    std::int32_t m_nRefPelsX = 0;
    std::int32_t m_nRefPelsY = 0;
    Entries m_aEntries;

private:
    const STPrecutStep& LastStep() const { return m_aPrecutSteps[m_aPrecutSteps.GetCount() - 1]; }
    void CopyFrom(const ClMask2& other);
    class RowIndex;
    std::int32_t Extract(std::int32_t index, ClMask2& comp, const RowIndex& rows, std::vector<std::size_t>* taken);
    bool TouchesBorder() const;
};
