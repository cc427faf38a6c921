/*
 * Fits a radial-basis function through the values at the reference points and writes it into one
 * image per value set. Process validates the settings and picks the sample type; Run creates the
 * images and narrows the limits; Interpolate evaluates the fit at the nodes and then fills the
 * pixels between them. The weights come from SolveWeights, which must succeed before any pixel is
 * written. Every value set shares the same points, kernel and nodes, so the sets differ only in
 * their weights and output image.
 */
#include "calibration/IpInterpolate2D.h"

#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/ProcessorNew.h"

#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

namespace {

namespace ublas = boost::numeric::ublas;

// Returned instead of thrown when the settings pass the checks but no result can be computed: an
// output type without a sample type, or a singular system.
constexpr int kNoResult = QRK_ERROR_INVALID_PARAMETER;

[[noreturn]] void ThrowInvalid(const char* text)
{
    // The texts are literals, so the exception need not own them.
    throw ClException(text, QRK_ERROR_INVALID_PARAMETER, false, "Unknown", -1);
}

// The largest block whose area (block size squared) the output type holds; 0 when any is fine.
int MaxBlockSize(ClImage::EDataType type)
{
    switch (type) {
        case ClImage::eInt8:
            // 11 * 11 = 121 still fits the signed maximum of 127, while 12 * 12 = 144 does not.
            // The other limits follow the same way, for example 255 * 255 = 65025 against 65535.
            return 11;
        case ClImage::eUInt8:
            return 15;
        case ClImage::eInt16:
            return 181;
        case ClImage::eUInt16:
            return 255;
        default:
            return 0;
    }
}

// Node positions along one side: every block-size pixels, and always the last pixel, so a side
// that is not a whole number of blocks still ends on a node.
std::vector<int> NodePositions(int length, int block)
{
    std::vector<int> nodes;
    // A length of 10 with blocks of 4 gives 0, 4, 8 and then 9; a length of 9 gives 0, 4, 8
    // without a duplicate, because the loop stops before the last pixel. The counter is 64 bits
    // wide so that adding a large block cannot overflow. A length of 1 yields the single node 0.
    for (long long position = 0; position < length - 1; position += block)
        nodes.push_back(static_cast<int>(position));
    nodes.push_back(length - 1);
    return nodes;
}

template <typename T>
T* RowOf(ClImage& image, int y)
{
    return reinterpret_cast<T*>(image.Row(y));
}

// Bilinear value between the four corner nodes; integer types sum in 64 bits and truncate.
template <typename T>
T Blend(T tl, T tr, T bl, T br, int x0, int x1, int y0, int y1, int x, int y)
{
    // Each corner is weighted by the area of the rectangle opposite to it, and the four weights
    // add up to the cell area, so the result stays between the corner values.
    if constexpr (std::is_floating_point_v<T>) {
        const T wTL = static_cast<T>((y1 - y) * (x1 - x));
        const T wTR = static_cast<T>((y1 - y) * (x - x0));
        const T wBL = static_cast<T>((y - y0) * (x1 - x));
        const T wBR = static_cast<T>((y - y0) * (x - x0));
        const T area = static_cast<T>((y1 - y0) * (x1 - x0));
        return (wTL * tl + wTR * tr + wBL * bl + wBR * br) / area;
    } else {
        const std::int64_t wTL = std::int64_t{y1 - y} * (x1 - x);
        const std::int64_t wTR = std::int64_t{y1 - y} * (x - x0);
        const std::int64_t wBL = std::int64_t{y - y0} * (x1 - x);
        const std::int64_t wBR = std::int64_t{y - y0} * (x - x0);
        const std::int64_t area = std::int64_t{y1 - y0} * (x1 - x0);
        // Between values 10 and 20 at x 0 and 4 on one line, x = 1 gives (3 * 10 + 1 * 20) / 4 =
        // 12. The division drops the fraction toward zero, so negative values round up.
        return static_cast<T>((wTL * tl + wTR * tr + wBL * bl + wBR * br) / area);
    }
}

// Fills a line of samples `step` apart between its nodes.
template <typename T>
void FillLine(T* line, std::size_t step, const std::vector<int>& nodes)
{
    // The step counts samples, not bytes. With fewer than two nodes nothing is filled.
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
        const int lo = nodes[k];
        const int hi = nodes[k + 1];
        const T a = line[lo * step];
        const T b = line[hi * step];
        // The line is treated as a cell of height 1 evaluated at its top edge, so the bottom
        // weights are 0 and the blend is linear between a and b. Both ends are excluded, which
        // leaves the nodes as they were computed.
        for (int p = lo + 1; p < hi; ++p)
            line[p * step] = Blend<T>(a, b, a, b, lo, hi, 0, 1, p, 0);
    }
}

// Fills the pixels between the nodes of one image; node pixels keep their exact values.
template <typename T>
void FillBetweenNodes(ClImage& image, const std::vector<int>& rows, const std::vector<int>& columns)
{
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        const int y0 = rows[r];
        const int y1 = rows[r + 1];
        // Neighbouring cells share a node row. It is left to the cell below, except in the last
        // cell, which has no successor and must fill its own bottom row. Columns follow the same
        // rule.
        const int yEnd = r + 2 == rows.size() ? y1 : y1 - 1;
        const T* top = RowOf<T>(image, y0);
        const T* bottom = RowOf<T>(image, y1);
        for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
            const int x0 = columns[c];
            const int x1 = columns[c + 1];
            const int xEnd = c + 2 == columns.size() ? x1 : x1 - 1;
            const T tl = top[x0], tr = top[x1], bl = bottom[x0], br = bottom[x1];
            for (int y = y0; y <= yEnd; ++y) {
                T* row = RowOf<T>(image, y);
                const bool nodeRow = y == y0 || y == y1;
                for (int x = x0; x <= xEnd; ++x) {
                    // Corners are skipped because the neighbouring cells still read them as their
                    // own corner values.
                    if (nodeRow && (x == x0 || x == x1))
                        continue;
                    row[x] = Blend<T>(tl, tr, bl, br, x0, x1, y0, y1, x, y);
                }
            }
        }
    }
    // A side of one pixel has a single node row or column and no cell: fill along the other side.
    if (rows.size() == 1)
        FillLine<T>(RowOf<T>(image, 0), 1, columns);
    else if (columns.size() == 1)
        FillLine<T>(RowOf<T>(image, 0), image.GetLineBytes() / sizeof(T), rows);
}

} // namespace

template <class Basis>
ClIpInterpolate2D<Basis>::ClIpInterpolate2D()
{
    static constexpr ClImage::EDataType kTypes[] = {
        ClImage::eInt8,  ClImage::eUInt8,  ClImage::eInt16,   ClImage::eUInt16,
        ClImage::eInt32, ClImage::eUInt32, ClImage::eFloat32, ClImage::eDouble64,
    };
    AddSupportedTypes(kTypes, std::size(kTypes));
}

template <class Basis>
void ClIpInterpolate2D<Basis>::SetDefaults()
{
    // The defaults alone do not pass CheckParameters: one value set is expected while the image
    // array is empty. The owner has to add the images, pointers, target size and output type
    // afterwards.
    m_apOutImages.Clear();
    m_pdInValues = nullptr;
    m_pInReferencePoints = nullptr;
    m_nInTargetWidth = 0;
    m_nInTargetHeight = 0;
    m_nValueSetCount = 1;
    m_nBlockSize = 1;
    m_eOutImageType = ClImage::eTypeUnknown;
    m_dLowerLimit = -DBL_MAX;
    m_dUpperLimit = DBL_MAX;
}

template <class Basis>
void ClIpInterpolate2D<Basis>::BindParameters(ClParameterContainer& container)
{
    // Only the target size can be set by name through the container; the remaining settings are
    // assigned to the members directly.
    container.Bind("nInTargetWidth", &m_nInTargetWidth);
    container.Bind("nInTargetHeight", &m_nInTargetHeight);
}

template <class Basis>
std::unique_ptr<ClProcessorBase> ClIpInterpolate2D<Basis>::New() const
{
    return zx::imaging::NewProcessor<ClIpInterpolate2D<Basis>>();
}

template <class Basis>
bool ClIpInterpolate2D<Basis>::IsInputSupported()
{
    // Only ClException counts as a refusal; other exceptions reach the caller. The output type is
    // not part of the checks, so an unknown one still gives true here and is answered by Process
    // with kNoResult.
    try {
        CheckParameters();
        return true;
    } catch (const ClException&) {
        return false;
    }
}

template <class Basis>
void ClIpInterpolate2D<Basis>::CheckParameters() const
{
    // The image count must match the number of value sets, because Interpolate indexes the images
    // by set. An empty point array is accepted, but a null pointer to it is not.
    if (m_apOutImages.GetSize() != m_nValueSetCount)
        ThrowInvalid("invalid parameter (output image array)");
    for (int i = 0; i < m_apOutImages.GetSize(); ++i)
        if (m_apOutImages[i] == nullptr)
            ThrowInvalid("invalid parameter (NULL output image)");
    if (m_pdInValues == nullptr)
        ThrowInvalid("invalid parameter (input interpolation values)");
    if (m_pInReferencePoints == nullptr)
        ThrowInvalid("invalid parameter (input reference points)");
    if (m_nInTargetWidth < 1)
        ThrowInvalid("invalid parameter (target width)");
    if (m_nInTargetHeight < 1)
        ThrowInvalid("invalid parameter (target height)");
    // The bilinear weights are formed in the output type, so its range bounds the block area.
    const int maxBlock = MaxBlockSize(m_eOutImageType);
    // A limit of 0 means that only the lower bound applies. Block size 1 makes every pixel a node.
    if (m_nBlockSize < 1 || (maxBlock != 0 && m_nBlockSize > maxBlock))
        ThrowInvalid("invalid parameter (blocksize)");
}

template <class Basis>
int ClIpInterpolate2D<Basis>::Process()
{
    CheckParameters();
    // The argument passed to Run only selects its template type; the value is not used.
    switch (m_eOutImageType) {
        case ClImage::eUInt8:
            return Run(std::uint8_t{});
        case ClImage::eInt8:
            return Run(std::int8_t{});
        case ClImage::eUInt16:
            return Run(std::uint16_t{});
        case ClImage::eInt16:
            return Run(std::int16_t{});
        case ClImage::eUInt32:
            return Run(std::uint32_t{});
        case ClImage::eInt32:
            return Run(std::int32_t{});
        case ClImage::eFloat32:
            return Run(float{});
        case ClImage::eDouble64:
            return Run(double{});
        default:
            // An image of another type cannot be created, so the outputs are left as they are.
            return kNoResult;
    }
}

template <class Basis>
template <typename T>
int ClIpInterpolate2D<Basis>::Run(T)
{
    for (int i = 0; i < m_apOutImages.GetSize(); ++i)
        m_apOutImages[i]->Create(m_eOutImageType, m_nInTargetWidth, m_nInTargetHeight, 1, 0, 0, true);
    // The tighter of the owner's limit and the type's range wins: with default limits, 8-bit
    // unsigned output is held to 0 .. 255. lowest() is used because min() of a floating type is
    // its smallest positive value.
    const double lower = std::max(m_dLowerLimit, static_cast<double>(std::numeric_limits<T>::lowest()));
    const double upper = std::min(m_dUpperLimit, static_cast<double>(std::numeric_limits<T>::max()));
    return Interpolate<T>(lower, upper);
}

template <class Basis>
bool ClIpInterpolate2D<Basis>::SolveWeights(std::unique_ptr<double[]>& weights) const
{
    const std::size_t n = static_cast<std::size_t>(m_pInReferencePoints->GetSize());
    const std::size_t sets = static_cast<std::size_t>(m_nValueSetCount);
    // At least one element is requested even without points or sets. The trailing parentheses zero
    // the array.
    weights.reset(new (std::nothrow) double[std::max<std::size_t>(n * sets, 1)]());
    if (!weights)
        throw ClExBadAlloc();
    // Without points there is nothing to solve; the sums in Interpolate stay 0 and every node
    // becomes 0 clamped to the limits.
    if (n == 0)
        return true;
    return TranslateBadAlloc([&] {
        const TpArrayStatic<ClVector>& points = *m_pInReferencePoints;
        ublas::matrix<double> kernel(n, n);
        for (std::size_t i = 0; i < n; ++i) {
            // The kernel is 0 at distance 0, so the whole diagonal is 0 and the factorisation
            // depends on row exchanges. The matrix is symmetric, hence one evaluation per pair.
            kernel(i, i) = 0.0;
            for (std::size_t j = i + 1; j < n; ++j) {
                const double dx = points[i].x - points[j].x;
                const double dy = points[i].y - points[j].y;
                kernel(i, j) = kernel(j, i) = Basis::Evaluate(dx * dx + dy * dy);
            }
        }
        for (std::size_t s = 0; s < sets; ++s) {
            // Factorising overwrites its matrix and records the row exchanges, so each set starts
            // from a fresh copy and a fresh permutation.
            ublas::matrix<double> factors(kernel);
            ublas::permutation_matrix<std::size_t> pivots(n);
            // A non-zero result reports a zero pivot. A single point gives the 1 x 1 matrix 0, and
            // two points at distance 1 give only zeros because log(1) is 0; both are singular.
            if (ublas::lu_factorize(factors, pivots) != 0)
                return false;
            ublas::vector<double> solution(n);
            std::copy_n(m_pdInValues + s * n, n, solution.begin());
            // Solves in place: the vector enters as the values of set s and leaves as its weights,
            // stored in the same s * n + m layout.
            ublas::lu_substitute(factors, pivots, solution);
            std::copy(solution.begin(), solution.end(), weights.get() + s * n);
        }
        return true;
    });
}

template <class Basis>
template <typename T>
int ClIpInterpolate2D<Basis>::Interpolate(double lower, double upper)
{
    std::unique_ptr<double[]> weights;
    if (!SolveWeights(weights))
        return kNoResult;

    const TpArrayStatic<ClVector>& points = *m_pInReferencePoints;
    const std::size_t n = static_cast<std::size_t>(points.GetSize());
    const int sets = m_nValueSetCount;
    const std::vector<int> rows = NodePositions(m_nInTargetHeight, m_nBlockSize);
    const std::vector<int> columns = NodePositions(m_nInTargetWidth, m_nBlockSize);
    std::vector<double> sums(static_cast<std::size_t>(sets));
    for (const int y : rows) {
        for (const int x : columns) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (std::size_t m = 0; m < n; ++m) {
                const double dx = points[m].x - x;
                const double dy = points[m].y - y;
                // The kernel value depends only on the node and the point, so it is computed once
                // and reused for every value set.
                const double u = Basis::Evaluate(dx * dx + dy * dy);
                for (int s = 0; s < sets; ++s)
                    sums[static_cast<std::size_t>(s)] += u * weights[static_cast<std::size_t>(s) * n + m];
            }
            for (int s = 0; s < sets; ++s) {
                // Clamping has to precede the cast, since converting a double outside an integer
                // type's range is undefined. The cast then drops the fraction.
                const double value = std::clamp(sums[static_cast<std::size_t>(s)], lower, upper);
                RowOf<T>(*m_apOutImages[s], y)[x] = static_cast<T>(value);
            }
        }
    }
    // With block size 1 the loop above has already written every pixel.
    if (m_nBlockSize > 1)
        for (int s = 0; s < sets; ++s)
            FillBetweenNodes<T>(*m_apOutImages[s], rows, columns);
    return 0;
}

// The member templates are defined only in this source file, and the header declares this
// instantiation extern. Another basis needs its own pair of lines to link.
template class ClIpInterpolate2D<ClRadialBasisSquaredDist>;
