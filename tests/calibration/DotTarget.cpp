/*
 * Draws a synthetic picture of a dot grid seen through a known distortion, so that tests have
 * exact dot positions to compare with. The constructor lays the grid out in millimetres, and
 * MakeDot stores for each dot its projected centre in pixels and the local linear map that gives
 * its shape. Render paints these dots and the blobs, then applies the brightness ramp and noise;
 * FillPointsRecord writes the same centres as measured points. Both read m_Dots, so dots have to
 * be removed, moved or added before either call if picture and record are to agree.
 */
#include "DotTarget.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dot_target {

namespace {

// Samples per axis, so 64 per pixel: coverage comes in steps of 1/64.
constexpr int kSubsamples = 8;

std::uint32_t PixelsPerMetre(double dpi)
{
    // The cast cuts the fraction off: 500 dpi is 19685.04 per metre and becomes 19685.
    return static_cast<std::uint32_t>(dpi / 25.4 * 1000.0);
}

// Standard normal values from a fixed-seed xorshift generator, the same on every platform; the
// Box-Muller pairs are used whole.
class ClGaussianNoise
{
public:
    // The +1 gives seed 0 a nonzero state; a xorshift state of zero would stay zero for good.
    explicit ClGaussianNoise(std::uint64_t seed) : m_nState(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Next()
    {
        if (m_bHaveSpare) {
            m_bHaveSpare = false;
            return m_dSpare;
        }
        // Two statements fix the order of the draws; as arguments of one expression they could be
        // evaluated either way round, and the sequence would differ between compilers.
        const double u1 = Uniform();
        const double u2 = Uniform();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        // Two uniform values yield two normal ones. The sine part waits for the next call, so only
        // every second call advances the generator.
        m_dSpare = radius * std::sin(2.0 * std::numbers::pi * u2);
        m_bHaveSpare = true;
        return radius * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    // In (0, 1).
    double Uniform()
    {
        m_nState ^= m_nState >> 12;
        m_nState ^= m_nState << 25;
        m_nState ^= m_nState >> 27;
        // The upper 53 bits plus a half, divided by 2 to the power 53. The half keeps the result
        // above 0, so the logarithm in Next stays finite.
        return (static_cast<double>((m_nState * 0x2545F4914F6CDD1Dull) >> 11) + 0.5) / 9007199254740992.0;
    }

    std::uint64_t m_nState;
    double m_dSpare = 0.0;
    bool m_bHaveSpare = false;
};

} // namespace

StTargetSpec Km1Spec()
{
    StTargetSpec spec;
    // 75 dots. Columns are counted from row 0, so the two outer ones lack the last row.
    spec.dotsPerColumn = {10, 11, 11, 11, 11, 11, 10};
    spec.pitchMm = 2.0;
    spec.dotDiameterMm = 0.9;
    // The resolutions differ by about a factor of two, so the round 0.9 mm dots appear as ellipses
    // of about 17 by 36 pixels before distortion.
    spec.dpiX = 492.706;
    spec.dpiY = 1009.287;
    spec.width = 320;
    spec.height = 960;
    // Bright dots on a dark ground, the reverse of Pr10Spec; FillPointsRecord picks its background
    // value from this relation.
    spec.background = 40;
    spec.dot = 190;
    spec.rampFrom = 0.8;
    spec.rampTo = 1.15;
    spec.noiseSigma = 3.0;
    spec.seed = 4711;
    spec.distortion = {0.0, 1.02, 1.5, 0.02, 0.05, 15.0};
    return spec;
}

StTargetSpec Pr10Spec()
{
    StTargetSpec spec;
    // Eight columns of eight dots. The 70 mm between the outer columns take about 2899 of the 3200
    // pixels before distortion.
    spec.dotsPerColumn.assign(8, 8);
    spec.pitchMm = 10.0;
    spec.dotDiameterMm = 3.5;
    spec.dpiX = 1052.0;
    spec.dpiY = 768.0;
    spec.width = 3200;
    spec.height = 3400;
    spec.background = 150;
    spec.dot = 30;
    spec.rampFrom = 0.7;
    spec.rampTo = 1.0;
    spec.noiseSigma = 4.0;
    spec.seed = 815;
    spec.distortion = {0.0, 0.97, -1.2, 0.01, 0.15, 40.0};
    return spec;
}

ClDotTarget::ClDotTarget(StTargetSpec spec) : m_Spec(std::move(spec))
{
    const auto columns = static_cast<double>(m_Spec.dotsPerColumn.size());
    // Needs at least one column, since the maximum of an empty list cannot be dereferenced. The
    // longest column sets the height of the grid.
    const double rows = *std::max_element(m_Spec.dotsPerColumn.begin(), m_Spec.dotsPerColumn.end());
    // With 7 columns, at most 11 rows and a 2 mm pitch the middle is (6, 10). This and the radius
    // must be set before the loop, as MakeDot calls Project, which uses both.
    m_GridMiddle = {(columns - 1.0) * m_Spec.pitchMm / 2.0, (rows - 1.0) * m_Spec.pitchMm / 2.0};
    m_dNormalisingRadius = std::hypot(m_GridMiddle.x, m_GridMiddle.y);
    for (std::size_t c = 0; c < m_Spec.dotsPerColumn.size(); ++c) {
        // Dots are stored column by column, which fixes the index for RemoveDot and MoveDot: in
        // Km1Spec index 10 is the top dot of the second column.
        for (std::int32_t r = 0; r < m_Spec.dotsPerColumn[c]; ++r) {
            m_Dots.push_back(MakeDot(static_cast<double>(c) * m_Spec.pitchMm, r * m_Spec.pitchMm));
        }
    }
}

ClVector ClDotTarget::Project(double xMm, double yMm) const
{
    const StDistortion& d = m_Spec.distortion;
    double x = xMm - m_GridMiddle.x;
    // The steps do not commute, so their order is part of the model: shear, rotation with scale,
    // barrel, sine, then pixels. The shear uses the x offset before rotation.
    double y = yMm - m_GridMiddle.y + d.shear * (xMm - m_GridMiddle.x);
    const double angle = d.rotationDegrees * std::numbers::pi / 180.0;
    const double qx = d.scale * (std::cos(angle) * x - std::sin(angle) * y);
    const double qy = d.scale * (std::sin(angle) * x + std::cos(angle) * y);
    // The growth is 1 at the grid middle and 1 + barrel at the normalising radius, so a barrel of
    // 0.02 moves a point there outwards by 2 percent.
    const double growth = 1.0 + d.barrel * (qx * qx + qy * qy) / (m_dNormalisingRadius * m_dNormalisingRadius);
    x = qx * growth;
    y = qy * growth;
    // The sideways wave depends on the y already distorted above. The period divides, so it must
    // not be 0 even when the amplitude is.
    x += d.sineAmplitudeMm * std::sin(2.0 * std::numbers::pi * y / d.sinePeriodMm);
    // Millimetres become pixels per axis, with the grid middle placed at the middle of the
    // picture.
    return {m_Spec.width / 2.0 + x * m_Spec.dpiX / 25.4, m_Spec.height / 2.0 + y * m_Spec.dpiY / 25.4};
}

ClDotTarget::StDot ClDotTarget::MakeDot(double xMm, double yMm) const
{
    // Central differences over 0.001 mm to each side give the derivative of Project at the dot: a
    // and c are the pixel change in x and y per millimetre across, b and d per millimetre down.
    constexpr double h = 1e-3;
    const ClVector right = Project(xMm + h, yMm);
    const ClVector left = Project(xMm - h, yMm);
    const ClVector down = Project(xMm, yMm + h);
    const ClVector up = Project(xMm, yMm - h);
    StDot dot{};
    dot.centre = Project(xMm, yMm);
    dot.a = (right.x - left.x) / (2.0 * h);
    dot.b = (down.x - up.x) / (2.0 * h);
    dot.c = (right.y - left.y) / (2.0 * h);
    dot.d = (down.y - up.y) / (2.0 * h);
    return dot;
}

void ClDotTarget::RemoveDot(std::size_t index)
{
    // Later dots move down by one index, so removing several by their old indexes has to go from
    // the highest down. The index must be in range.
    m_Dots.erase(m_Dots.begin() + static_cast<std::ptrdiff_t>(index));
}

void ClDotTarget::MoveDot(std::size_t index, double dx, double dy)
{
    // Only the centre moves; the dot keeps the shape computed for its old place.
    m_Dots[index].centre.x += dx;
    m_Dots[index].centre.y += dy;
}

void ClDotTarget::AddGridDot(double column, double row)
{
    // Fractions are allowed, so column 2.5 lies between two grid columns. The dot goes to the end
    // and existing indexes stay valid.
    m_Dots.push_back(MakeDot(column * m_Spec.pitchMm, row * m_Spec.pitchMm));
}

double ClDotTarget::DotCoverage(const StDot& dot, std::int32_t x, std::int32_t y) const
{
    // Inverts the dot's linear map, so a pixel offset turns back into millimetres on the target,
    // where the dot is a plain circle. The determinant must not be 0.
    const double determinant = dot.a * dot.d - dot.b * dot.c;
    const double ia = dot.d / determinant;
    const double ib = -dot.b / determinant;
    const double ic = -dot.c / determinant;
    const double id = dot.a / determinant;
    const double radius = m_Spec.dotDiameterMm / 2.0;
    const auto inside = [&](double px, double py) {
        const double u = ia * (px - dot.centre.x) + ib * (py - dot.centre.y);
        const double v = ic * (px - dot.centre.x) + id * (py - dot.centre.y);
        return u * u + v * v <= radius * radius;
    };
    // Pixels whose whole footprint lies on one side of the rim need no subsamples.
    const double footprint = 0.75 * std::sqrt(ia * ia + ib * ib + ic * ic + id * id);
    // 0.75 is a little more than half a pixel's diagonal, 0.707, and the root of the squared
    // entries bounds how far the inverse map stretches an offset. The two early returns therefore
    // give the value that the 64 samples would.
    const double u = ia * (x - dot.centre.x) + ib * (y - dot.centre.y);
    const double v = ic * (x - dot.centre.x) + id * (y - dot.centre.y);
    const double distance = std::hypot(u, v);
    if (distance < radius - footprint) {
        return 1.0;
    }
    if (distance > radius + footprint) {
        return 0.0;
    }
    int hits = 0;
    for (int j = 0; j < kSubsamples; ++j) {
        for (int i = 0; i < kSubsamples; ++i) {
            // A pixel is centred on its integer coordinate, so its samples run from x - 0.4375 to
            // x + 0.4375.
            hits += inside(x - 0.5 + (i + 0.5) / kSubsamples, y - 0.5 + (j + 0.5) / kSubsamples) ? 1 : 0;
        }
    }
    return hits / static_cast<double>(kSubsamples * kSubsamples);
}

void ClDotTarget::Render(ClImage& image, std::int32_t planes) const
{
    const std::int32_t width = m_Spec.width;
    const std::int32_t height = m_Spec.height;
    // Kept as doubles, so partial coverage adds up without rounding until the final pixel is
    // written.
    std::vector<double> light(static_cast<std::size_t>(width) * height, m_Spec.background);
    const auto at = [&](std::int32_t x, std::int32_t y) -> double& {
        return light[static_cast<std::size_t>(y) * width + x];
    };
    const double radius = m_Spec.dotDiameterMm / 2.0;
    for (const StDot& dot : m_Dots) {
        // On a circle of this radius the linear map cannot reach further than the sum of the
        // absolute entries times the radius; two pixels more take in the partly covered rim. A dot
        // wholly outside the picture gives empty loops.
        const double halfX = (std::fabs(dot.a) + std::fabs(dot.b)) * radius + 2.0;
        const double halfY = (std::fabs(dot.c) + std::fabs(dot.d)) * radius + 2.0;
        const auto x0 = std::max(0, static_cast<std::int32_t>(std::floor(dot.centre.x - halfX)));
        const auto x1 = std::min(width - 1, static_cast<std::int32_t>(std::ceil(dot.centre.x + halfX)));
        const auto y0 = std::max(0, static_cast<std::int32_t>(std::floor(dot.centre.y - halfY)));
        const auto y1 = std::min(height - 1, static_cast<std::int32_t>(std::ceil(dot.centre.y + halfY)));
        for (std::int32_t y = y0; y <= y1; ++y) {
            for (std::int32_t x = x0; x <= x1; ++x) {
                // Adds the difference to the background in proportion: half coverage with
                // background 40 and dot 190 gives 115. Dots that overlap add up.
                at(x, y) += (m_Spec.dot - m_Spec.background) * DotCoverage(dot, x, y);
            }
        }
    }
    // Painted after the dots and blended over them, so a blob hides a dot beneath it and a later
    // blob covers an earlier one.
    for (const StBlob& blob : m_Blobs) {
        const auto x0 = std::max(0, static_cast<std::int32_t>(blob.x - blob.semiAxisX - 1.0));
        const auto x1 = std::min(width - 1, static_cast<std::int32_t>(blob.x + blob.semiAxisX + 1.0));
        const auto y0 = std::max(0, static_cast<std::int32_t>(blob.y - blob.semiAxisY - 1.0));
        const auto y1 = std::min(height - 1, static_cast<std::int32_t>(blob.y + blob.semiAxisY + 1.0));
        for (std::int32_t y = y0; y <= y1; ++y) {
            for (std::int32_t x = x0; x <= x1; ++x) {
                int hits = 0;
                for (int j = 0; j < kSubsamples; ++j) {
                    for (int i = 0; i < kSubsamples; ++i) {
                        const double u = (x - 0.5 + (i + 0.5) / kSubsamples - blob.x) / blob.semiAxisX;
                        const double v = (y - 0.5 + (j + 0.5) / kSubsamples - blob.y) / blob.semiAxisY;
                        hits += u * u + v * v <= 1.0 ? 1 : 0;
                    }
                }
                // Moves the pixel towards the blob's grey by the share of samples hit: 32 of 64 go
                // halfway, 64 replace the value.
                at(x, y) += (blob.grey - at(x, y)) * hits / (kSubsamples * kSubsamples);
            }
        }
    }

    image.Create(ClImage::eUInt8, width, height, planes, static_cast<std::int32_t>(PixelsPerMetre(m_Spec.dpiX)),
                 static_cast<std::int32_t>(PixelsPerMetre(m_Spec.dpiY)), true);
    for (std::int32_t p = 0; p < planes; ++p) {
        // Each plane has its own seed, so the noise differs between planes, while rendering the
        // same target again gives the same picture.
        ClGaussianNoise noise(m_Spec.seed + 7919u * static_cast<std::uint32_t>(p));
        for (std::int32_t y = 0; y < height; ++y) {
            unsigned char* row = image.Row(y);
            for (std::int32_t x = 0; x < width; ++x) {
                // Runs from rampFrom at the left edge to rampTo at the right, so the width must be
                // above 1. In Km1Spec the background of 40 goes from 32 to 46.
                const double ramp = m_Spec.rampFrom + (m_Spec.rampTo - m_Spec.rampFrom) * x / (width - 1.0);
                // The noise is added after the ramp, so its strength is the same across the
                // picture. One value is drawn per pixel in row order; another order would change
                // the picture for a given seed.
                const double value = at(x, y) * ramp + m_Spec.noiseSigma * noise.Next();
                row[x * planes + p] = static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
}

void ClDotTarget::FillPointsRecord(const ClIpCalibrateGeometricBuildRefPointsBase& model,
                                   ClCalibrateGeometricData& record, double shiftX, double shiftY) const
{
    record.Clear();
    ClCalibrateGeometricData::PointSet& target = record.GetTargetSet();
    // The 500 matches the 500 dpi stored as output resolution below, so the two should change
    // together. The caller's shift is added to the finished points afterwards.
    model.BuildTargetPoints(target, 500.0, 500.0, 0.0, 0.0);
    for (std::size_t i = 0; i < target.GetCount(); ++i) {
        target[i].x += shiftX;
        target[i].y += shiftY;
    }
    ClCalibrateGeometricData::PointSet& measured = record.GetMeasuredSet(0);
    measured.Clear();
    // The measured points are the exact centres after removals, moves and additions, in the order
    // of m_Dots, not positions found in a rendered picture. Blobs are not among them.
    for (const StDot& dot : m_Dots) {
        measured.Add(dot.centre);
    }
    record.SetInputSize(static_cast<std::uint32_t>(m_Spec.width), static_cast<std::uint32_t>(m_Spec.height));
    record.SetInputResolution(PixelsPerMetre(m_Spec.dpiX), PixelsPerMetre(m_Spec.dpiY));
    record.SetOutputSize(static_cast<std::uint32_t>(model.m_nOutputWidth),
                         static_cast<std::uint32_t>(model.m_nOutputHeight));
    record.SetOutputResolution(PixelsPerMetre(500.0), PixelsPerMetre(500.0));
    record.SetMeasuredSetCount(1);
    // Bright dots get background 0 and dark ones 255, so Km1Spec gives 0 and Pr10Spec 255.
    record.SetBackgroundIntensity(m_Spec.dot > m_Spec.background ? 0 : 255);
}

} // namespace dot_target
