/*
 * Runs each sample of an image through the virtual TransformValue and stores the result in a
 * chosen sample type. The parameterless Process settles the final type and the image to write to,
 * then hands both to the two-argument Process. That one turns the two run-time types into template
 * arguments and enters either the direct loop or, for uint8 input, the table loop. A derived class
 * can replace just the value mapping or the whole two-argument body.
 */
#include "imaging/IpConverting1to1Base.h"

#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/RawSample.h"
#include "imaging/SampleStore.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TypeEntry
{
    ClImage::EDataType type;
    const char* name;
};
// Both DeclareParameters and BindParameters walk this table, so the two interfaces offer the same
// names and values.
constexpr TypeEntry kOutTypes[] = {
    {ClImage::eUInt8, "unsigned char"}, {ClImage::eInt8, "signed char"},    {ClImage::eUInt16, "unsigned short"},
    {ClImage::eInt16, "signed short"},  {ClImage::eUInt32, "unsigned int"}, {ClImage::eInt32, "signed int"},
    {ClImage::eFloat32, "float"},       {ClImage::eDouble64, "double"},     {ClImage::eTypeDefault, "default"},
};

// Calls body(T{}) with the sample type of `type`; false for a type outside the eight.
template <typename F>
bool WithSampleType(ClImage::EDataType type, F&& body)
{
    // The argument is a zero value that only carries the type. The comma operator drops the body's
    // own result, so true means "type found" and says nothing of what the body did.
    switch (type) {
        case ClImage::eUInt8:
            return body(std::uint8_t{}), true;
        case ClImage::eInt8:
            return body(std::int8_t{}), true;
        case ClImage::eUInt16:
            return body(std::uint16_t{}), true;
        case ClImage::eInt16:
            return body(std::int16_t{}), true;
        case ClImage::eUInt32:
            return body(std::uint32_t{}), true;
        case ClImage::eInt32:
            return body(std::int32_t{}), true;
        case ClImage::eFloat32:
            return body(float{}), true;
        case ClImage::eDouble64:
            return body(double{}), true;
        default:
            return false;
    }
}

} // namespace

void ClIp1to1Base::DeclareParameters(ClParameterList& list)
{
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", ClParameterInterface::eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Output Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
    auto* type = list.DeclareTyped(&m_eOutImageType, "OutImageType", "In: OutImage Datatype",
                                   ClParameterInterface::eUsageInput, ClParameterInterface::eTypeInt8, 0);
    type->SetRange(0.0, 255.0);
    // The names go into one buffer, each ended by a NUL, with values in the same order. The extra
    // NUL after the loop closes the list with an empty name, since a single NUL only separates two
    // entries.
    std::string names;
    std::vector<std::int32_t> values;
    for (const auto& entry : kOutTypes) {
        names.append(entry.name).push_back('\0');
        values.push_back(entry.type);
    }
    names.push_back('\0');
    type->SetEntries(names.c_str(), values.data());
}

void ClIp1to1Base::SetDefaults()
{
    m_eOutImageType = ClImage::eTypeDefault;
}

void ClIp1to1Base::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
    auto* type = container.Add("OutImageType", std::make_unique<TpParameterEnumPointer<ClImage::EDataType>>());
    type->BindTo(&m_eOutImageType);
    for (const auto& entry : kOutTypes)
        type->AddEntry(entry.type, entry.name);
}

int ClIp1to1Base::Process()
{
    if (m_pInImage == nullptr || m_pInImage->Data() == nullptr || m_pOutImage == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    const ClImage::EDataType type =
        m_eOutImageType == ClImage::eTypeDefault ? m_pInImage->GetDataType() : m_eOutImageType;
    // With the type kept, a sample is as wide after as before, and the loops read sample i before
    // they write it, so the input may be overwritten as it is read. An output that is the input
    // keeps its shape and is not re-created, because its pixels are still needed.
    if (m_bProcessInPlace && type == m_pInImage->GetDataType()) {
        if (m_pOutImage != m_pInImage)
            m_pOutImage->CreateLike(*m_pInImage, type);
        return Process(m_pInImage, m_pOutImage);
    }
    // Here the input must survive until the body is done, so an output that is also the input is
    // built aside and swapped in afterwards. If the body throws, the swap is not reached and that
    // image keeps its old pixels.
    ClImage temporary;
    ClImage* target = m_pOutImage == m_pInImage ? &temporary : m_pOutImage;
    target->CreateLike(*m_pInImage, type);
    const int result = Process(m_pInImage, target);
    if (target != m_pOutImage)
        m_pOutImage->Swap(*target);
    return result;
}

// A class that leaves this as it is has every sample stored from 0.0.
double ClIp1to1Base::TransformValue(const ClImage*, const ClImage*, double)
{
    return 0.0;
}

// Calls TransformValue 256 times whatever the image size, where Convert calls it once a sample. An
// override must therefore depend on its arguments alone, not on how often or in what order it is
// called.
template <typename TOut>
void ClIp1to1Base::ConvertThroughTable(const ClImage* in, ClImage* out)
{
    std::vector<TOut> table;
    TranslateBadAlloc([&] {
        table.resize(256);
    });
    for (int v = 0; v < 256; ++v)
        table[static_cast<std::size_t>(v)] = zx::imaging::StoreSample<TOut>(TransformValue(in, out, v));
    const std::ptrdiff_t samples = static_cast<std::ptrdiff_t>(in->GetWidth()) * in->GetPlanes();
    for (std::int32_t y = 0; y < in->GetHeight(); ++y) {
        const unsigned char* src = in->Row(y);
        unsigned char* dst = out->Row(y);
        for (std::ptrdiff_t i = 0; i < samples; ++i)
            zx::imaging::StoreRaw<TOut>(dst, i, table[src[i]]);
    }
}

template <typename TIn, typename TOut>
void ClIp1to1Base::Convert(const ClImage* in, ClImage* out)
{
    const std::ptrdiff_t samples = static_cast<std::ptrdiff_t>(in->GetWidth()) * in->GetPlanes();
    for (std::int32_t y = 0; y < in->GetHeight(); ++y) {
        const unsigned char* src = in->Row(y);
        unsigned char* dst = out->Row(y);
        for (std::ptrdiff_t i = 0; i < samples; ++i) {
            // A double holds every value of the eight sample types exactly, so nothing is lost
            // before TransformValue sees it.
            const double value = static_cast<double>(zx::imaging::LoadRaw<TIn>(src, i));
            zx::imaging::StoreRaw<TOut>(dst, i, zx::imaging::StoreSample<TOut>(TransformValue(in, out, value)));
        }
    }
}

int ClIp1to1Base::Process(const ClImage* in, ClImage* out)
{
    const bool table = in->GetDataType() == ClImage::eUInt8 && m_bUseLookUpTable;
    bool known = false;
    // The output type is resolved outside, the input type inside. The inner outcome has to travel
    // through known, because the outer call reports only whether the output type was found.
    const bool outKnown = WithSampleType(out->GetDataType(), [&](auto outSample) {
        using TOut = decltype(outSample);
        if (table) {
            ConvertThroughTable<TOut>(in, out);
            known = true;
            return;
        }
        known = WithSampleType(in->GetDataType(), [&](auto inSample) { Convert<decltype(inSample), TOut>(in, out); });
    });
    return outKnown && known ? 0 : QRK_ERROR_INTERNAL;
}
