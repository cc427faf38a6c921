#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "devicetest/DiagLogger.h"
#include "devicetest/DiagnosticRunner.h"
#include "devicetest/FoundDevices.h"
#include "devicetest/LibraryNotLoaded.h"
#include "devicetest/LibraryThread.h"
#include "devicetest/RunInterruption.h"
#include "diagnostics/KeeperTeller.h"
#include "platform/DeviceFamilies.h"
#include "platform/Platform.h"
#include "platform/RunFolder.h"

class ClScannerDiagnosticBase;
struct STConnectedDevice;
struct STDriverInfo;
struct STReaderResult;
struct STUSBTreeNode;
class WinSCardReader;

// A section title and an error line of the report, as HTML.
std::string HtmlTitleLine(const std::string& strText);
std::string HtmlErrorLine(const std::string& strText);

// The bound of the calls out of the program that could wait for good: ceiling, or below it the test
// setting ZX_LIBRARY_CALL_BOUND_MS of the platform's environment.
std::chrono::milliseconds RunCallBound(const Platform& platform, std::chrono::milliseconds ceiling);

// The report object of a run: every write yields an HTML fragment collected in memory and a plain line
// written at once to the status log. The system sections and the device-test drivers are members; each
// section's definition lives in its own source file.
class ClSystemDiagnostic : public ClDiagLogger
{
public:
    // The run folder is borrowed and must outlive the report object.
    ClSystemDiagnostic(std::ostream& textStream, const ClRunFolder& runFolder, Platform platform);
    ~ClSystemDiagnostic() override = default;

    ClSystemDiagnostic(const ClSystemDiagnostic&) = delete;
    ClSystemDiagnostic& operator=(const ClSystemDiagnostic&) = delete;

    void LogTitle(std::string strText) override;
    void LogInfo(std::string strText) override;
    void LogWarning(std::string strText) override;
    void LogError(std::string strText) override;
    void LogListItem(std::string strText) override;
    void LogImage(std::string strCaption, std::string strFile) override;
    void WriteHtml(std::string strHtml) override;
    void WriteHtmlTitle(std::string strText) override;
    void WriteHtmlError(std::string strText) override;
    void WriteHtmlWarning(std::string strText) override;
    void WriteText(std::string strText) override;

    std::string GetHtml() const;
    // Appends HTML exactly as given (no line break), e.g. a log block.
    void AppendHtml(std::string_view html);
    // Where the HTML written so far ends.
    std::size_t HtmlMark() const;
    // Moves the HTML written since nMark ahead of all the rest: a section read first, right under the
    // verdict. The status log keeps the order of the run.
    void MoveHtmlToFront(std::size_t nMark);
    // From now on the HTML is mirrored to the run's keeper as it grows, at offset nBase of the report.
    void MirrorToKeeper(std::size_t nBase) { m_Mirror.emplace(nBase); }
    // Tells the keeper what was written since it was last told.
    void TellKeeper();

    // Sections start their timer when they begin and end with the elapsed time.
    void StartSectionTimer();
    void LogElapsedTime();

    const ClRunFolder& GetRunFolder() const { return m_RunFolder; }
    const Platform& GetPlatform() const { return m_Platform; }

    // System sections, in the order of the run.
    int LogOperatingSystem();
    bool LogHardwareInformation();
    bool LogRemoteDesktop();
    bool LogInstalledProducts();
    bool LogDriverInformation();
    bool CollectDrivers(std::vector<STDriverInfo>& vDrivers);
    bool LogComponents();
    void CollectComponentFiles(const std::filesystem::path& folder, std::vector<std::filesystem::path>& vFiles,
                               bool bRecursive);
    void LogComponentRows(const std::vector<std::filesystem::path>& vFiles, bool& bRow);
    // Without the maker's folder the section lists nothing, but the other folders it looks in may still
    // hold a copy of a library the loader did not find.
    void KeepComponentFilesUnlisted();
    int LogUSBDeviceTree();
    void LogUSBTreeNode(const STUSBTreeNode& node, int nDepth);
    int LogSmartCards();
    int LogSmartCardReaders(WinSCardReader& reader);
    void LogSmartCardTable(const std::map<std::string, STReaderResult>& results);
    std::vector<STConnectedDevice> GetConnectedDevices();
    std::vector<STConnectedDevice> ListUSBDevices();
    void ClassifyDevice(const STUSBTreeNode& node, std::vector<STConnectedDevice>& vDevices);
    void LogDeviceTable(const std::vector<STConnectedDevice>& vDevices);

    // Device-test drivers: each writes its title, builds and runs one test, and returns its result.
    EDiagResult TestPR10ScanAPI();
    EDiagResult TestPrintCaptureAPI(const std::string& strFamily);
    EDiagResult TestPrintCaptureFakeDetection(const std::string& strFamily);
    EDiagResult TestPR10Plugin();
    EDiagResult TestKM2ScanAPI();
    EDiagResult TestKM2Plugin();
    EDiagResult TestKM1Raw();
    EDiagResult TestKM1ScanAPI();
    EDiagResult TestKM1Plugin();
    EDiagResult TestKM10ScanAPI();
    EDiagResult TestYU1();
    EDiagResult TestWN1Raw();
    EDiagResult TestWN1Plugin();
    EDiagResult TestWN1PlusPlugin();
    EDiagResult TestWN10Plugin();
    EDiagResult TestHB1Plugin();
    EDiagResult TestTarn3();
    EDiagResult TestQNS1(bool bLight);
    EDiagResult TestFernwick();

    // Set by the installed-products section when one of the maker's SDKs is installed; read by the
    // components section.
    bool IsSDKInstalled() const { return m_bSDKInstalled; }
    void SetSDKInstalled(bool bInstalled) { m_bSDKInstalled = bInstalled; }

    // Every file the components section listed, so that a library the loader did not find can be
    // found there.
    const std::vector<std::filesystem::path>& GetComponentFiles() const { return m_vComponentFiles; }

    // The library the running test needed and could not load; the test notes it here itself.
    std::optional<STLibraryNotLoaded>& LibraryNotLoaded() { return m_LibraryNotLoaded; }
    // The failed load of the scan library the KM tests share, kept for the rest of the run.
    std::exception_ptr& ScanLibraryFailure() { return m_ScanLibraryFailure; }

    // The devices the direct-USB tests opened, by USB id, in the order they were opened; the tests note
    // them here themselves.
    std::vector<STUsbId>& OpenedDevices() { return m_vOpenedDevices; }
    // The devices the running test through the maker's libraries found; the test notes them here itself.
    STFoundDevices& FoundDevices() { return m_FoundDevices; }
    // The run's interrupt, which the drivers hand to their tests (borrowed; none by default).
    void SetInterruption(const ClRunInterruption* pInterruption) { m_pInterruption = pInterruption; }
    const ClRunInterruption* Interruption() const { return m_pInterruption; }
    // The run's progress sink, which shows the lines meant for the console too (borrowed; none: they go to
    // standard output).
    void SetRunner(ClDiagnosticRunner* pRunner) { m_pRunner = pRunner; }
    void ShowLine(const std::string& strLine);
    // Where the tests' library threads, and the smart-card section's, tell of a long wait for a call
    // (borrowed; none by default).
    void SetCallWaitNotice(ICallWaitNotice* pNotice)
    {
        m_pCallWaitNotice = pNotice;
        m_LibraryThreads.SetWaitNotice(pNotice);
    }
    // Hands a test through the maker's libraries where it notes the devices it found and a library it could
    // not load, the interrupt it asks before each device, and the run's library threads; the test goes by
    // the title its driver wrote last.
    void HandNotesTo(ClScannerDiagnosticBase& test);

private:
    // The bound of the calls out of the program that could wait for good: ceiling, or below it the test
    // setting ZX_LIBRARY_CALL_BOUND_MS.
    std::chrono::milliseconds CallBound(std::chrono::milliseconds ceiling) const;

    // The collected HTML; sections write their tables here directly.
    std::ostringstream m_Html;
    std::string m_strLastTitle;
    // Column count of the USB tree table being written.
    int m_nUSBTreeColumns = 0;
    const ClRunFolder& m_RunFolder;
    bool m_bSDKInstalled = false;
    std::vector<std::filesystem::path> m_vComponentFiles;
    std::optional<STLibraryNotLoaded> m_LibraryNotLoaded;
    std::exception_ptr m_ScanLibraryFailure;
    std::vector<STUsbId> m_vOpenedDevices;
    STFoundDevices m_FoundDevices;
    const ClRunInterruption* m_pInterruption = nullptr;
    ICallWaitNotice* m_pCallWaitNotice = nullptr;
    ClDiagnosticRunner* m_pRunner = nullptr;
    std::optional<IClock::TimePoint> m_SectionStart;
    std::ostream& m_TextStream;
    Platform m_Platform;
    // The tests' calls into the maker's libraries, a thread for each library for the whole run.
    ClLibraryThreads m_LibraryThreads;
    std::optional<ClReportMirror> m_Mirror;
};
