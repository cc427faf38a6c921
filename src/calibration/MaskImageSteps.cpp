/*
 * Wraps the imaging operators for 8-bit images so that a mask step is a single call. Each wrapper
 * sets up a new operator object, binds the images, runs it and lets its exceptions through, so
 * nothing is carried from one call to the next. The window filters need an output that is not
 * their input; of their wrappers, Mean and MeanOfMean get round this with a temporary image.
 * ClearBorder works on the samples directly.
 */
#include "calibration/MaskImageSteps.h"

#include "imaging/TpIp1To1.h"
#include "imaging/TpIp2To1.h"
#include "imaging/TpIpFilterSeparable.h"
#include "imaging/TpIpImageExtension.h"

#include <algorithm>
#include <cstring>

namespace zx::calibration::steps {

namespace {

template <class Filter>
void RunWindow(ClImage& in, ClImage& out, std::int32_t width)
{
    Filter filter;
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = width;
    filter.m_nFilterWidthY = width;
    filter.Process();
}

// Returns the operator it was given, so that the caller can set its parameters first and then bind
// and run it in one expression.
template <class Operator>
Operator& Bind1(Operator& op, ClImage& in, ClImage& out)
{
    op.m_poInImage = &in;
    op.m_poOutImage = &out;
    return op;
}

template <class Operator>
void Run2(ClImage& a, ClImage& b, ClImage& out)
{
    Operator op;
    op.m_poInImage1 = &a;
    op.m_poInImage2 = &b;
    op.m_poOutImage = &out;
    op.Process();
}

} // namespace

void Mean(ClImage& in, ClImage& out, std::int32_t width)
{
    if (&in != &out) {
        RunWindow<ClTpIpFilterMid<unsigned char, int>>(in, out, width);
        return;
    }
    // The window filters refuse to work in place.
    ClImage result;
    RunWindow<ClTpIpFilterMid<unsigned char, int>>(in, result, width);
    // The filtered samples replace the input by a swap, without copying them back.
    out.Swap(result);
}

// The second pass may write to the image because it reads from the temporary one. Two box means
// weight the centre most: for width 3 the weights along a line are 1, 2, 3, 2, 1.
void MeanOfMean(ClImage& image, std::int32_t width)
{
    ClImage once;
    RunWindow<ClTpIpFilterMid<unsigned char, int>>(image, once, width);
    RunWindow<ClTpIpFilterMid<unsigned char, int>>(once, image, width);
}

// Unlike Mean, this and Maximum pass the images straight to the filter, so in and out must be
// different images.
void Minimum(ClImage& in, ClImage& out, std::int32_t width)
{
    RunWindow<ClTpIpFilterMin<unsigned char>>(in, out, width);
}

void Maximum(ClImage& in, ClImage& out, std::int32_t width)
{
    RunWindow<ClTpIpFilterMax<unsigned char>>(in, out, width);
}

void Binarize(ClImage& in, ClImage& out, std::uint8_t threshold, std::uint8_t high, std::uint8_t low)
{
    ClTpIpBinarize<unsigned char, unsigned char> op;
    op.m_nThreshold = threshold;
    op.m_nHighValue = high;
    op.m_nLowValue = low;
    Bind1(op, in, out).Process();
}

void Offset(ClImage& in, ClImage& out, std::int32_t offset)
{
    ClTpIpOffset<unsigned char, unsigned char, int> op;
    op.m_nOffset = offset;
    Bind1(op, in, out).Process();
}

void Scale(ClImage& in, ClImage& out, double factor)
{
    ClTpIpScale<unsigned char, unsigned char, double> op;
    op.m_dFactor = factor;
    Bind1(op, in, out).Process();
}

void Invert(ClImage& image)
{
    ClTpIpInvert<unsigned char, unsigned int> op;
    Bind1(op, image, image).Process();
}

void Add(ClImage& a, ClImage& b, ClImage& out)
{
    Run2<ClTpIpAddEnlarge<unsigned char, unsigned char, unsigned int>>(a, b, out);
}

void Subtract(ClImage& a, ClImage& b, ClImage& out)
{
    // The signed working type lets 10 - 20 become -10 and then 0; an unsigned one would wrap to a
    // large value.
    Run2<ClTpIpSubtract<unsigned char, unsigned char, int>>(a, b, out);
}

void And(ClImage& a, ClImage& b, ClImage& out)
{
    Run2<ClTpIpAnd<unsigned char>>(a, b, out);
}

void Max(ClImage& a, ClImage& b, ClImage& out)
{
    Run2<ClTpIpMax<unsigned char>>(a, b, out);
}

void Extend(ClImage& in, ClImage& out, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
            std::uint8_t fill)
{
    ClTpIpImageExtension op;
    op.m_nLeft = left;
    op.m_nTop = top;
    op.m_nRight = right;
    op.m_nBottom = bottom;
    op.m_nFillValue = fill;
    Bind1(op, in, out).Process();
}

void Cut(ClImage& image, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    ClTpIpCut<unsigned char, unsigned char> op;
    // The operator takes unsigned values, so a negative position or size would arrive as a huge
    // number; callers must pass 0 or more.
    op.m_nX0 = static_cast<std::uint32_t>(x);
    op.m_nY0 = static_cast<std::uint32_t>(y);
    op.m_nDestWidth = static_cast<std::uint32_t>(width);
    op.m_nDestHeight = static_cast<std::uint32_t>(height);
    Bind1(op, image, image).Process();
}

void ClearBorder(ClImage& image, std::int32_t border)
{
    const std::int32_t width = image.GetWidth();
    const std::int32_t height = image.GetHeight();
    if (image.Data() == nullptr || width <= 0)
        return;
    // Limits the fill to the row's length. With width 5 and border 4 the left and right parts
    // overlap and clear the whole row.
    const std::int32_t side = std::min(border, width);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.Row(y);
        // In an image lower than two borders the two conditions together cover all rows: with
        // height 6 and border 4, rows 0 to 3 meet the first and rows 2 to 5 the second.
        if (y < border || y >= height - border) {
            std::memset(row, 0, static_cast<std::size_t>(width));
            continue;
        }
        std::memset(row, 0, static_cast<std::size_t>(side));
        std::memset(row + width - side, 0, static_cast<std::size_t>(side));
    }
}

} // namespace zx::calibration::steps
