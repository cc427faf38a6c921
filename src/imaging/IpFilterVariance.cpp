/*
 * Computes the sample variance in a clipped square window as (sum of squares - sum^2 / n) / (n -
 * 1), in the arithmetic of the chosen output type. Process resolves output and input type and lets
 * ComputeVariance fill a temporary image, which replaces the output on success. ComputeVariance
 * first tries a kernel for bytes with floating output. Otherwise it converts and squares the
 * samples, stores running sums along the rows for the whole image, and then runs a second running
 * sum down the columns. Integer output wraps at every stage, so the steps must share one held
 * type.
 */
#include "imaging/IpFilterVariance.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "foundation/ParameterEnum.h"
#include "imaging/SampleStore.h"
#include "imaging/VarianceKernels.h"
#include "imaging/WindowLines.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace {

// Two templates are needed because std::make_unsigned_t is not valid for floating types; the
// specialization names it for integers alone.
template <typename T, bool Floating = std::is_floating_point_v<T>>
struct HeldAs
{
    using Type = T;
};
template <typename T>
struct HeldAs<T, false>
{
    using Type = std::make_unsigned_t<T>;
};

// Arithmetic of one output type: integers modulo 2^bits (held unsigned, so that wrapping is
// defined), divisions truncating with the type's signedness; floating types as they are.
template <typename T>
struct OutArithmetic
{
    static constexpr bool kFloating = std::is_floating_point_v<T>;
    using Held = typename HeldAs<T>::Type;

    // The count wraps like any other value: 256 becomes 0 for an 8-bit output.
    static Held Count(std::int64_t n) { return static_cast<Held>(n); }
    // a / b in T; 0 where b is 0 in T (the window counts that wrap to 0).
    static Held Divide(Held a, Held b)
    {
        if constexpr (kFloating) {
            return a / b;
        } else {
            if (b == 0)
                return 0;
            // Casting to T first brings the sign back before dividing. The 64-bit operands also
            // keep the quotient of -2^31 and -1 defined.
            if constexpr (std::is_signed_v<T>)
                return static_cast<Held>(static_cast<std::int64_t>(static_cast<T>(a)) /
                                         static_cast<std::int64_t>(static_cast<T>(b)));
            else
                return static_cast<Held>(static_cast<std::uint64_t>(a) / static_cast<std::uint64_t>(b));
        }
    }
    static Held Multiply(Held a, Held b)
    {
        // Without the 64-bit operands two uint16 values would be promoted to int, where 65535 x
        // 65535 overflows.
        if constexpr (kFloating)
            return a * b;
        else
            return static_cast<Held>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
    }
};

// One input sample as an output-type value.
template <typename TIn, typename TOut>
typename OutArithmetic<TOut>::Held Convert(TIn sample)
{
    using Held = typename OutArithmetic<TOut>::Held;
    // Integer input is narrowed modulo 2^bits, so int8 -1 becomes 65535 for a uint16 output.
    if constexpr (std::is_floating_point_v<TOut> || !std::is_floating_point_v<TIn>) {
        return static_cast<Held>(static_cast<TOut>(sample));
    } else if constexpr (std::is_same_v<TOut, std::uint32_t>) {
        // uint32 takes a 64-bit step because values such as 3000000000 do not fit int32.
        return static_cast<Held>(zx::imaging::TruncateOrMostNegative<std::int64_t>(sample));
    } else {
        // The int32 step comes before the narrowing, since C++ leaves a direct conversion of an
        // out-of-range floating value undefined. An integer 300 then wraps to 44 in uint8.
        return static_cast<Held>(zx::imaging::TruncateOrMostNegative<std::int32_t>(sample));
    }
}

// Running sums along `rows` lines at once (at most kBlockRows): the window of position x covers
// x - (width - 1 - width / 2) .. x + width / 2, clipped. Floating sums add the entering value
// before they subtract the leaving one; the lines' independent sums overlap in the processor.
constexpr std::int32_t kBlockRows = 8;

// With width 3 and four values, b is 1 and s starts as v0. The main loop then writes v0+v1,
// v0+v1+v2, v1+v2+v3 and v2+v3: k is the entering index, k - width the leaving one, and k - b the
// position written.
template <std::int32_t Rows, typename H>
void RunningSumsOf(const H* const* values, H* const* sums, std::int32_t count, std::int32_t width)
{
    const std::int32_t b = width / 2;
    H s[Rows] = {};
    // Loads the values right of position 0, except the last one, which enters in the first round
    // of the main loop. The min keeps short lines from being read past their end.
    for (std::int32_t k = 0; k < std::min(b, count); ++k)
        for (std::int32_t r = 0; r < Rows; ++r)
            s[r] = s[r] + values[r][k];
    for (std::int32_t k = b; k < count + b; ++k) {
        if (k < count)
            for (std::int32_t r = 0; r < Rows; ++r)
                s[r] = s[r] + values[r][k];
        // Nothing leaves until the window's start has moved past index 0, so only values that were
        // added before are subtracted.
        if (k >= width)
            for (std::int32_t r = 0; r < Rows; ++r)
                s[r] = s[r] - values[r][k - width];
        for (std::int32_t r = 0; r < Rows; ++r)
            sums[r][k - b] = s[r];
    }
}

template <typename H>
void RunningSumsOfRows(const H* const* values, H* const* sums, std::int32_t rows, std::int32_t count,
                       std::int32_t width)
{
    // Full blocks use the eight-line version and the rest go line by line: 20 rows make two blocks
    // and four single lines. Each line sees the same order of additions and subtractions either
    // way, which matters for floating rounding.
    if (rows == kBlockRows) {
        RunningSumsOf<kBlockRows>(values, sums, count, width);
        return;
    }
    for (std::int32_t r = 0; r < rows; ++r)
        RunningSumsOf<1>(values + r, sums + r, count, width);
}

} // namespace

ClIpFilterVariance::ClIpFilterVariance()
{
    const ClImage::EDataType types[] = {ClImage::eUInt8,  ClImage::eInt8,  ClImage::eUInt16,  ClImage::eInt16,
                                        ClImage::eUInt32, ClImage::eInt32, ClImage::eFloat32, ClImage::eDouble64};
    AddSupportedTypes(types, std::size(types));
}

void ClIpFilterVariance::SetDefaults()
{
    m_nInFilterWidth = 11;
    m_eOutImageType = ClImage::eDouble64;
}

void ClIpFilterVariance::BindParameters(ClParameterContainer& container)
{
    ClIp1to1Base::BindParameters(container);
    container.Bind("nInFilterWidth", &m_nInFilterWidth)->SetFlags(1);
    auto* type = container.Add("OutImageType", std::make_unique<TpParameterEnumPointer<ClImage::EDataType>>());
    type->BindTo(&m_eOutImageType);
    type->AddEntry(ClImage::eUInt8, "unsigned char");
    type->AddEntry(ClImage::eInt8, "signed char");
    type->AddEntry(ClImage::eUInt16, "unsigned short");
    type->AddEntry(ClImage::eInt16, "signed short");
    type->AddEntry(ClImage::eUInt32, "unsigned int");
    type->AddEntry(ClImage::eInt32, "signed int");
    type->AddEntry(ClImage::eFloat32, "float");
    type->AddEntry(ClImage::eDouble64, "double");
    // The default entry stands for the input's own type, which Process puts in its place.
    type->AddEntry(ClImage::eTypeDefault, "default");
}

// ComputeVariance reads a single plane and creates a one-plane output, so more planes are refused
// here.
void ClIpFilterVariance::CheckDataType()
{
    ClIp1to1Base::CheckDataType();
    if (m_pInImage->GetPlanes() != 1)
        throw ClException("Input image has too many planes.", QRK_ERROR_INVALID_PARAMETER, true);
}

int ClIpFilterVariance::Process()
{
    if (m_pOutImage == nullptr)
        throw ClException("Output image not assigned", QRK_ERROR_BAD_POINTER, true);
    if (m_pInImage == nullptr)
        throw ClException("Input image not assigned", QRK_ERROR_BAD_POINTER, true);
    // Width 1 is the smallest that keeps the window's two reaches, w / 2 and w - 1 - w / 2, from
    // going negative.
    if (m_nInFilterWidth < 1)
        throw ClException("The filter width must be at least 1.", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    const ClImage& in = *m_pInImage;
    const ClImage::EDataType outType = m_eOutImageType == ClImage::eTypeDefault ? in.GetDataType() : m_eOutImageType;
    // The result goes to a temporary first: the output may be the input image itself.
    ClImage result;
    auto refuse = [] { return QRK_ERROR_FORMAT_NOTSUPPORTED; };
    // The nested calls turn two run-time types into template arguments, output type outside and
    // input type inside. A type unknown to either call gives the same error code.
    const int code = zx::imaging::WithSampleType(
        outType,
        [&](auto outSample) {
            return zx::imaging::WithSampleType(
                in.GetDataType(),
                [&](auto inSample) { return ComputeVariance<decltype(inSample), decltype(outSample)>(in, result); },
                refuse);
        },
        refuse);
    // On an error code the output image keeps its former content.
    if (code == 0)
        m_pOutImage->Swap(result);
    return code;
}

template <typename TIn, typename TOut>
int ClIpFilterVariance::ComputeVariance(const ClImage& in, ClImage& out) const
{
    using Math = OutArithmetic<TOut>;
    using Held = typename Math::Held;
    const std::int32_t width = in.GetWidth();
    const std::int32_t height = in.GetHeight();
    const std::int32_t w = m_nInFilterWidth;
    out.Create(zx::imaging::TypeOf<TOut>(), width, height, 1, in.GetXResolution(), in.GetYResolution(), true);
    // The output exists with its size and type by now, so an empty input is a success.
    if (width == 0 || height == 0)
        return 0;
    // A false answer from this kernel is no failure; the general route below then fills the same
    // output.
    if constexpr (std::is_same_v<TIn, std::uint8_t> && std::is_floating_point_v<TOut>)
        if (zx::imaging::ByteVariance<TOut>(zx::imaging::TypedViewOf<std::uint8_t>(in),
                                            zx::imaging::TypedTargetOf<TOut>(out), w, m_eKernelPath))
            return 0;

    // The cast comes first so that the product is formed in size_t and not in 32 bits.
    const auto area = static_cast<std::size_t>(width) * height;
    // Converted values and squares are kept for one block of rows and overwritten by the next,
    // while the row sums below cover the whole image because the column pass returns to rows that
    // leave the window.
    std::vector<Held> values(static_cast<std::size_t>(width) * kBlockRows);
    std::vector<Held> squares(values.size());
    std::vector<Held> rowSums(area);
    std::vector<Held> rowSquares(area);
    const auto source = zx::imaging::TypedViewOf<TIn>(in);
    for (std::int32_t y0 = 0; y0 < height; y0 += kBlockRows) {
        // The last block can be shorter, for example 4 rows of a height of 20; just that many
        // entries of the pointer arrays are set and used.
        const std::int32_t rows = std::min(kBlockRows, height - y0);
        const Held* valueRows[kBlockRows];
        const Held* squareRows[kBlockRows];
        Held* sumRows[kBlockRows];
        Held* squareSumRows[kBlockRows];
        for (std::int32_t r = 0; r < rows; ++r) {
            const TIn* row = source.Row(y0 + r);
            Held* v = values.data() + static_cast<std::size_t>(r) * width;
            Held* q = squares.data() + static_cast<std::size_t>(r) * width;
            for (std::int32_t x = 0; x < width; ++x) {
                v[x] = Convert<TIn, TOut>(row[x]);
                // The square is formed from the converted value and wraps as well: 20 squared is
                // 400, held as 144 for uint8.
                q[x] = Math::Multiply(v[x], v[x]);
            }
            valueRows[r] = v;
            squareRows[r] = q;
            sumRows[r] = rowSums.data() + static_cast<std::size_t>(y0 + r) * width;
            squareSumRows[r] = rowSquares.data() + static_cast<std::size_t>(y0 + r) * width;
        }
        RunningSumsOfRows(valueRows, sumRows, rows, width, w);
        RunningSumsOfRows(squareRows, squareSumRows, rows, width, w);
    }

    // The window reaches b samples forward and a samples back. For an even width it leans forward:
    // w = 4 gives b = 2 and a = 1. This has to match the reach used in RunningSumsOf.
    const std::int32_t b = w / 2;
    const std::int32_t a = w - 1 - b;
    // Counts the window positions inside the image. With w = 5 and length 10, position 0 gives 2 -
    // 0 + 1 = 3 and position 5 gives 7 - 3 + 1 = 5.
    auto inside = [a, b](std::int32_t p, std::int32_t length) {
        return std::int64_t{std::min(length - 1, p + b) - std::max(0, p - a) + 1};
    };
    // The count across does not depend on the row, so it is worked out once per column.
    std::vector<std::int64_t> columns(static_cast<std::size_t>(width));
    for (std::int32_t x = 0; x < width; ++x)
        columns[x] = inside(x, width);
    const auto target = zx::imaging::TypedTargetOf<TOut>(out);
    // The column pass runs down all columns at once, a row at a time, in each column's own order:
    // add the entering row, then subtract the leaving one.
    std::vector<Held> sums(static_cast<std::size_t>(width));
    std::vector<Held> sumSquares(sums.size());
    auto rowOf = [width](std::vector<Held>& rows, std::int32_t k) {
        return rows.data() + static_cast<std::size_t>(k) * width;
    };
    // Loads the rows below row 0 except the last one, which enters when the main loop starts at k
    // = b.
    for (std::int32_t k = 0; k < std::min(b, height); ++k) {
        const Held* r1 = rowOf(rowSums, k);
        const Held* r2 = rowOf(rowSquares, k);
        for (std::int32_t x = 0; x < width; ++x) {
            sums[x] = sums[x] + r1[x];
            sumSquares[x] = sumSquares[x] + r2[x];
        }
    }
    // k is the row that enters and y = k - b the row that is written, so the loop runs b rounds
    // past the bottom, where rows only leave.
    for (std::int32_t k = b; k < height + b; ++k) {
        if (k < height) {
            const Held* r1 = rowOf(rowSums, k);
            const Held* r2 = rowOf(rowSquares, k);
            for (std::int32_t x = 0; x < width; ++x) {
                sums[x] = sums[x] + r1[x];
                sumSquares[x] = sumSquares[x] + r2[x];
            }
        }
        // Row k - w was added earlier and drops out now; it is read from the stored row sums,
        // which is why these are kept.
        if (k >= w) {
            const Held* r1 = rowOf(rowSums, k - w);
            const Held* r2 = rowOf(rowSquares, k - w);
            for (std::int32_t x = 0; x < width; ++x) {
                sums[x] = sums[x] - r1[x];
                sumSquares[x] = sumSquares[x] - r2[x];
            }
        }
        const std::int32_t y = k - b;
        const std::int64_t rows = inside(y, height);
        TOut* dst = target.Row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            // The clipped window is a rectangle, so its size is a product: in a corner with w = 5
            // it is 3 x 3 = 9.
            const std::int64_t n = rows * columns[x];
            // An 8-bit output hits this at 256 samples, where n wraps to 0, and at 257, where n -
            // 1 does. A window of one sample ends here too and gets 0.
            if constexpr (!Math::kFloating) {
                // A count that wraps to 0 (or to 1, for n - 1) in the output type has no quotient.
                if (Math::Count(n) == 0 || Math::Count(n - 1) == 0) {
                    dst[x] = 0;
                    continue;
                }
            }
            const Held s1 = sums[x];
            // For the samples 1, 2 and 3 the sum is 6 and the sum of squares 14: q is 36 / 3 = 12,
            // d is 2, and 2 / 2 gives a variance of 1.
            const Held q = Math::Divide(Math::Multiply(s1, s1), Math::Count(n));
            // The cast brings the difference back to the held width, because small integer types
            // are subtracted as int and could go negative there.
            const Held d = static_cast<Held>(sumSquares[x] - q);
            dst[x] = static_cast<TOut>(Math::Divide(d, Math::Count(n - 1)));
        }
    }
    return 0;
}
