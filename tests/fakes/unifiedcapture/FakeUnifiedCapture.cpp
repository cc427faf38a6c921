/*
 * Drives the fake SDK's scenario from a test. The constructor opens the fake's library and binds
 * its control functions to pointers; the scenario setters then forward through those pointers and
 * turn a refusal into an exception, so a mistake in a test's setup stops at the faulty line. The
 * scenario lives inside the loaded library, not in this object, which itself keeps only the folder
 * and a device counter that must stay in step with the library's numbering.
 */
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"

#include <stdexcept>

#include "foundation/Bitmap.h"
#include "foundation/MemStream.h"

namespace {

// Turns a non-zero control code into std::invalid_argument; szWhat completes the message, as in
// "refused a device".
void Require(std::int32_t nCode, const char* szWhat)
{
    if (nCode != 0)
        throw std::invalid_argument(std::string("fake unified-capture SDK refused ") + szWhat);
}

// Both m_Shared and m_Library open this one path, so that they reach the same loaded instance and
// its state.
std::filesystem::path FakeFile(const std::filesystem::path& folder)
{
    return folder / "libzelmorixunifiedcapturesdk.so";
}

} // namespace

std::filesystem::path FakeUnifiedCaptureFolder()
{
    return ZX_FAKE_UNIFIED_CAPTURE_FOLDER;
}

std::filesystem::path FakeUnifiedCaptureVariantFolder(std::string_view variant)
{
    // The name is not checked here: a misspelt variant still gives a path.
    return std::filesystem::path(ZX_FAKE_UNIFIED_CAPTURE_VARIANTS) / variant;
}

std::vector<std::uint8_t> MakeBmpFile(std::int32_t nWidth, std::int32_t nHeight)
{
    ClBitmap bitmap;
    bitmap.Create(nWidth, nHeight, 8, 0);
    const std::uint32_t nStride = bitmap.GetStride();
    for (std::int32_t y = 0; y < nHeight; ++y) {
        // Rows are stepped by the stride, since it can exceed the width when rows are padded. The
        // mask wraps the ramp: x = 200, y = 20 gives 260, stored as 4.
        for (std::int32_t x = 0; x < nWidth; ++x)
            bitmap.GetPixels()[static_cast<std::size_t>(y) * nStride + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>((x + 3 * y) & 0xFF);
    }
    ClMemStream stream;
    bitmap.Store(stream);
    const std::uint8_t* pData = stream.GetBuffer();
    // Copied out because the buffer belongs to the local stream.
    return std::vector<std::uint8_t>(pData, pData + stream.GetSize());
}

ClFakeUnifiedCapture::ClFakeUnifiedCapture(const std::filesystem::path& folder)
    : m_Folder(folder), m_Shared(FakeFile(folder))
{
    m_Library.Open(FakeFile(folder).string().c_str());
    m_Library.BindEntryPoint("ZUCFakeResetScenario", m_pResetScenario);
    m_Library.BindEntryPoint("ZUCFakeAddPlugin", m_pAddPlugin);
    m_Library.BindEntryPoint("ZUCFakeAddDevice", m_pAddDevice);
    m_Library.BindEntryPoint("ZUCFakeSetFeature", m_pSetFeature);
    m_Library.BindEntryPoint("ZUCFakeAddSupportedFeature", m_pAddSupportedFeature);
    m_Library.BindEntryPoint("ZUCFakeAddEvent", m_pAddEvent);
    m_Library.BindEntryPoint("ZUCFakeAddRegistrationEvent", m_pAddRegistrationEvent);
    m_Library.BindEntryPoint("ZUCFakeAddReleaseEvent", m_pAddReleaseEvent);
    m_Library.BindEntryPoint("ZUCFakeAddImageItem", m_pAddImageItem);
    m_Library.BindEntryPoint("ZUCFakeAddErrorItem", m_pAddErrorItem);
    m_Library.BindEntryPoint("ZUCFakeAddNullItem", m_pAddNullItem);
    m_Library.BindEntryPoint("ZUCFakeHoldCapture", m_pHoldCapture);
    m_Library.BindEntryPoint("ZUCFakeHoldCall", m_pHoldCall);
    m_Library.BindEntryPoint("ZUCFakeLoadInCall", m_pLoadInCall);
    m_Library.BindEntryPoint("ZUCFakeGetFeature", m_pGetFeature);
    m_Library.BindEntryPoint("ZUCFakeWaitForQuietCaptures", m_pWaitForQuietCaptures);
    m_Library.BindEntryPoint("ZUCFakeGetCallbackThread", m_pGetCallbackThread);
    // Clears whatever an earlier user of the same loaded library left behind, so numbering starts
    // at 0 like m_nDevices.
    m_pResetScenario();
}

// The shared log and scripts are reset by m_Shared's own destructor.
ClFakeUnifiedCapture::~ClFakeUnifiedCapture()
{
    // Runs before the members are destroyed, while m_Library still keeps the function's code
    // loaded.
    m_pResetScenario();
}

void ClFakeUnifiedCapture::Reset()
{
    m_pResetScenario();
    m_Shared.Reset();
    // The library numbers devices from 0 again after its reset, so the counter must follow.
    m_nDevices = 0;
}

void ClFakeUnifiedCapture::AddPlugin(std::string_view name, std::array<std::uint32_t, 4> version,
                                     std::string_view description)
{
    // A string_view need not end in a zero, so temporary strings supply one; they live until the
    // call has returned.
    Require(m_pAddPlugin(std::string(name).c_str(), version[0], version[1], version[2], version[3],
                         std::string(description).c_str()),
            "a plug-in");
}

unsigned ClFakeUnifiedCapture::AddDevice(std::uint32_t nFilter, std::string_view name)
{
    Require(m_pAddDevice(nFilter, std::string(name).c_str()), "a device");
    // Counted here, as the control function returns only a code. A refused device throws above and
    // uses up no number; the first two accepted get 0 and 1.
    return m_nDevices++;
}

void ClFakeUnifiedCapture::SetFeature(unsigned nDevice, std::int32_t nFeature, std::span<const std::uint8_t> bytes)
{
    Require(m_pSetFeature(nDevice, nFeature, bytes.data(), bytes.size()), "a feature");
}

void ClFakeUnifiedCapture::SetFeatureText(unsigned nDevice, std::int32_t nFeature, std::string_view text)
{
    std::vector<std::uint8_t> vBytes(text.begin(), text.end());
    // "abcd" is stored as five bytes, and an empty text as a single zero.
    vBytes.push_back(0);
    SetFeature(nDevice, nFeature, vBytes);
}

void ClFakeUnifiedCapture::AddSupportedFeature(unsigned nDevice, std::int32_t nFeature)
{
    Require(m_pAddSupportedFeature(nDevice, nFeature), "a supported feature");
}

void ClFakeUnifiedCapture::AddEvent(unsigned nDevice, std::int32_t nEventId)
{
    Require(m_pAddEvent(nDevice, nEventId), "an event");
}

void ClFakeUnifiedCapture::AddRegistrationEvent(unsigned nDevice, std::int32_t nEventId)
{
    Require(m_pAddRegistrationEvent(nDevice, nEventId), "a registration event");
}

void ClFakeUnifiedCapture::AddReleaseEvent(unsigned nDevice, std::int32_t nEventId)
{
    Require(m_pAddReleaseEvent(nDevice, nEventId), "a release event");
}

void ClFakeUnifiedCapture::AddImageItem(unsigned nDevice, std::int32_t nImageType, std::span<const std::uint8_t> image)
{
    Require(m_pAddImageItem(nDevice, nImageType, image.data(), image.size()), "an image item");
}

void ClFakeUnifiedCapture::AddErrorItem(unsigned nDevice, std::int32_t nCode, std::string_view text)
{
    Require(m_pAddErrorItem(nDevice, nCode, std::string(text).c_str()), "an error item");
}

void ClFakeUnifiedCapture::AddNullItem(unsigned nDevice, std::int32_t nKind)
{
    Require(m_pAddNullItem(nDevice, nKind), "an item");
}

void ClFakeUnifiedCapture::HoldCapture(unsigned nDevice, const std::filesystem::path& file)
{
    // Only the path is passed on: the test itself creates the file before the capture and removes
    // it to let the events through.
    Require(m_pHoldCapture(nDevice, file.c_str()), "a held capture");
}

void ClFakeUnifiedCapture::HoldCall(const char* szEntry, const std::filesystem::path& file)
{
    Require(m_pHoldCall(szEntry, file.c_str()), "a held call");
}

void ClFakeUnifiedCapture::LoadInCall(const char* szEntry, const std::filesystem::path& library)
{
    Require(m_pLoadInCall(szEntry, library.c_str()), "a load in a call");
}

std::vector<std::uint8_t> ClFakeUnifiedCapture::Feature(unsigned nDevice, std::int32_t nFeature) const
{
    // A null buffer with no room just asks for the size, which the second call then uses as its
    // room.
    const std::uint64_t nSize = m_pGetFeature(nDevice, nFeature, nullptr, 0);
    // UINT64_MAX marks a feature with nothing stored; the caller sees the same empty vector as for
    // a stored value of zero bytes.
    if (nSize == UINT64_MAX)
        return {};
    std::vector<std::uint8_t> vBytes(nSize);
    m_pGetFeature(nDevice, nFeature, vBytes.data(), vBytes.size());
    return vBytes;
}

bool ClFakeUnifiedCapture::WaitForQuietCaptures(std::chrono::milliseconds bound) const
{
    // The bound travels as 32-bit milliseconds, so it must lie between 0 and UINT32_MAX.
    return m_pWaitForQuietCaptures(static_cast<std::uint32_t>(bound.count())) == 0;
}
