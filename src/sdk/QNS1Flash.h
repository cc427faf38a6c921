#pragma once

// The 128 KiB calibration region of a QNS1 camera's flash as a byte stream. Every transfer is a
// device command through the camera SDK's ZCMExecute; the flash is addressed in 32-byte sectors.

#include <array>
#include <cstdint>
#include <memory>

#include "foundation/Stream.h"
#include "sdk/CameraSdkAbi.h"

class ClZelmorixCameraSDKWrapper;

namespace zelmorix::qns1 {

// A camera opened through the process-wide camera SDK wrapper. Nothing in the tool attaches one to a
// flash stream; a stream that has one sends its commands that way.
struct STCameraDevice
{
    ZCMHandle hDevice = nullptr;
};

class ClQNS1Flash : public ClStream
{
public:
    static constexpr std::uint32_t kBaseAddress = 0x08060000;
    static constexpr std::uint32_t kSize = 0x20000;
    static constexpr std::uint32_t kSectorSize = 32;
    static constexpr std::uint32_t kLastSector = kBaseAddress + kSize - kSectorSize;

    // Both are borrowed: the wrapper and the handle outlive the stream.
    ClQNS1Flash(ClZelmorixCameraSDKWrapper& wrapper, ZCMHandle hDevice);
    ~ClQNS1Flash() override;

    // Sends the commands through the process-wide wrapper with the device's own handle instead.
    void AttachDevice(std::shared_ptr<STCameraDevice> pDevice) { m_pDevice = std::move(pDevice); }

    std::uint64_t Tell() override { return m_nPosition; }
    std::uint64_t GetSize() override { return kSize; }
    // Clamps the target into the region and returns the new position (not 0 for success). An origin
    // other than 0, 1 or 2 throws ClException -101 "invalid stream origin".
    std::int32_t Seek(std::int32_t offset, std::int32_t origin) override;
    const char* GetName() const override { return "QNS1 Flash"; }
    bool IsReadable() const override { return true; }
    // Both return the bytes moved; a failed transfer restores the position and returns 0. A call the
    // library never returned from (ClExLibraryCallHung) leaves them.
    std::size_t WriteRaw(const void* data, std::size_t count) override;
    std::size_t ReadRaw(void* data, std::size_t count) override;

    // Selects the sector for the next transfer. Outside the region: ClExZelmorix -35; not on a
    // sector boundary: ClException -44 "Intermediate sector access is unsupported".
    void SetFlashAddress(std::uint32_t nAddress);
    // One device command, made on the library's thread on a copy of the data; a non-zero status
    // throws ClExZelmorix with it.
    void SendFlashCommand(std::uint8_t nRequest, std::uint8_t nOperation, std::uint32_t nDirection, void* pData,
                          std::uint64_t nLength);

private:
    void ReadSector(void* pData);
    void WriteSector(const void* pData);
    std::uint32_t SectorAddress() const;
    std::size_t ReadSectors(std::uint8_t* pOut, std::size_t count);
    std::size_t WriteSectors(const std::uint8_t* pIn, std::size_t count);

    std::shared_ptr<STCameraDevice> m_pDevice;
    ClZelmorixCameraSDKWrapper& m_Wrapper;
    ZCMHandle m_hDevice;
    std::array<std::uint8_t, kSectorSize> m_aSector{};
    std::uint32_t m_nPosition = 0;
};

} // namespace zelmorix::qns1
