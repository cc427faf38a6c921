/*
 * Combines two images of one-byte samples into the scaled length sqrt(a*a + b*b) of each sample
 * pair. The lengths come from two tables shared by all instances, one for unsigned and one for
 * signed bytes. Prepare turns down sample sizes and plane counts that the row loops do not handle,
 * and ProcessRows then needs one lookup per output sample.
 */
#include "imaging/IpEuclidLength.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/ProcessorNew.h"

#include <cmath>

namespace {

struct Tables
{
    ClIpEuclidLength::Table unsignedTable;
    ClIpEuclidLength::Table signedTable;

    Tables()
    {
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) {
                const auto index = static_cast<std::size_t>(a * 256 + b);
                // The factor brings the longest length into a byte: 255 and 255 give 360.62,
                // scaled 254.96, stored as 254 because the cast truncates.
                unsignedTable[index] = static_cast<std::uint8_t>(std::sqrt(static_cast<double>(a * a + b * b)) * 0.707);
                // The index keeps the raw bytes while the length uses their signed reading, so
                // byte 200 counts as -56. The longest pair, -128 and -128, gives 181.02, scaled
                // 255.96, stored as 255.
                const int sa = static_cast<std::int8_t>(a);
                const int sb = static_cast<std::int8_t>(b);
                signedTable[index] =
                    static_cast<std::uint8_t>(std::sqrt(static_cast<double>(sa * sa + sb * sb)) * 1.414);
            }
    }
};

// Built by the first user, once, also when several threads arrive together.
const Tables& SharedTables()
{
    static const Tables tables;
    return tables;
}

} // namespace

ClIpEuclidLength::ClIpEuclidLength()
{
    // Building the tables here keeps that cost out of the first image.
    SharedTables();
}

const ClIpEuclidLength::Table& ClIpEuclidLength::UnsignedTable()
{
    return SharedTables().unsignedTable;
}

const ClIpEuclidLength::Table& ClIpEuclidLength::SignedTable()
{
    return SharedTables().signedTable;
}

std::unique_ptr<ClProcessorBase> ClIpEuclidLength::New() const
{
    return zx::imaging::NewProcessor<ClIpEuclidLength>();
}

int ClIpEuclidLength::Prepare()
{
    if (const int result = ClIpArithmetic2to1Base::Prepare(); result != 0)
        return result;
    if (m_pInImage1->GetBytesPerSample() != 1 || m_pInImage2->GetBytesPerSample() != 1)
        return QRK_ERROR_FORMAT_NOTSUPPORTED;
    const std::int32_t planes1 = m_pInImage1->GetPlanes();
    const std::int32_t planes2 = m_pInImage2->GetPlanes();
    // Only the first image may have the extra planes: 3 and 1 pass, 1 and 3 do not.
    if (planes1 != planes2 && !(planes1 == 3 && planes2 == 1))
        return QRK_ERROR_BITMAP_PLANE;
    return 0;
}

void ClIpEuclidLength::ProcessRows(std::int32_t width, std::int32_t height, std::int32_t planes1, std::int32_t planes2,
                                   const std::uint8_t* in1, std::int32_t in1Stride, const std::uint8_t* in2,
                                   std::int32_t in2Stride, std::uint8_t* out, std::int32_t outStride)
{
    const Table& table = ClImage::IsSigned(m_pInImage1->GetDataType()) ? SignedTable() : UnsignedTable();
    for (std::int32_t y = 0; y < height; ++y) {
        if (planes1 == planes2) {
            const std::int32_t bytes = width * planes1;
            for (std::int32_t j = 0; j < bytes; ++j)
                out[j] = table[in1[j] * 256 + in2[j]];
        } else if (planes1 == 3 && planes2 == 1) {
            // The single sample of pixel j is paired with all three planes of that pixel, so
            // in2[2] serves output bytes 6, 7 and 8.
            for (std::int32_t j = 0; j < width; ++j)
                for (std::int32_t c = 0; c < 3; ++c)
                    out[3 * j + c] = table[in1[3 * j + c] * 256 + in2[j]];
        }
        in1 += in1Stride;
        in2 += in2Stride;
        out += outStride;
    }
    AdjustOutputSign();
}

// Lengths run from 0 to 255 even for signed inputs; a stored 255 would read as -1 in a signed
// image.
void ClIpEuclidLength::AdjustOutputSign()
{
    SetOutputSigned(*m_pOutImage, false);
}
