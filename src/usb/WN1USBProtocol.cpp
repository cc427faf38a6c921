/*
 * Speaks the scanner's report protocol: NewReport combines the chip ID with a command code,
 * Exchange sends the report and reads the answer into the same buffer, and the command takes its
 * result from there. ReadChipId has to run before the other commands, whose reports carry the
 * stored ID. Image data takes another path: it is fetched block by block as physical descriptors,
 * in two halves that ReadImage joins.
 */
#include "usb/WN1USBProtocol.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::int32_t kTimeoutMs = 5000;
constexpr std::size_t kCodeOffset = 8;
constexpr std::size_t kArgumentOffset = 9;
constexpr std::uint8_t kAcknowledged = 0xFF;
constexpr std::size_t kRowHalf = ClWN1USBProtocol::kImageWidth / 2;

} // namespace

ClWN1USBProtocol::ClWN1USBProtocol(ClHIDInterface* pInterface) : m_pInterface(pInterface)
{
    if (m_pInterface == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
}

ClWN1USBProtocol::Report ClWN1USBProtocol::NewReport(std::uint8_t nCode) const
{
    // Byte 0 stays 0; the chip ID starts at byte 1 and must end before the code at byte 8.
    // Arguments start at byte 9 and are 0 unless set.
    Report report{};
    std::copy(m_ChipId.begin(), m_ChipId.end(), report.begin() + 1);
    report[kCodeOffset] = nCode;
    return report;
}

void ClWN1USBProtocol::Send(const Report& report)
{
    m_pInterface->Write(report.data(), kReportSize, kTimeoutMs);
}

std::uint32_t ClWN1USBProtocol::Exchange(Report& report)
{
    // A reply that does not come leaves the report as sent; the command reads its result from that.
    Send(report);
    return m_pInterface->Read(report.data(), kReportSize, kTimeoutMs);
}

void ClWN1USBProtocol::ReadChipId()
{
    Report report{};
    // The ID is not known yet, so 0xFF stands in its place; without a reply these bytes become the
    // stored ID.
    std::fill(report.begin() + 1, report.end(), 0xFF);
    SDKLogDebug("Get ChipID");
    Exchange(report);
    std::copy_n(report.begin() + 1, kChipIdSize, m_ChipId.begin());
}

std::uint8_t ClWN1USBProtocol::ReadRegister(std::uint8_t nRegister)
{
    Report report = NewReport(kReadRegister);
    report[kArgumentOffset] = nRegister;
    Exchange(report);
    return report[kArgumentOffset + 1];
}

void ClWN1USBProtocol::ReadDeviceInfo(std::int32_t& n1, std::int32_t& n2, std::int32_t& n3, std::int32_t& n4)
{
    Report report = NewReport(kReadDeviceInfo);
    Exchange(report);
    n1 = report[kArgumentOffset];
    n2 = report[kArgumentOffset + 1];
    n3 = report[kArgumentOffset + 2];
    n4 = report[kArgumentOffset + 3];
}

void ClWN1USBProtocol::InitDevice()
{
    Report report = NewReport(kInitDevice);
    Exchange(report);
    // The byte was sent as 0, so a missing reply fails here too.
    if (report[kArgumentOffset] != kAcknowledged)
        throw ClExZelmorix(QRK_ERROR_WRITE_FAIL);
}

std::uint32_t ClWN1USBProtocol::ReleaseDevice()
{
    Report report = NewReport(kReleaseDevice);
    return Exchange(report);
}

void ClWN1USBProtocol::ReadInfoBlock(std::uint32_t nIndex, std::uint8_t* pBuffer, std::uint32_t n)
{
    if (nIndex >= std::size(kInfoBlockCodes) || n > kMaxInfoBytes)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    Report report = NewReport(kInfoBlockCodes[nIndex]);
    Exchange(report);
    std::copy_n(report.begin() + kArgumentOffset, n, pBuffer);
}

bool ClWN1USBProtocol::IsReady()
{
    Report report = NewReport(kIsReady);
    Exchange(report);
    return report[kArgumentOffset] == kAcknowledged;
}

void ClWN1USBProtocol::ReadHalf(std::uint8_t* pHalf, std::uint8_t* pBlock)
{
    for (std::size_t nDone = 0; nDone < kHalfBytes; nDone += kBlockBytes) {
        // The twelfth block may end after the bytes the image uses; a block shorter than those
        // would leave stale bytes in the image: no image then.
        const std::size_t nTaken = std::min(kBlockBytes, kHalfBytes - nDone);
        if (!m_pInterface->GetPhysicalDescriptor(pBlock, kBlockBytes, static_cast<std::uint32_t>(nTaken)))
            throw ClExZelmorix(QRK_ERROR_READ_FAIL);
        // Copying only nTaken bytes from the scratch block keeps the last block's surplus out of
        // whatever follows this half.
        std::memcpy(pHalf + nDone, pBlock, nTaken);
    }
}

void ClWN1USBProtocol::ReadImage(std::uint8_t* pBuffer)
{
    if (!IsReady())
        throw ClExZelmorix(QRK_ERROR_DEVICE_INTERNAL);
    Report report = NewReport(kReadImage);
    report[kArgumentOffset] = 0x01;
    // No report is read back here; the answer arrives through the descriptor reads below.
    Send(report);

    std::vector<std::uint8_t> halves(kImageBytes + kBlockBytes);
    std::uint8_t* const pFirst = halves.data();
    std::uint8_t* const pSecond = pFirst + kHalfBytes;
    std::uint8_t* const pBlock = pSecond + kHalfBytes;
    ReadHalf(pFirst, pBlock);
    ReadHalf(pSecond, pBlock);

    // The half received first is the right side of the image, the second the left. For row 1,
    // bytes 128 to 255 of the second half go to pBuffer + 256 and the same range of the first to
    // pBuffer + 384. Since pBuffer is written only now, a failed read leaves it untouched.
    for (std::size_t nRow = 0; nRow < static_cast<std::size_t>(kImageHeight); ++nRow) {
        std::uint8_t* const pRow = pBuffer + nRow * kImageWidth;
        std::memcpy(pRow, pSecond + nRow * kRowHalf, kRowHalf);
        std::memcpy(pRow + kRowHalf, pFirst + nRow * kRowHalf, kRowHalf);
    }
}
