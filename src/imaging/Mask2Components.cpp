#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/Mask2.h"
#include "imaging/MaskRuns.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

using zx::imaging::mask::CopyArray;
using zx::imaging::mask::Reserve;
using zx::imaging::mask::Truncate;

namespace {

using Entry = ClMask2::STEntry;

constexpr std::int32_t kTaken = -1;

std::int32_t Pixels(const Entry& r)
{
    return r.m_nX1 - r.m_nX0 + 1;
}

auto Key(const Entry& r)
{
    return std::tie(r.m_nY, r.m_nX0, r.m_nX1);
}

bool SameRun(const Entry& a, const Entry& b)
{
    return a.m_nX0 == b.m_nX0 && a.m_nX1 == b.m_nX1 && a.m_nY == b.m_nY;
}

} // namespace

void ClMask2::Invert(const ClMask2& other)
{
    if (other.m_aPrecutSteps.GetCount() == 0)
        throw ClException("Inversion of empty Mask", QRK_ERROR_INTERNAL, true);
    // Built aside: `other` may be this mask.
    Steps steps;
    CopyArray(steps, other.m_aPrecutSteps);
    Entries runs;
    const STPrecutStep& last = other.LastStep();
    const std::int32_t width = Truncate(last.m_dWidth);
    const std::int32_t height = Truncate(last.m_dHeight);
    const auto add = [&runs](std::int32_t x0, std::int32_t x1, std::int32_t y) { runs.Add({x0, x1, y}); };
    const auto fullRows = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t y = from; y < to; ++y)
            add(0, width - 1, y);
    };
    const Entries& source = other.m_aEntries;
    Reserve(runs, source.GetCount() + 1);
    if (source.GetCount() == 0) {
        fullRows(0, height);
    } else {
        const Entry& first = source[0];
        fullRows(0, first.m_nY);
        if (first.m_nX0 > 0)
            add(0, first.m_nX0 - 1, first.m_nY);
        for (std::size_t i = 1; i < source.GetCount(); ++i) {
            const Entry& p = source[i - 1];
            const Entry& c = source[i];
            if (c.m_nY == p.m_nY) {
                add(p.m_nX1 + 1, c.m_nX0 - 1, c.m_nY);
                continue;
            }
            if (p.m_nX1 < width - 1)
                add(p.m_nX1 + 1, width - 1, p.m_nY);
            fullRows(p.m_nY + 1, c.m_nY);
            if (c.m_nX0 > 0)
                add(0, c.m_nX0 - 1, c.m_nY);
        }
        const Entry& lastRun = source[source.GetCount() - 1];
        if (lastRun.m_nX1 < width - 1)
            add(lastRun.m_nX1 + 1, width - 1, lastRun.m_nY);
        fullRows(lastRun.m_nY + 1, height);
    }
    m_nRefPelsX = other.m_nRefPelsX;
    m_nRefPelsY = other.m_nRefPelsY;
    m_aPrecutSteps = std::move(steps);
    m_aEntries = std::move(runs);
}

// The runs not yet taken, grouped by row: entry i is list position Position(i), and a row's runs
// are one stretch of entries, in column order as the list holds them.
class ClMask2::RowIndex
{
public:
    explicit RowIndex(const Entries& runs)
    {
        std::int32_t row = 0;
        for (std::size_t p = 0; p < runs.GetCount(); ++p) {
            if (runs[p].m_nY == kTaken)
                continue;
            row = std::max(row, runs[p].m_nY);
            m_positions.push_back(p);
            m_rows.push_back(row);
        }
        m_starts.assign(std::size_t(row) + 2, m_positions.size());
        for (std::size_t i = m_positions.size(); i-- > 0;)
            m_starts[std::size_t(m_rows[i])] = i;
        for (std::size_t r = m_starts.size() - 1; r-- > 0;)
            m_starts[r] = std::min(m_starts[r], m_starts[r + 1]);
    }

    std::size_t Position(std::size_t entry) const { return m_positions[entry]; }
    std::int32_t Row(std::size_t entry) const { return m_rows[entry]; }
    // The entry of a list position, or the entry count when the position is not held.
    std::size_t EntryOf(std::size_t position) const
    {
        const auto it = std::lower_bound(m_positions.begin(), m_positions.end(), position);
        return it != m_positions.end() && *it == position ? std::size_t(it - m_positions.begin()) : m_positions.size();
    }
    // Entries [first, second) of the row; empty outside the rows held.
    std::pair<std::size_t, std::size_t> Range(std::int32_t row) const
    {
        if (row < 0 || std::size_t(row) + 1 >= m_starts.size())
            return {0, 0};
        return {m_starts[std::size_t(row)], m_starts[std::size_t(row) + 1]};
    }

private:
    std::vector<std::size_t> m_positions;
    std::vector<std::int32_t> m_rows;
    std::vector<std::size_t> m_starts;
};

std::int32_t ClMask2::ExtractComponent(std::int32_t index, ClMask2& comp)
{
    const RowIndex rows(m_aEntries);
    return Extract(index, comp, rows, nullptr);
}

// A search over the adjacency of runs: rows differ by one and the columns share one at least. The
// pending runs wait on an explicit stack, so a long winding component cannot exhaust the call
// stack. Within a row the runs are ordered and apart, so the runs that overlap a reference run
// are one stretch of the next and of the previous row, found by bisection.
std::int32_t ClMask2::Extract(std::int32_t index, ClMask2& comp, const RowIndex& rows, std::vector<std::size_t>* taken)
{
    CopyArray(comp.m_aPrecutSteps, m_aPrecutSteps);
    comp.m_nRefPelsX = m_nRefPelsX;
    comp.m_nRefPelsY = m_nRefPelsY;
    comp.m_aEntries.Clear();
    Entries& runs = m_aEntries;
    if (index < 0 || std::size_t(index) >= runs.GetCount() || runs[std::size_t(index)].m_nY == kTaken)
        return 0;

    const std::size_t seed = rows.EntryOf(std::size_t(index));
    std::vector<std::size_t> pending;
    std::int32_t pixels = 0;
    const auto take = [&](std::size_t entry) {
        const std::size_t position = rows.Position(entry);
        Entries& out = comp.m_aEntries;
        if (out.GetCount() == out.GetCapacity()) // doubling: a component may hold every run
            out.Grow(std::max<std::size_t>(out.GetCapacity(), 100));
        comp.m_aEntries.Add(runs[position]);
        pixels += Pixels(runs[position]);
        runs[position].m_nY = kTaken;
        if (taken != nullptr)
            taken->push_back(position);
        pending.push_back(entry);
    };
    take(seed);
    while (!pending.empty()) {
        const std::size_t entry = pending.back();
        pending.pop_back();
        const Entry& r = runs[rows.Position(entry)];
        const std::int32_t row = rows.Row(entry);
        for (const std::int32_t next : {row + 1, row - 1}) {
            auto [i, end] = rows.Range(next);
            // The first run of the row that does not end left of r.
            std::size_t count = end - i;
            while (count > 0) {
                const std::size_t half = count / 2;
                if (runs[rows.Position(i + half)].m_nX1 < r.m_nX0) {
                    i += half + 1;
                    count -= half + 1;
                } else {
                    count = half;
                }
            }
            for (; i < end && runs[rows.Position(i)].m_nX0 <= r.m_nX1; ++i)
                if (runs[rows.Position(i)].m_nY != kTaken)
                    take(i);
        }
    }
    std::sort(comp.m_aEntries.GetData(), comp.m_aEntries.GetData() + comp.m_aEntries.GetCount(),
              [](const Entry& a, const Entry& b) { return Key(a) < Key(b); });
    return pixels;
}

bool ClMask2::TouchesBorder() const
{
    const std::size_t count = m_aEntries.GetCount();
    if (count == 0)
        return false;
    const std::int32_t width = Truncate(LastStep().m_dWidth);
    const std::int32_t height = Truncate(LastStep().m_dHeight);
    if (m_aEntries[0].m_nY == 0 || m_aEntries[count - 1].m_nY == height - 1)
        return true;
    for (std::size_t i = 0; i < count; ++i)
        if (m_aEntries[i].m_nX0 == 0 || m_aEntries[i].m_nX1 == width - 1)
            return true;
    return false;
}

std::int32_t ClMask2::FilterComponents(std::int32_t minPixels, bool keepTouchingBorder)
{
    ClMask2 work;
    work.CopyFrom(*this);
    ClMask2 component;
    // Positions are shared by this mask and its copy: dropped runs are collected and removed in one
    // pass, not one pass per dropped component.
    std::vector<bool> drop(m_aEntries.GetCount(), false);
    std::vector<std::size_t> taken;
    const RowIndex rows(work.m_aEntries);
    std::int32_t kept = 0;
    for (std::size_t i = 0; i < work.m_aEntries.GetCount(); ++i) {
        if (work.m_aEntries[i].m_nY == kTaken)
            continue;
        taken.clear();
        const std::int32_t n = work.Extract(static_cast<std::int32_t>(i), component, rows, &taken);
        if (n <= 0)
            continue;
        if (n >= minPixels || (keepTouchingBorder && component.TouchesBorder())) {
            ++kept;
            continue;
        }
        for (const std::size_t position : taken)
            drop[position] = true;
    }
    Entries remaining;
    Reserve(remaining, m_aEntries.GetCount());
    for (std::size_t i = 0; i < m_aEntries.GetCount(); ++i)
        if (!drop[i])
            remaining.Add(m_aEntries[i]);
    m_aEntries = std::move(remaining);
    return kept;
}

void ClMask2::FillHoles()
{
    if (m_aEntries.GetCount() == 0)
        return;
    const std::int32_t area = Truncate(LastStep().m_dWidth) * Truncate(LastStep().m_dHeight);
    ClMask2 background;
    background.Invert(*this);
    background.FilterComponents(area, true);
    Invert(background);
}

// Both lists run in (row, first column) order; a run of `other` that this mask lacks is passed
// over, so it cannot hide a later equal run.
void ClMask2::RemoveRuns(const ClMask2& other)
{
    const Entries& remove = other.m_aEntries;
    if (remove.GetCount() == 0)
        return;
    Entries remaining;
    Reserve(remaining, m_aEntries.GetCount());
    std::size_t j = 0;
    for (std::size_t i = 0; i < m_aEntries.GetCount(); ++i) {
        const Entry& run = m_aEntries[i];
        while (j < remove.GetCount() && Key(remove[j]) < Key(run))
            ++j;
        if (j < remove.GetCount() && SameRun(remove[j], run)) {
            ++j;
            continue;
        }
        remaining.Add(run);
    }
    m_aEntries = std::move(remaining);
}
