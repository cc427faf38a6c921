/*
 * Drives a fingerprint scanner over WinUSB: opening it, reading its data, setting its LEDs and
 * capturing frames into bitmaps the caller owns. Open must succeed first; it prepares the pipes,
 * creates the protocol object and caches the device info and image size that the other methods
 * rely on. Both capture methods have AttachTarget check the caller's block, then Capture fetches
 * the frame through Retried and copies it row by row if the bitmap's rows are padded. The last LED
 * mode set at full brightness is remembered and sent again after each capture.
 */
#include "usb/KM1Scanner.h"

#include "foundation/Bitmap.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"

#include "foundation/SourceLocation.h"
#include <chrono>
#include <cstring>

namespace {

// Counts the first try too, so a command that keeps failing is run four times with three waits of
// 30 ms between.
constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kRetryWait(30);
constexpr std::uint32_t kDrainTimeoutMs = 50;
constexpr int kDrainBlockLimit = 4096;
constexpr std::uint16_t kForcedHeight = 960;
// Pels per metre times 0.0254 gives dpi: about 581 by 819 for the third revision, whose pixels are
// not square, and 500 for the others.
constexpr std::int32_t kThirdRevisionXPels = 22875, kThirdRevisionYPels = 32250, kPelsPerMeter500Dpi = 19685;
constexpr std::uint8_t kWindowModeDose = 0x81, kWindowModeDark = 0x00;

} // namespace

// The bitmap is attached to the caller's memory, so that block must stay valid for as long as the
// target is in use.
struct ClKM1Scanner::STBitmapTarget
{
    ClBitmap bitmap;
    int kind = 0;
};

ClKM1Scanner::ClKM1Scanner(const Platform& platform)
    : m_pClock(platform.m_pClock ? platform.m_pClock : CreateSystemClock()),
      m_pUSB(std::make_unique<ClWinUSBInterface>(InterfaceClass(), platform))
{}

// Exceptions from the LED command are swallowed because one leaving a destructor would end the
// program.
ClKM1Scanner::~ClKM1Scanner()
{
    if (m_pProtocol && m_DeviceInfo.bytes[STKM1DeviceInfo::kHasLeds] != 0) {
        try {
            m_pProtocol->SetLEDs(0, 0);
        } catch (...) {
            // The device may be gone already; switching off is a courtesy.
        }
    }
    // The protocol's transport holds a raw pointer to the USB interface, so it has to go first.
    m_pProtocol.reset();
    m_pUSB.reset();
}

// Also serves as the "is it open" check: methods that need only cached values call it and drop the
// result, just for the exception.
ClKM1USBProtocol& ClKM1Scanner::Protocol() const
{
    if (!m_pProtocol)
        throw ClException("The scanner is not open", QRK_ERROR_NOT_INITIALIZED, true);
    return *m_pProtocol;
}

// Discards input left over from an earlier session, which would otherwise be taken for the reply
// to the first command. The first read that throws, normally the 50 ms timeout, counts as an empty
// pipe.
void ClKM1Scanner::DrainInPipe(ClWinUSBInterface& usb)
{
    usb.ResetPipe(kInPipe);
    usb.SetTimeout(kInPipe, kDrainTimeoutMs);
    std::vector<std::uint8_t> block(kChunkSize);
    // A device that never stops sending must not hold the open for ever.
    for (int i = 0; i < kDrainBlockLimit; ++i) {
        try {
            usb.Read(kInPipe, block.data(), kChunkSize);
        } catch (const ClException&) {
            break;
        }
    }
}

void ClKM1Scanner::OpenPipes(ClWinUSBInterface& usb, const STUSBDeviceEntry& entry, std::uint32_t timeoutMs)
{
    usb.Open(entry);
    DrainInPipe(usb);
    usb.ResetPipe(kInPipe);
    usb.ResetPipe(kOutPipe);
    // Has to follow the drain, which leaves its own 50 ms timeout on the in pipe.
    usb.SetTimeout(kInPipe, timeoutMs);
    usb.SetTimeout(kOutPipe, timeoutMs);
}

std::shared_ptr<ClKM1USBInterface> ClKM1Scanner::NewTransport(ClWinUSBInterface& usb)
{
    return std::make_shared<ClKM1USBInterface>(&usb, kInPipe, kOutPipe, kChunkSize);
}

void ClKM1Scanner::Open(const STUSBDeviceEntry& entry, std::uint32_t timeoutMs)
{
    const auto here = SourceLocation::current();
    SDKLogDebug("%s:%d - %s VID=0x%04X, PID=0x%04X, SN=%s, Prod=%s, Man=%s", here.file_name(),
                static_cast<int>(here.line()), "Open", entry.m_usVendorId, entry.m_usProductId,
                entry.m_strSerialNumber.c_str(), entry.m_strProduct.c_str(), entry.m_strManufacturer.c_str());
    // Cleared before anything can throw, so a failed reopen does not keep the previous scanner's
    // answer.
    m_bControlDetected = false;
    m_Entry = entry;
    OpenPipes(*m_pUSB, entry, timeoutMs);
    m_pProtocol = std::make_unique<ClKM1USBProtocol>(NewTransport(*m_pUSB));
    m_pProtocol->ReadDeviceInfo(m_DeviceInfo);

    const std::uint8_t model = m_DeviceInfo.ModelCode();
    if (model != kModelRevision3 && model != kModelRevision2 && model != kModelRevision1) {
        SDKLogError("Unsupported Scanner Revision");
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    }
    if (m_DeviceInfo.bytes[STKM1DeviceInfo::kRequiredFlag] == 0)
        throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);

    m_nEepromSize = m_DeviceInfo.bytes[STKM1DeviceInfo::kEepromKiB] * 1024u;
    ClKM1USBProtocol::GetImageSides(m_DeviceInfo, m_nWidth, m_nHeight);
    // The first two revisions use 960 rows whatever height the device info gives; the buffer size
    // below and the check in AttachTarget both follow from this.
    if (model == kModelRevision2 || model == kModelRevision1)
        m_nHeight = kForcedHeight;
    // Widened before multiplying: 65535 x 65535 is 4,294,836,225, which would overflow a signed
    // 32-bit product.
    m_nImageSize = std::int64_t{m_nWidth} * m_nHeight; // 16-bit sides: fits 32 bits unsigned

    if (model == kModelRevision3 && m_DeviceInfo.HasControlBytes()) {
        // The write opcode sits in byte 0 and the seven bytes read land behind it, so the same
        // buffer is a finished command that writes back exactly what was read. A first byte of
        // 0xFF means no control bytes were found, and nothing is written.
        std::uint8_t command[8] = {ClKM1USBProtocol::kWriteControlBytes};
        m_pProtocol->ReadReply(ClKM1USBProtocol::kReadControlBytes, command + 1, 7);
        m_bControlDetected = command[1] != 0xFF;
        // A scanner with a second memory keeps its control bytes itself.
        if (m_bControlDetected && m_DeviceInfo.bytes[STKM1DeviceInfo::kSecondMemoryKiB] == 0)
            m_pProtocol->SendRaw(command, sizeof command);
    }
}

void ClKM1Scanner::GetVersion(int selector, KM1Version& version) const
{
    Protocol();
    version = ClKM1USBProtocol::GetVersion(m_DeviceInfo, selector);
}

void ClKM1Scanner::GetImageSize(std::int32_t& width, std::int32_t& height) const
{
    Protocol();
    width = m_nWidth;
    height = m_nHeight;
}

void ClKM1Scanner::GetSerialNumber(std::string& serial)
{
    serial = Protocol().ReadSerialNumber();
}

int ClKM1Scanner::GetFlipFlag() const
{
    Protocol();
    // Bit 1 of the flags byte: 0x02 gives 1, 0x05 gives 0.
    return (m_DeviceInfo.bytes[STKM1DeviceInfo::kFlags] >> 1) & 1;
}

void ClKM1Scanner::ReadControlBytes(std::vector<std::uint8_t>& bytes)
{
    ClKM1USBProtocol& protocol = Protocol();
    if (!m_DeviceInfo.HasControlBytes())
        throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
    // Comes after the feature check, so an unsupported scanner leaves the caller's vector
    // untouched.
    bytes.assign(7, 0xFF);
    protocol.ReadReply(ClKM1USBProtocol::kReadControlBytes, bytes.data(), 7);
}

// Runs the whole command again after a ClException, so a command must be repeatable from its
// start; other exception types pass straight through. The last failure is thrown as a plain
// ClException, so callers should not expect a derived type.
template <class Command>
void ClKM1Scanner::Retried(Command command)
{
    for (int attempt = 1;; ++attempt) {
        try {
            command();
            return;
        } catch (const ClException& e) {
            if (attempt == kAttempts)
                throw ClException(e);
        }
        m_pClock->Sleep(kRetryWait);
    }
}

void ClKM1Scanner::SetStatusLED(int mode, std::uint8_t brightness)
{
    ClKM1USBProtocol& protocol = Protocol();
    if (m_DeviceInfo.bytes[STKM1DeviceInfo::kHasLeds] == 0)
        throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
    // Brightness 0 means full brightness, not off; a mode outside 1 to 3 switches both LEDs off.
    if (brightness == 0)
        brightness = 255;
    std::uint8_t a = 0, b = 0;
    switch (mode) {
        case 1:
            a = brightness;
            break;
        case 2:
            b = brightness;
            break;
        case 3:
            a = b = brightness;
            break;
        default:
            break;
    }
    Retried([&] { protocol.SetLEDs(a, b); });
    // Set only once the command has succeeded. Mode 2 with brightness 0 or 255 is remembered as 2,
    // while mode 2 with brightness 100 stores 0, so Capture will not send it again.
    m_nLEDMode = brightness == 255 && mode >= 1 && mode <= 3 ? mode : 0;
}

// The caller must have filled in the bitmap header beforehand, since its width and height are
// compared with the scanner's. A negative, top-down height is refused by the same comparison.
ClKM1Scanner::STBitmapTarget ClKM1Scanner::AttachTarget(void* memory, std::size_t size, int kind,
                                                        std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter) const
{
    Protocol();
    if (memory == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    STBitmapTarget target;
    target.kind = kind;
    // The block's size bounds every write into it; size 0 would mean "unknown" to the bitmap.
    if (size == 0)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    try {
        target.bitmap.AttachMemory(memory, size);
    } catch (const ClException& e) {
        if (e.GetErrorCode() == QRK_ERROR_TEMPLATE_SIZE)
            throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
        throw;
    }
    BITMAPINFOHEADER* header = target.bitmap.GetHeader();
    if (header->biWidth != m_nWidth || header->biHeight != m_nHeight)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    if (kind != 0 && kind != 1)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    // Written after all the checks, so a refused block does not get these values; they stay in the
    // header if the capture itself fails later.
    header->biXPelsPerMeter = xPelsPerMeter;
    header->biYPelsPerMeter = yPelsPerMeter;
    return target;
}

template <class Request>
void ClKM1Scanner::Capture(const STBitmapTarget& target, Request request)
{
    const std::uint32_t stride = target.bitmap.GetStride();
    const auto width = static_cast<std::uint32_t>(m_nWidth);
    const auto size = static_cast<std::uint32_t>(m_nImageSize);
    unsigned char* pixels = target.bitmap.GetPixels();
    // Frames have one byte per pixel and no row padding. With equal strides the data goes straight
    // into the caller's pixels, and a failed attempt may leave part of a frame there. Otherwise,
    // say width 750 and stride 752, row 1 is copied from offset 750 to offset 752, and the pixels
    // change only after a successful read.
    if (stride == width) {
        Retried([&] { request(pixels, size); });
    } else {
        std::vector<std::uint8_t> frame(size);
        Retried([&] { request(frame.data(), size); });
        for (std::int32_t row = 0; row < m_nHeight; ++row)
            std::memcpy(pixels + static_cast<std::size_t>(row) * stride,
                        frame.data() + static_cast<std::size_t>(row) * width, width);
    }
    // Brightness 0 becomes 255 again, so the remembered mode survives this call. If it still fails
    // after its retries, the capture throws although the pixels are already in place.
    if (m_nLEDMode != 0)
        SetStatusLED(m_nLEDMode, 0);
}

void ClKM1Scanner::CaptureImage(void* memory, std::size_t size, std::uint8_t dose, int kind)
{
    const std::int32_t x = IsRevision3() ? kThirdRevisionXPels : kPelsPerMeter500Dpi;
    const std::int32_t y = IsRevision3() ? kThirdRevisionYPels : kPelsPerMeter500Dpi;
    const STBitmapTarget target = AttachTarget(memory, size, kind, x, y);
    // AttachTarget has let only kinds 0 and 1 through, so the else branch is kind 1, which ignores
    // dose.
    Capture(target, [&](std::uint8_t* buffer, std::uint32_t bytes) {
        if (kind == 0)
            m_pProtocol->RequestImage(buffer, bytes, dose);
        else
            m_pProtocol->RequestImageDose0(buffer, bytes);
    });
}

void ClKM1Scanner::CaptureImageOfSpecificSize(void* memory, std::size_t size, std::uint8_t dose, int kind)
{
    // Called first so that a closed scanner reports "not open" rather than an unsupported feature.
    Protocol();
    if (!IsRevision3())
        throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
    const STBitmapTarget target = AttachTarget(memory, size, kind, kThirdRevisionXPels, kThirdRevisionYPels);
    const std::uint8_t mode = kind == 0 ? kWindowModeDose : kWindowModeDark;
    Capture(target, [&](std::uint8_t* buffer, std::uint32_t bytes) {
        // The window is the full image size. Both sides came from 16-bit values or the fixed
        // height, so the casts lose nothing. Unlike CaptureImage, dose is passed for both kinds.
        m_pProtocol->RequestWindowImage(buffer, bytes, mode, dose, static_cast<std::uint16_t>(m_nWidth),
                                        static_cast<std::uint16_t>(m_nHeight), 0, 0);
    });
}
