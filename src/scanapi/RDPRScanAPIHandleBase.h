#pragma once

// The scanner handle of the scan-API layer: one object stands for one scanner of one family and
// offers opening, versions, serial number, LEDs, image capture and device memory. Operations this
// system never calls are not declared. Every failure is a ClException with a negative code; no
// operation answers false.

#include <cstddef>
#include <cstdint>
#include <string>

// What Open tells about the scanner it opened.
struct STScannerDescription
{
    std::string strModelName;
    std::string strDeviceName; // the serial name, e.g. "KM1 01234567"
};

class ClRDPRScanAPIHandleBase
{
public:
    // USB product ids of the families a device can be accepted as.
    static constexpr std::int32_t kProductIdKM1 = 19;
    static constexpr std::int32_t kProductIdKM2 = 18;
    static constexpr std::int32_t kProductIdKM10 = 38;

    ClRDPRScanAPIHandleBase() = default;
    virtual ~ClRDPRScanAPIHandleBase() = default;

    ClRDPRScanAPIHandleBase(const ClRDPRScanAPIHandleBase&) = delete;
    ClRDPRScanAPIHandleBase& operator=(const ClRDPRScanAPIHandleBase&) = delete;

    virtual bool Open(std::int32_t nDeviceIndex, STScannerDescription* pDescription) = 0;
    virtual bool Close() = 0;
    // The three text operations take the buffer's capacity in *pnLength and report the text's
    // length there; the text is copied with its terminating zero.
    virtual bool GetVersionString(char* szBuffer, std::uint32_t* pnLength) = 0;
    virtual void GetInterfaceNumber(std::int32_t* pnInterface) = 0;
    virtual void StartBeep(std::uint32_t nPeriodMs, std::uint32_t nCount) = 0;
    virtual bool SetStatusLED(std::uint32_t nState) = 0;
    virtual bool SetScanMode(std::int32_t nMode) = 0;
    virtual void GetImageSize(std::int32_t* pnWidth, std::int32_t* pnHeight) = 0;
    // pBitmap: an in-memory 8-bit BMP block that receives the image.
    virtual bool CaptureImage(void* pBitmap, std::uint8_t nDose, std::int8_t nKind) = 0;
    virtual bool GetSerialNumber(char* szBuffer, std::uint32_t* pnLength) = 0;
    // The base knows of no device memory: true, nothing written.
    virtual bool GetExtMemorySize(std::uint16_t* pnSize);
    virtual bool ReadExtMemory(std::uint16_t nOffset, std::uint16_t nLength, std::uint8_t* pBuffer) = 0;
    virtual bool WriteExtMemory(std::uint16_t nOffset, std::uint16_t nLength, std::uint8_t* pBuffer) = 0;
    // The base has none: ClException "No API version available." (-103).
    virtual void GetApiVersion(char* szBuffer, std::size_t* pnLength);
    // ClException "... not supported" (-106) in the base.
    virtual void SetPowerSafeMode();
    virtual void GetPowerSafeMode();

    std::int32_t GetProductId() const { return m_nProductId; }

protected:
    // Written by the family's device check.
    std::int32_t m_nProductId = 0;
    std::int32_t m_nInterfaceNumber = 0;
};
