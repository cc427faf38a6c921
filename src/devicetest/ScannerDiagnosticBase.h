#pragma once

// The common shape of a device test: initialise the SDK or device access, enumerate the devices,
// and for each one open it, read its versions, check it, capture one image, save it into the run
// folder and close it, keeping one status for the whole test.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devicetest/DiagLogger.h"
#include "devicetest/DiagnosticRunner.h"
#include "devicetest/FoundDevices.h"
#include "devicetest/LibraryNotLoaded.h"
#include "devicetest/LibraryThread.h"
#include "devicetest/RunInterruption.h"
#include "foundation/Exception.h"
#include "platform/DeviceFamilies.h"
#include "platform/RunFolder.h"

class ClBitmap;

class ClScannerDiagnosticBase
{
public:
    // pLogger and the folder the images are saved into are borrowed and must outlive the test.
    ClScannerDiagnosticBase(ClDiagLogger* pLogger, const ClRunFolder& outputFolder);
    virtual ~ClScannerDiagnosticBase();

    ClScannerDiagnosticBase(const ClScannerDiagnosticBase&) = delete;
    ClScannerDiagnosticBase& operator=(const ClScannerDiagnosticBase&) = delete;

    // The generic run: Initialize and Enumerate (their exceptions leave Run), then every device in
    // turn. A ClException of one device's steps becomes an error line and status 1; the device is
    // closed either way. An interrupt taken in before a device or during one of its waits leaves Run,
    // that device closed first. A library call that never returned fails its device and ends the test
    // there: the devices after it stay untested, named with that call. Returns the status.
    virtual EDiagResult Run();

    virtual void Initialize() = 0;
    virtual void Enumerate() = 0;
    virtual unsigned GetDeviceCount() = 0;
    // Opens device nIndex (from 0) and returns its name; Run keeps it as the device name.
    virtual std::string Open(unsigned nIndex) = 0;
    virtual void Close() = 0;
    virtual void ReadVersions() = 0;
    // Fills bitmap with the captured image; leaving it empty means nothing is saved.
    virtual void Capture(ClBitmap& bitmap) = 0;
    // The device's own check; the base has no verdict (3). A result other than 0 and 3 skips the
    // capture of that device.
    virtual EDiagResult CheckDevice();

    // Merges a result into the status: Failed stays, Warning gives way only to Failed, Passed takes
    // everything but the no-verdict 3, no-verdict takes everything, and an error code gives way only
    // to Failed or another error code.
    void SetStatus(EDiagResult nResult);
    EDiagResult GetStatus() const { return m_nStatus; }

    // The file name a captured image of a device is saved under: "<prefix>_<name>_Captured.bmp",
    // every character of the name outside [A-Za-z0-9._-] (blanks included) turned into '_'.
    std::string GetCapturedFileName(const std::string& strDeviceName) const;

    // Where the test notes that its library did not load (borrowed; none by default).
    void SetLibraryNotLoadedNote(std::optional<STLibraryNotLoaded>* pNote) { m_pLibraryNotLoaded = pNote; }

    // Where the test notes the USB id of each device it opens, as it opens it (borrowed; none by default).
    // Only the tests that reach devices straight over USB note them: the run cannot tell otherwise which
    // of the listed devices they reached.
    void SetOpenedDeviceList(std::vector<STUsbId>* pOpened) { m_pOpenedDevices = pOpened; }

    // Where the test notes the devices its library found, once it has listed them (borrowed; none by
    // default). A test through the maker's libraries reaches only those: the run names the listed devices
    // beyond them.
    void SetFoundDeviceList(STFoundDevices* pFound) { m_pFoundDevices = pFound; }

    // The run's interrupt, asked before each device and on each poll of a wait the test makes itself
    // (borrowed; none by default): once it was made, the test ends there with
    // ClRunInterruption::STInterrupted, its capture stopped and the devices it opened closed.
    void SetInterruption(const ClRunInterruption* pInterruption) { m_pInterruption = pInterruption; }

    // What the run calls the test ("UnifiedCaptureSDK Test WN10"): a call given up in it is named with it.
    void SetTestName(std::string strName) { m_strTestName = std::move(strName); }

    // The run's library threads (borrowed), so that a library's calls stay on one thread for the whole
    // run and a library a call was left inside takes none from a later test; by default the test has
    // threads of its own.
    void SetLibraryThreads(ClLibraryThreads* pThreads) { m_pLibraryThreads = pThreads; }

protected:
    // The thread that makes the calls into szLibrary (as the wrapper names it, "x.dll"); waits for them
    // ask the run's interrupt. A library that a call was left inside throws ClExLibraryCallHung, noted as
    // the cause its devices go untested.
    std::shared_ptr<ClLibraryThread> LibraryThread(const char* szLibrary);
    // Called before each device a test goes on to, and on each poll of a wait the test makes itself.
    void EndIfInterrupted() const
    {
        if (m_pInterruption != nullptr)
            m_pInterruption->EndIfInterrupted();
    }
    void NoteFoundDevices(STFoundDevices found)
    {
        if (m_pFoundDevices != nullptr)
            *m_pFoundDevices = std::move(found);
    }
    // The USB id the library listed device nIndex (from 0) under, when it tells one; none by default.
    virtual std::optional<STUsbId> GetFoundDeviceId(unsigned /*nIndex*/) const { return std::nullopt; }
    // How the library knows device nIndex (from 0), as far as the test has learnt it; nothing by default.
    virtual STLibraryDeviceId GetLibraryDeviceId(unsigned /*nIndex*/) const { return {}; }

    // The device name with every character outside [A-Za-z0-9._-] turned into '_', so that it
    // stays one file name inside the run folder.
    static std::string SafeFileNamePart(const std::string& strName);
    // Builds the wrapper of the library szLibrary (as the wrapper names it, "x.dll") through load and
    // returns it; a ClException of the load is noted as the library not loading and goes on.
    template <class TLoad>
    auto LoadNotingFailure(const char* szLibrary, TLoad load)
    {
        try {
            return load();
        } catch (const ClException& e) {
            NoteLibraryNotLoaded(szLibrary, e);
            throw;
        }
    }
    // Saves the bitmap whole as strFile in the output folder, numbered when a file of that name was
    // saved before ("<name>-1.bmp", ...), and shows the file it wrote in the report under the caption;
    // throws ClException -202 naming the file when it cannot, and leaves no file of that name.
    void SaveImageFile(ClBitmap& bitmap, const std::string& strFile, const std::string& strCaption);
    // Close on the way out of an interrupted device; a failure is logged, never thrown over the interrupt.
    void CloseInterrupted();
    void NoteOpenedDevice(STUsbId id)
    {
        if (m_pOpenedDevices != nullptr)
            m_pOpenedDevices->push_back(id);
    }
    // The library given up on, as the cause the test's devices from nTested on go untested.
    void NoteLibraryHung(const ClExLibraryCallHung& e, unsigned nTested);
    // A library call that never returned while device nIndex (from 0) was tested: an error line naming
    // it, the status failed, and the devices after it untested for that cause.
    void FailDeviceOfHungLibrary(const ClExLibraryCallHung& e, unsigned nIndex);

    EDiagResult m_nStatus = eDiagPassed;
    ClDiagLogger* m_pLogger;
    const ClRunFolder& m_OutputFolder;
    std::string m_strFilePrefix;
    std::string m_strDeviceName;

private:
    std::vector<STUsbId>* m_pOpenedDevices = nullptr;
    STFoundDevices* m_pFoundDevices = nullptr;
    const ClRunInterruption* m_pInterruption = nullptr;

    // The enumerated devices, by id where the library tells it.
    STFoundDevices ListFoundDevices();
    // Open to the save of one device; Close is the caller's.
    void TestDevice(unsigned nIndex);
    // Says to the test's library threads what their calls from now on are made for.
    void SetWhere(std::string strWhere);
    // "<test name>, device 2 of the 3 its library listed (SN WB)", as far as the library has told.
    std::string DeviceWhere(unsigned nIndex) const;
    void SaveCapture(ClBitmap& bitmap);
    void NoteLibraryNotLoaded(const char* szLibrary, const ClException& e);

    std::optional<STLibraryNotLoaded>* m_pLibraryNotLoaded = nullptr;
    ClLibraryThreads* m_pLibraryThreads = nullptr;
    std::string m_strTestName;
    std::string m_strWhere;
    // The devices the library listed, as the generic run counted them.
    unsigned m_nListed = 0;
    // The threads of the libraries this test called; they are the run's or the test's own to keep.
    std::vector<std::weak_ptr<ClLibraryThread>> m_vThreads;
    std::optional<ClLibraryThreads> m_OwnLibraryThreads;
};
