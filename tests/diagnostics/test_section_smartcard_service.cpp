// The smart-card section against the system's real PC/SC service, which the test starts itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "test_section_fixture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Looks in the folders of PATH first and then in the two system folders, which a normal user's
// PATH may lack; the first executable pcscd wins.
std::optional<fs::path> FindDaemon()
{
    std::string folders = "/usr/sbin:/sbin";
    if (const char* path = std::getenv("PATH"))
        folders = std::string(path) + ":" + folders;
    // The bound is inclusive so that the last folder is taken too: for "/a:/b" start is 0, then 3,
    // and 6 ends the loop. An empty entry gives the relative path "pcscd", looked up in the
    // working directory.
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / "pcscd";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Establishing a context is the probe; it is released at once so that polling in Start leaves none
// open.
bool ServiceAnswers(ISmartCard& service)
{
    SCardContextHandle hContext = 0;
    if (service.EstablishContext(hContext) != kSCardSuccess)
        return false;
    service.ReleaseContext(hContext);
    return true;
}

// pcscd in the foreground with an empty reader configuration, stopped by its process id.
class PcscDaemon
{
public:
    ~PcscDaemon() { Stop(); }

    // False when the daemon could not be started; strWhy then says why.
    bool Start(const fs::path& daemon, const fs::path& folder, ISmartCard& service, std::string& strWhy)
    {
        fs::create_directories(folder / "reader.conf.d");
        m_Log = folder / "pcscd.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Must follow the open of standard output, as it copies that descriptor; both streams then
        // reach the log quoted in strWhy.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // Kept in a variable because argv holds only a pointer into it, which must stay valid
        // until posix_spawn returns.
        const std::string config = (folder / "reader.conf.d").string();
        std::vector<char*> argv{const_cast<char*>(daemon.c_str()), const_cast<char*>("--foreground"),
                                const_cast<char*>("-c"), const_cast<char*>(config.c_str()), nullptr};
        const int error = posix_spawn(&m_Pid, daemon.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            m_Pid = -1;
            strWhy = "pcscd could not be started: " + std::string(strerror(error));
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                // waitpid has reaped the child, so its id may be given to another process;
                // clearing it keeps Stop from signalling that one.
                m_Pid = -1;
                strWhy = "pcscd ended at once: " + ReadFileText(m_Log);
                return false;
            }
            if (ServiceAnswers(service))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        strWhy = "pcscd did not answer within 10 s: " + ReadFileText(m_Log);
        Stop();
        return false;
    }

    // Asks with SIGTERM, waits up to 5 s, then kills and reaps. Clearing m_Pid makes a second call
    // do nothing, as when the destructor follows the test's own Stop.
    void Stop()
    {
        if (m_Pid <= 0)
            return;
        kill(m_Pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(m_Pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_Pid = -1;
    }

private:
    // Values of 0 or below mean no child. Stop has to check this, since kill with -1 would signal
    // all processes the user may signal.
    pid_t m_Pid = -1;
    fs::path m_Log;
};

// Uses a new fixture for each run, so the text holds one section only, and puts the real service
// in place before Report() builds the report.
std::string RunSection(const std::shared_ptr<ISmartCard>& pService, int& nResult)
{
    SectionFixture f;
    f.platform.m_pSmartCard = pService;
    nResult = f.Report().LogSmartCards();
    return f.Text();
}

TEST(SmartCardServiceThreads, WarnsWithoutServiceAndFindsNoReaderWithIt)
{
    // The client library follows this variable to another socket than the daemon's.
    unsetenv("PCSCLITE_CSOCK_NAME");
    const std::shared_ptr<ISmartCard> pService = CreatePcscSmartCard();
    const std::optional<fs::path> daemon = FindDaemon();
    if (!daemon)
        GTEST_SKIP() << "pcscd is not installed";
    if (ServiceAnswers(*pService))
        GTEST_SKIP() << "a PC/SC service already runs on this machine; the test needs to start its own";

    // A value the section is not expected to return, so the 0 checked below must come from the
    // call.
    int nResult = -1;
    EXPECT_EQ(RunSection(pService, nResult),
              TitleText("Connected SmartCards") + "WARNING: Card service not available\n");
    EXPECT_EQ(nResult, 0);

    TempDir dir;
    // Declared after dir, so the daemon is stopped before the folder with its configuration and
    // log goes away, also when the test skips.
    PcscDaemon service;
    std::string why;
    if (!service.Start(*daemon, dir.Path(), *pService, why))
        GTEST_SKIP() << why;
    EXPECT_EQ(RunSection(pService, nResult), TitleText("Connected SmartCards") + "WARNING: No card reader found\n");
    EXPECT_EQ(nResult, 0);

    service.Stop();
    // The same service object is used again after the daemon is gone, so it must notice the loss
    // and give the first warning once more.
    EXPECT_EQ(RunSection(pService, nResult),
              TitleText("Connected SmartCards") + "WARNING: Card service not available\n");
}

} // namespace
