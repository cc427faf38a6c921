/*
 * Gives a flash region a stream's read, write and seek by turning byte ranges into 32-byte sector
 * transfers. ReadRaw and WriteRaw guard the range and the position, ReadSectors and WriteSectors
 * split the bytes, and SendFlashCommand carries each address and data command to the SDK. The
 * device holds the selected address, so SetFlashAddress has to come before ReadSector or
 * WriteSector. m_nPosition and the one-sector buffer m_aSector are shared by reads and writes
 * without a lock.
 */
#include "sdk/QNS1Flash.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/Exception.h"
#include "sdk/CameraSDKWrapper.h"

namespace zelmorix::qns1 {

namespace {

// The table's "object is in a state that does not allow this operation".
constexpr std::int32_t kInvalidState = -50;

} // namespace

ClQNS1Flash::ClQNS1Flash(ClZelmorixCameraSDKWrapper& wrapper, ZCMHandle hDevice)
    : m_Wrapper(wrapper), m_hDevice(hDevice)
{}

ClQNS1Flash::~ClQNS1Flash()
{
    m_pDevice.reset();
}

std::int32_t ClQNS1Flash::Seek(std::int32_t offset, std::int32_t origin)
{
    std::int64_t nBase = 0;
    switch (origin) {
        case 0:
            break;
        case 1:
            nBase = m_nPosition;
            break;
        case 2:
            nBase = kSize;
            break;
        default:
            throw ClException("invalid stream origin", QRK_ERROR_INTERNAL, true);
    }
    // The sum is taken in 64 bits, so a 32-bit offset cannot overflow it before the clamp. From
    // position 16, origin 1 with offset -32 gives -16 and lands on 0; origin 2 with offset 32
    // stays at kSize, where reads and writes return 0.
    m_nPosition = static_cast<std::uint32_t>(std::clamp<std::int64_t>(nBase + offset, 0, kSize));
    return static_cast<std::int32_t>(m_nPosition);
}

void ClQNS1Flash::SendFlashCommand(std::uint8_t nRequest, std::uint8_t nOperation, std::uint32_t nDirection,
                                   void* pData, std::uint64_t nLength)
{
    ClZelmorixCameraSDKWrapper* pSdk = &m_Wrapper;
    ZCMHandle hDevice = m_hDevice;
    if (m_pDevice) {
        if (m_pDevice->hDevice == nullptr)
            throw ClExZelmorix(kInvalidState);
        pSdk = &GetGlobalCameraSDKWrapper();
        hDevice = m_pDevice->hDevice;
    }
    // The command and its data belong to the call: one given up on may still reach them after the
    // stream and the caller's buffer are gone.
    const bool bData = pData != nullptr;
    std::vector<std::uint8_t> vData;
    if (bData)
        vData.assign(static_cast<const std::uint8_t*>(pData), static_cast<const std::uint8_t*>(pData) + nLength);
    // The lambda owns the vector, and payload and command are its locals, so the pointers the SDK
    // gets stay valid while the call runs. The vector travels back together with the status.
    auto [nStatus, vLeft] = pSdk->Call(
        "ZCMExecute", pSdk->ZCMExecute,
        [hDevice, nRequest, nOperation, nDirection, nLength, bData,
         vData = std::move(vData)](const TMakersEntry<ZCMExecuteFn>& pfn) mutable {
            STZCMFlashPayload payload{nRequest, nOperation, bData ? vData.data() : nullptr, nLength, nDirection};
            STZCMCommand command{ZCM_COMMAND_FLASH, sizeof(payload), 0, &payload};
            const std::int32_t nAnswer =
                pfn(hDevice, ZCM_EXECUTE_DEVICE_COMMAND, &command, sizeof(command), nullptr, 0);
            return std::pair{nAnswer, std::move(vData)};
        });
    // A write's data is the caller's constant bytes: only a read comes back.
    if (bData && nDirection == ZCM_DIRECTION_FROM_DEVICE)
        std::copy(vLeft.begin(), vLeft.end(), static_cast<std::uint8_t*>(pData));
    if (nStatus != ZCM_OK)
        throw ClExZelmorix(nStatus);
}

void ClQNS1Flash::SetFlashAddress(std::uint32_t nAddress)
{
    // Accepted sector starts run from 0x08060000 to 0x0807FFE0. 0x0807FFF0 fails here as out of
    // range, while 0x08060010 passes and fails the alignment test below, being 16 bytes into a
    // sector.
    if (nAddress < kBaseAddress || nAddress > kLastSector)
        throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE);
    if (nAddress % kSectorSize != 0)
        throw ClException("Intermediate sector access is unsupported", QRK_ERROR_INVALID_PARAMETER, true);
    SendFlashCommand(ZCM_FLASH_REQUEST, ZCM_FLASH_SET_ADDRESS, ZCM_DIRECTION_TO_DEVICE, &nAddress, sizeof(nAddress));
}

void ClQNS1Flash::ReadSector(void* pData)
{
    SendFlashCommand(ZCM_FLASH_REQUEST, ZCM_FLASH_TRANSFER, ZCM_DIRECTION_FROM_DEVICE, pData, kSectorSize);
}

void ClQNS1Flash::WriteSector(const void* pData)
{
    // The command record has one data address for both directions; a write only reads through it.
    SendFlashCommand(ZCM_FLASH_REQUEST, ZCM_FLASH_TRANSFER, ZCM_DIRECTION_TO_DEVICE, const_cast<void*>(pData),
                     kSectorSize);
}

std::uint32_t ClQNS1Flash::SectorAddress() const
{
    // Rounds the position down to its sector: position 100 gives 0x08060000 + 96. At kSize the
    // result would lie past kLastSector, so callers test the position first.
    return kBaseAddress + m_nPosition - m_nPosition % kSectorSize;
}

std::size_t ClQNS1Flash::ReadRaw(void* data, std::size_t count)
{
    if (m_nPosition >= kSize || count == 0)
        return 0;
    const std::uint32_t nStart = m_nPosition;
    try {
        return ReadSectors(static_cast<std::uint8_t*>(data), count);
    } catch (const ClExLibraryCallHung&) {
        // No short read: the library takes no further call, and its device fails.
        throw;
    } catch (const ClException&) {
        m_nPosition = nStart;
        return 0;
    }
}

// Position 40 with count 100 takes 24 bytes from the sector at 32 through m_aSector, then the
// sectors at 64 and 96 straight into pOut, then 12 bytes of the sector at 128, again through the
// buffer.
std::size_t ClQNS1Flash::ReadSectors(std::uint8_t* pOut, std::size_t count)
{
    std::size_t nDone = 0;
    const std::uint32_t nOffset = m_nPosition % kSectorSize;
    if (nOffset != 0) {
        SetFlashAddress(SectorAddress());
        ReadSector(m_aSector.data());
        nDone = std::min<std::size_t>(count, kSectorSize - nOffset);
        std::memcpy(pOut, m_aSector.data() + nOffset, nDone);
        m_nPosition += static_cast<std::uint32_t>(nDone);
    }
    // The position is on a sector start whenever this loop body runs, because the step above
    // either reached the boundary or used up count. Reaching kSize ends the read early with a
    // short count.
    while (nDone < count && m_nPosition < kSize) {
        SetFlashAddress(SectorAddress());
        std::size_t nCopied = count - nDone;
        if (nCopied >= kSectorSize) {
            ReadSector(pOut + nDone);
            nCopied = kSectorSize;
        } else {
            ReadSector(m_aSector.data());
            std::memcpy(pOut + nDone, m_aSector.data(), nCopied);
        }
        m_nPosition += static_cast<std::uint32_t>(nCopied);
        nDone += nCopied;
    }
    return nDone;
}

std::size_t ClQNS1Flash::WriteRaw(const void* data, std::size_t count)
{
    if (m_nPosition >= kSize || count == 0)
        return 0;
    const std::uint32_t nStart = m_nPosition;
    try {
        return WriteSectors(static_cast<const std::uint8_t*>(data), count);
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException&) {
        // Sectors sent before the failure stay written; just the stream position goes back.
        m_nPosition = nStart;
        return 0;
    }
}

std::size_t ClQNS1Flash::WriteSectors(const std::uint8_t* pIn, std::size_t count)
{
    std::size_t nDone = 0;
    while (nDone < count && m_nPosition < kSize) {
        const std::uint32_t nOffset = m_nPosition % kSectorSize;
        // The part is a whole sector when the position is aligned and at least 32 bytes remain.
        // Position 40 with 30 bytes gives 24 bytes at offset 8, then 6 bytes at offset 0 of the
        // next sector; both go through the read and merge below.
        const std::size_t nPart = std::min<std::size_t>(count - nDone, kSectorSize - nOffset);
        const std::uint32_t nAddress = SectorAddress();
        if (nPart == kSectorSize) {
            SetFlashAddress(nAddress);
            WriteSector(pIn + nDone);
        } else {
            // A partial sector keeps the bytes around the new ones.
            SetFlashAddress(nAddress);
            ReadSector(m_aSector.data());
            std::memcpy(m_aSector.data() + nOffset, pIn + nDone, nPart);
            // The read has used the selected address, so the sector is selected again for the
            // write.
            SetFlashAddress(nAddress);
            WriteSector(m_aSector.data());
        }
        m_nPosition += static_cast<std::uint32_t>(nPart);
        nDone += nPart;
    }
    return nDone;
}

} // namespace zelmorix::qns1
