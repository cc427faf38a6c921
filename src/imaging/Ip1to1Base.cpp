/*
 * Runs a sample-by-sample mapping from one image to another. Execute stores the two borrowed
 * pointers and enters ClProcessorBase::Execute; the parameterless Process checks them, picks the
 * image to write into, has PrepareOutput shape it and passes both to the two-argument Process.
 * That one chooses a loop by pixel type, and the loops ask TransformValue for the new values. A
 * derived class can therefore replace just the value mapping, the per-image body or the output
 * preparation.
 */
#include "imaging/Ip1to1Base.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/FilterKernels.h"
#include "imaging/SampleStore.h"

#include <array>
#include <cstring>

namespace NewIpBase {

int ClIp1to1Base::Execute(ClImage* pIn, ClImage* pOut)
{
    m_pInImage = pIn;
    m_pOutImage = pOut;
    return ClProcessorBase::Execute();
}

int ClIp1to1Base::Execute(ClImage* pInOut)
{
    return Execute(pInOut, pInOut);
}

void ClIp1to1Base::DeclareParameters(ClParameterList& list)
{
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", ClParameterInterface::eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Output Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
}

void ClIp1to1Base::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
}

void ClIp1to1Base::CheckDataType()
{
    if (m_pInImage == nullptr)
        throw ClException("Input image not assigned", QRK_ERROR_BAD_POINTER, true);
    CheckImageDataType(m_pInImage);
}

int ClIp1to1Base::Process()
{
    // Data() may be called only once the pointers have passed, and an input without a buffer is
    // refused before the output is touched.
    if (m_pInImage == nullptr)
        throw ClException("m_pInImage is not set", QRK_ERROR_BAD_POINTER, true);
    if (m_pOutImage == nullptr)
        throw ClException("m_pOutImage is not set", QRK_ERROR_BAD_POINTER, true);
    if (m_pInImage->Data() == nullptr)
        throw ClException("m_pInImage->Data() is not set", QRK_ERROR_BAD_POINTER, true);

    if (m_bProcessInPlace) {
        if (m_pOutImage != m_pInImage)
            PrepareOutput(m_pOutImage);
        return Process(m_pInImage, m_pOutImage);
    }
    // A fresh target: a temporary when the output is the input, so the result replaces the
    // image's buffer and a sharer of the old buffer keeps the old pixels.
    ClImage temporary;
    ClImage* target = m_pOutImage == m_pInImage ? &temporary : m_pOutImage;
    PrepareOutput(target);
    const int result = Process(m_pInImage, target);
    if (target != m_pOutImage)
        m_pOutImage->Swap(*target);
    return result;
}

void ClIp1to1Base::PrepareOutput(ClImage* out)
{
    // When the output is the input it already has the right shape, and its samples must survive
    // until they are read.
    if (out != m_pInImage)
        out->CreateLike(*m_pInImage);
}

double ClIp1to1Base::TransformValue(const ClImage*, const ClImage*, double)
{
    return 0.0;
}

int ClIp1to1Base::MapThroughTable(const ClImage* in, ClImage* out)
{
    std::array<std::uint8_t, 256> table{};
    bool complement = true;
    // TransformValue runs 256 times here however large the image is, and before any output sample
    // is written. The flag survives only if each entry is 255 - v, such as 10 to 245; one
    // deviation, say 10 to 244, selects the table loop.
    for (int v = 0; v < 256; ++v) {
        table[v] = zx::imaging::StoreSample<std::uint8_t>(TransformValue(in, out, v));
        complement = complement && table[v] == 255 - v;
    }
    const std::int32_t samples = in->GetWidth() * in->GetPlanes();
    for (std::int32_t y = 0; y < in->GetHeight(); ++y) {
        const std::uint8_t* src = in->Row(y);
        std::uint8_t* dst = out->Row(y);
        // The inversion over the full 8-bit range: the same bytes as the table, whole registers at a time.
        if (complement) {
            zx::imaging::InvertBytes(src, dst, static_cast<std::size_t>(samples), zx::imaging::KernelPath::Vector);
            continue;
        }
        for (std::int32_t i = 0; i < samples; ++i)
            dst[i] = table[src[i]];
    }
    return 0;
}

template <typename T>
void ClIp1to1Base::MapSamples(const ClImage* in, ClImage* out)
{
    const std::int32_t samples = in->GetWidth() * in->GetPlanes();
    for (std::int32_t y = 0; y < in->GetHeight(); ++y) {
        const unsigned char* src = in->Row(y);
        unsigned char* dst = out->Row(y);
        for (std::int32_t i = 0; i < samples; ++i) {
            T value;
            // The rows are byte pointers, so memcpy avoids any demand on their alignment for T.
            // Each value is read in full before its place is written, so in and out may be the
            // same image. A double holds every 32-bit integer exactly, so the conversion to it
            // loses nothing.
            std::memcpy(&value, src + i * sizeof(T), sizeof(T));
            value = zx::imaging::StoreSample<T>(TransformValue(in, out, static_cast<double>(value)));
            std::memcpy(dst + i * sizeof(T), &value, sizeof(T));
        }
    }
}

int ClIp1to1Base::Process(const ClImage* in, ClImage* out)
{
    switch (in->GetDataType()) {
        case ClImage::eUInt8:
            // Only unsigned bytes can take the table, because the sample itself is the index; an
            // int8 sample of -1 could not be one.
            if (m_bUseLookUpTable)
                return MapThroughTable(in, out);
            MapSamples<std::uint8_t>(in, out);
            return 0;
        case ClImage::eInt8:
            MapSamples<std::int8_t>(in, out);
            return 0;
        case ClImage::eUInt16:
            MapSamples<std::uint16_t>(in, out);
            return 0;
        case ClImage::eInt16:
            MapSamples<std::int16_t>(in, out);
            return 0;
        case ClImage::eUInt32:
            MapSamples<std::uint32_t>(in, out);
            return 0;
        case ClImage::eInt32:
            MapSamples<std::int32_t>(in, out);
            return 0;
        case ClImage::eFloat32:
            MapSamples<float>(in, out);
            return 0;
        case ClImage::eDouble64:
            MapSamples<double>(in, out);
            return 0;
        default:
            return QRK_ERROR_INTERNAL;
    }
}

} // namespace NewIpBase
