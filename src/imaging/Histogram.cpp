#include "imaging/Histogram.h"

#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/Vectorise.h"
#include "platform/ThreadSlot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Samples counted four at a time into four tables, so that runs of equal bytes do not wait on one
// counter; the counters are 16 bits wide, which keeps the tables in half the cache lines, and are
// folded into the bins before any can overflow.
class ByteTally
{
public:
    explicit ByteTally(std::uint8_t flip) : m_flip(flip) {}

    void Add(const std::uint8_t* bytes, std::size_t count)
    {
        std::size_t x = 0;
        while (count - x >= kTables) {
            const std::size_t groups = std::min((count - x) / kTables, kGroupsPerFold - m_groups);
            CountGroups(bytes + x, groups, m_tables);
            x += groups * kTables;
            m_groups += groups;
            if (m_groups == kGroupsPerFold)
                FoldTables();
        }
        for (; x < count; ++x)
            ++m_bins[static_cast<std::uint8_t>(bytes[x] ^ m_flip)];
    }

    // Every count taken so far.
    const std::array<std::int32_t, 256>& Counts()
    {
        FoldTables();
        return m_bins;
    }

private:
    static constexpr std::size_t kTables = 4;
    using Tables = std::array<std::array<std::uint16_t, 256>, kTables>;
    // Each group adds one to one counter of every table: this many groups fill a 16-bit counter.
    static constexpr std::size_t kGroupsPerFold = 65535;

    std::uint8_t m_flip;
    Tables m_tables{};
    std::array<std::int32_t, 256> m_bins{};
    std::size_t m_groups = 0;

    // The tables count raw bytes (the flip is applied when they are folded), written out by table:
    // the byte loads may alias anything, so nothing is read back from the object between the counts.
    static void CountGroups(const std::uint8_t* bytes, std::size_t groups, Tables& tables)
    {
        for (std::size_t g = 0; g < groups; ++g, bytes += kTables) {
            ++tables[0][bytes[0]];
            ++tables[1][bytes[1]];
            ++tables[2][bytes[2]];
            ++tables[3][bytes[3]];
        }
    }

    void FoldTables()
    {
        for (std::size_t byte = 0; byte < m_bins.size(); ++byte)
            for (const auto& table : m_tables)
                m_bins[byte ^ m_flip] += table[byte];
        m_tables = {};
        m_groups = 0;
    }
};

// Large areas counted two samples at a time: each pair of neighbouring bytes is one update of a table
// of 65536 counters, folded at the end into the bins of both its bytes. Half the updates of counting
// bytes; the table (256 KB) is kept per thread between calls, and folding it costs about what counting
// 128 K bytes saves, so smaller areas count bytes (ByteTally).
class PairTally
{
public:
    static constexpr std::int64_t kMinArea = std::int64_t{1} << 17;

    explicit PairTally(std::uint8_t flip) : m_flip(flip), m_pairs(Table()) {}
    PairTally(const PairTally&) = delete;
    PairTally& operator=(const PairTally&) = delete;
    // The table must be clear for the next count, even if this one was never read.
    ~PairTally()
    {
        if (!m_folded)
            std::fill(m_pairs.begin(), m_pairs.end(), 0u);
    }

    void Add(const std::uint8_t* bytes, std::size_t count)
    {
        std::uint32_t* pairs = m_pairs.data();
        std::size_t x = 0;
        for (; x + 4 <= count; x += 4) {
            ++pairs[PairAt(bytes + x)];
            ++pairs[PairAt(bytes + x + 2)];
        }
        for (; x + 2 <= count; x += 2)
            ++pairs[PairAt(bytes + x)];
        if (x < count)
            ++m_bins[static_cast<std::uint8_t>(bytes[x] ^ m_flip)];
    }

    const std::array<std::int32_t, 256>& Counts()
    {
        if (!m_folded)
            Fold(m_pairs.data(), m_flip, m_bins);
        m_folded = true;
        return m_bins;
    }

private:
    std::uint8_t m_flip;
    std::vector<std::uint32_t>& m_pairs;
    std::array<std::int32_t, 256> m_bins{};
    bool m_folded = false;

    static std::vector<std::uint32_t>& Table()
    {
        static const ClThreadSlot<std::vector<std::uint32_t>> slot;
        std::vector<std::uint32_t>& table = slot.Get();
        if (table.empty())
            TranslateBadAlloc([&table] { table.resize(65536); });
        return table;
    }

    // Either byte order serves: both bytes of a pair are counted alike.
    static std::uint16_t PairAt(const std::uint8_t* bytes)
    {
        std::uint16_t pair;
        std::memcpy(&pair, bytes, sizeof pair);
        return pair;
    }

    // Row r of the table holds the pairs with one byte r, column c those with the other byte c; the
    // table is cleared on the way.
    ZX_VECTORISE static void Fold(std::uint32_t* pairs, std::uint8_t flip, std::array<std::int32_t, 256>& bins)
    {
        std::array<std::uint32_t, 256> columns{};
        for (std::size_t r = 0; r < 256; ++r) {
            std::uint32_t* row = pairs + r * 256;
            std::uint32_t sum = 0;
            for (std::size_t c = 0; c < 256; ++c) {
                sum += row[c];
                columns[c] += row[c];
                row[c] = 0;
            }
            bins[r ^ flip] += static_cast<std::int32_t>(sum);
        }
        for (std::size_t c = 0; c < 256; ++c)
            bins[c ^ flip] += static_cast<std::int32_t>(columns[c]);
    }
};

template <class Tally>
std::array<std::int32_t, 256> CountRows(const ClImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                        std::int32_t y1, std::uint8_t flip)
{
    Tally tally(flip);
    for (std::int32_t y = y0; y < y1; ++y)
        tally.Add(image.Row(y) + x0, static_cast<std::size_t>(x1 - x0));
    return tally.Counts();
}

} // namespace

void ClHistogram::Create(const ClImage* image)
{
    if (image == nullptr)
        throw ClException("Input image must not be NULL.", QRK_ERROR_BITMAP_PTR, true);
    Create(image, 0, 0, image->GetWidth(), image->GetHeight());
}

void ClHistogram::Create(const ClImage* image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    m_anBins.fill(0);
    m_nValueOffset = 0;
    if (image == nullptr)
        throw ClException("Input image must not be NULL.", QRK_ERROR_BITMAP_PTR, true);
    if (image->GetPlanes() > 1)
        throw ClException("Color-image not supported in ClHistogram::Create.", QRK_ERROR_INTERNAL, true);
    if (x0 >= x1 || y0 >= y1)
        throw ClException("invalid Range in ClHistogram::Create.", QRK_ERROR_INTERNAL, true);
    // Clipped to the samples the rows really hold (none for an image without pixels).
    const std::int32_t rowBytes = static_cast<std::int32_t>(image->GetLineBytes());
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min({x1, image->GetWidth(), rowBytes});
    y1 = std::min(y1, image->GetHeight());
    if (image->Data() == nullptr || x0 >= x1 || y0 >= y1)
        return;

    const bool isSigned = ClImage::IsSigned(image->GetDataType());
    const int shift = isSigned ? 128 : 0;
    const std::uint8_t flip = isSigned ? 0x80 : 0; // adding 128 to a byte is flipping its top bit
    const std::int64_t area = std::int64_t{x1 - x0} * (y1 - y0);
    m_anBins = area >= PairTally::kMinArea ? CountRows<PairTally>(*image, x0, y0, x1, y1, flip)
                                           : CountRows<ByteTally>(*image, x0, y0, x1, y1, flip);
    m_nValueOffset = shift;
}

std::int64_t ClHistogram::Total() const
{
    return std::accumulate(m_anBins.begin(), m_anBins.end(), std::int64_t{0});
}

// Mean position of the first n samples met when walking the bins in the order `bin(0..255)`;
// only the part of the last bin that is needed counts.
template <typename BinOrder>
double ClHistogram::MeanOfFirst(std::uint32_t n, BinOrder bin) const
{
    if (n > Total())
        throw ClException("Amount of pixels too high.", QRK_ERROR_INVALID_PARAMETER, true);
    std::int64_t count = 0;
    std::int64_t sum = 0;
    std::int32_t k = 0;
    for (int i = 0; i < 256; ++i) {
        k = bin(i);
        count += m_anBins[k];
        sum += std::int64_t{m_anBins[k]} * k;
        if (count >= n)
            break;
    }
    return static_cast<double>(sum - (count - n) * k) / n;
}

double ClHistogram::GetMeanOfDarkest(std::uint32_t n) const
{
    return MeanOfFirst(n, [](int i) { return i; });
}

double ClHistogram::GetMeanOfBrightest(std::uint32_t n) const
{
    return MeanOfFirst(n, [](int i) { return 255 - i; });
}

double ClHistogram::GetMean(std::uint8_t from, std::uint8_t to) const
{
    std::int64_t count = 0;
    std::int64_t sum = 0;
    for (int k = from; k <= to; ++k) {
        count += m_anBins[k];
        sum += std::int64_t{m_anBins[k]} * k;
    }
    if (from > to || count == 0)
        return static_cast<double>((from + to) / 2);
    return static_cast<double>(sum) / static_cast<double>(count) - m_nValueOffset;
}

void ClHistogram::GetRange(double darkFraction, double brightFraction, std::uint8_t& low, std::uint8_t& high) const
{
    const std::int64_t total = Total();
    if (total == 0) {
        low = 255;
        high = 0;
        return;
    }
    // total x fraction truncated to 32 bits (saturated, so no conversion is undefined).
    auto threshold = [total](double fraction) {
        const double t = static_cast<double>(total) * fraction;
        return std::isnan(t) ? std::int64_t{0} : static_cast<std::int64_t>(std::clamp(t, -2147483648.0, 2147483647.0));
    };
    if (darkFraction >= 1.0) {
        low = 255;
    } else {
        const std::int64_t t = threshold(darkFraction);
        std::int64_t count = 0;
        int k = 0;
        for (; k < 255; ++k) {
            count += m_anBins[k];
            if (count > t)
                break;
        }
        low = static_cast<std::uint8_t>(k);
    }
    if (brightFraction >= 1.0) {
        high = 0;
    } else {
        const std::int64_t t = threshold(brightFraction);
        std::int64_t count = 0;
        int k = 255;
        for (; k > 0; --k) {
            count += m_anBins[k];
            if (count > t)
                break;
        }
        high = static_cast<std::uint8_t>(k);
    }
}

std::uint8_t ClHistogram::GetMinValue() const
{
    int k = 0;
    while (k < 255 && m_anBins[k] == 0)
        ++k;
    return static_cast<std::uint8_t>(k - m_nValueOffset);
}

std::uint8_t ClHistogram::GetMaxValue() const
{
    int k = 255;
    while (k > 0 && m_anBins[k] == 0)
        --k;
    return static_cast<std::uint8_t>(k - m_nValueOffset);
}

std::int32_t ClHistogram::GetUsedBinCount() const
{
    return static_cast<std::int32_t>(
        std::count_if(m_anBins.begin(), m_anBins.end(), [](std::int32_t c) { return c != 0; }));
}

void ClHistogram::GetDerivative(std::int32_t width, double* out) const
{
    width = std::min(width, 255);
    if (width >= 256 - width)
        return;
    const double scale = 1.0 / std::max(width, 1);
    // A negative width writes the whole array (with zeros), never outside it.
    for (std::int32_t i = std::max(width, 0); i <= std::min(255 - width, 255); ++i) {
        double sum = 0.0;
        for (std::int32_t j = 1; j <= width; ++j) {
            const std::int32_t up = std::min(i + j, 255);
            const std::int32_t down = std::max(i - j, 0);
            sum += (m_anBins[up] - m_anBins[down]) * 0.5 / j;
        }
        out[i] = scale * sum;
    }
}
