#pragma once

// Test-side control of the fake camera SDK (FakeCameraSdk.cpp): the QNS1 unit behind it. Loads the
// fake by its full path, so a wrapper opening the same file shares the unit; resets it at both ends.
//
//   SetCameras(type, n)          ZCMEnumerateDevices lists n cameras of the type (-702 with the
//   SetCameras(type, n, later)   count for a missing or small buffer); `later` is the count of every
//                                answer after the first (a unit that loses a camera meanwhile)
//   SetFlash(type, index, bytes) the camera's 131072-byte flash begins with bytes; the rest, and the
//                                flash of every camera without one, is 0xFF
//   FailExecuteAt(n, status)     the n-th ZCMExecute since the reset answers status
//   OpenHandles()                device handles created and not yet destroyed
//   Hold(entry, n)               the n-th call of the entry point from now (1: the next) logs
//                                "<entry> held" and waits at its top until Release (20 s at most), as
//                                a call into a hung device does; HoldEntered and WaitHoldEntered say
//                                whether it got there. Release lets it go and waits until it has left
//                                the fake; the reset at either end of the control's life does so too,
//                                so no thread stays inside the fake past a test
// ZCMExecute checks the command layout, the sector alignment and the range (-44 otherwise) and logs
// "ZCMExecute address 0x08060000", "ZCMExecute read 0x08060000", "ZCMExecute write ...". Handles log
// "ZCMCreateDeviceHandle 400/0" and "ZCMDestroyHandle 400/0" (type/index); enumerations log
// "ZCMEnumerateDevices type=400 room=null" or "room=<n>". Scripted answers (ScriptAnswer) make
// ZCMInitialize, ZCMUninitialize, ZCMEnumerateDevices or ZCMCreateDeviceHandle fail. Every call but
// ZCMInitialize answers -2 while the SDK is not initialised (after a reset, before ZCMInitialize,
// after ZCMUninitialize); ZCMExecute refuses an output buffer or size (-44).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/control/FakeLibrary.h"

extern "C" {
typedef void ZXCameraFakeResetFn();
typedef void ZXCameraFakeSetCamerasFn(std::uint32_t nType, std::uint64_t nFirst, std::uint64_t nLater);
typedef void ZXCameraFakeSetFlashFn(std::uint32_t nType, std::uint64_t nIndex, const std::uint8_t* pData,
                                    std::uint64_t nSize);
typedef void ZXCameraFakeFailExecuteAtFn(std::uint64_t nCall, std::int32_t nStatus);
typedef std::uint64_t ZXCameraFakeOpenHandlesFn();
typedef void ZXCameraFakeHoldFn(const char* szEntry, std::uint64_t nCall);
typedef bool ZXCameraFakeWaitHoldEnteredFn(std::uint32_t nWaitMs);
typedef bool ZXCameraFakeReleaseFn(std::uint32_t nWaitMs);
}

class ClFakeCameraSdk : public ClFakeLibrary
{
public:
    explicit ClFakeCameraSdk(const std::filesystem::path& file) : ClFakeLibrary(file)
    {
        m_Library.Open(file.string().c_str());
        m_Library.BindEntryPoint("ZXCameraFakeReset", m_pReset);
        m_Library.BindEntryPoint("ZXCameraFakeSetCameras", m_pSetCameras);
        m_Library.BindEntryPoint("ZXCameraFakeSetFlash", m_pSetFlash);
        m_Library.BindEntryPoint("ZXCameraFakeFailExecuteAt", m_pFailExecuteAt);
        m_Library.BindEntryPoint("ZXCameraFakeOpenHandles", m_pOpenHandles);
        m_Library.BindEntryPoint("ZXCameraFakeHold", m_pHold);
        m_Library.BindEntryPoint("ZXCameraFakeWaitHoldEntered", m_pWaitHoldEntered);
        m_Library.BindEntryPoint("ZXCameraFakeRelease", m_pRelease);
        m_pReset();
    }
    ~ClFakeCameraSdk() { m_pReset(); }

    ClFakeCameraSdk(const ClFakeCameraSdk&) = delete;
    ClFakeCameraSdk& operator=(const ClFakeCameraSdk&) = delete;

    // Back to a unit without cameras (Reset empties only the log and the scripts).
    void ResetUnit() { m_pReset(); }
    void SetCameras(std::uint32_t nType, std::uint64_t nCount) { m_pSetCameras(nType, nCount, nCount); }
    void SetCameras(std::uint32_t nType, std::uint64_t nFirst, std::uint64_t nLater)
    {
        m_pSetCameras(nType, nFirst, nLater);
    }
    void SetFlash(std::uint32_t nType, std::uint64_t nIndex, const std::vector<std::uint8_t>& vBytes)
    {
        m_pSetFlash(nType, nIndex, vBytes.data(), vBytes.size());
    }
    void FailExecuteAt(std::uint64_t nCall, std::int32_t nStatus) { m_pFailExecuteAt(nCall, nStatus); }
    std::uint64_t OpenHandles() const { return m_pOpenHandles(); }
    void Hold(const std::string& strEntry, std::uint64_t nCall = 1) { m_pHold(strEntry.c_str(), nCall); }
    bool HoldEntered() const { return m_pWaitHoldEntered(0); }
    // Waits for the held call to get there, kWaitMs at most.
    bool WaitHoldEntered() const { return m_pWaitHoldEntered(kWaitMs); }
    // False when the held call has not left the fake within kWaitMs.
    bool Release() { return m_pRelease(kWaitMs); }

private:
    // Above the fake's own 20 s hold, so that a hold that ends by itself is waited out.
    static constexpr std::uint32_t kWaitMs = 30000;

    ClDynamicLibraryLoader m_Library;
    ZXCameraFakeResetFn* m_pReset = nullptr;
    ZXCameraFakeSetCamerasFn* m_pSetCameras = nullptr;
    ZXCameraFakeSetFlashFn* m_pSetFlash = nullptr;
    ZXCameraFakeFailExecuteAtFn* m_pFailExecuteAt = nullptr;
    ZXCameraFakeOpenHandlesFn* m_pOpenHandles = nullptr;
    ZXCameraFakeHoldFn* m_pHold = nullptr;
    ZXCameraFakeWaitHoldEnteredFn* m_pWaitHoldEntered = nullptr;
    ZXCameraFakeReleaseFn* m_pRelease = nullptr;
};
