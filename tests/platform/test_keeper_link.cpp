// The run's link to the keeper of its process: records as the keeper reads them off the socket, a
// forked child that stays silent, heartbeats that never flood it, and a fault on a thread a maker's
// library started told as that library's.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FaultCatch.h"
#include "platform/KeeperLink.h"
#include "support/KeeperSocket.h"

namespace {

// A record's first byte is its kind, and the tests hand the rest, from index 1 on, to
// ClKeeperFields. at() throws on an empty record, so FaultOf rules that out before it asks.
EKeeperRecord KindOf(const std::string& strRecord)
{
    return static_cast<EKeeperRecord>(strRecord.at(0));
}

TEST(KeeperLink, ARecordsFieldsAndPassedFolderArriveAsSent)
{
    const ClKeeperSocket socket;
    const int nFolder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(nFolder, 0);
    const std::uint64_t nHead = 1234;
    const std::uint64_t nBound = 90000;
    ASSERT_TRUE(
        SendKeeperRecord(EKeeperRecord::eRunBegun, {KeeperField(nHead), KeeperField(nBound), "/tmp/run 1"}, nFolder));
    // The descriptor travelling with the record is one of its own, so closing this one before the
    // record is received loses nothing.
    close(nFolder);
    const std::uint32_t nId = 7;
    const std::uint8_t nMakersCode = 1;
    // kKeeperTextEnd stands between texts, not after the last: "Open", "libx.so" and an empty
    // third text need two of them.
    ASSERT_TRUE(SendKeeperRecord(EKeeperRecord::eCallBegun, {KeeperField(nId), KeeperField(nMakersCode), "Open",
                                                             kKeeperTextEnd, "libx.so", kKeeperTextEnd, ""}));

    const auto begun = socket.Receive();
    ASSERT_TRUE(begun);
    EXPECT_FALSE(begun->bCutShort);
    EXPECT_EQ(KindOf(begun->strRecord), EKeeperRecord::eRunBegun);
    // The view is made before substr, so the fields lie in begun's own bytes and not in a
    // temporary string that dies with this statement.
    ClKeeperFields runFields(std::string_view(begun->strRecord).substr(1));
    // Fields carry no names or types: they must be read in the order and width they were sent,
    // here two numbers of 8 bytes and then the text.
    EXPECT_EQ(runFields.Number<std::uint64_t>(), nHead);
    EXPECT_EQ(runFields.Number<std::uint64_t>(), nBound);
    EXPECT_EQ(runFields.Text(), "/tmp/run 1");
    EXPECT_EQ(runFields.Text(), std::nullopt) << "a text beyond the record's last";
    ASSERT_GE(begun->nFd, 0) << "the folder came along";
    struct stat passed
    {};
    struct stat root
    {};
    ASSERT_EQ(fstat(begun->nFd, &passed), 0);
    ASSERT_EQ(stat("/", &root), 0);
    // A passed descriptor may arrive under another number, so the folder is recognised by its
    // inode.
    EXPECT_EQ(passed.st_ino, root.st_ino);
    close(begun->nFd);

    const auto call = socket.Receive();
    ASSERT_TRUE(call);
    EXPECT_EQ(KindOf(call->strRecord), EKeeperRecord::eCallBegun);
    ClKeeperFields callFields(std::string_view(call->strRecord).substr(1));
    EXPECT_EQ(callFields.Number<std::uint32_t>(), nId);
    EXPECT_EQ(callFields.Number<std::uint8_t>(), nMakersCode);
    EXPECT_EQ(callFields.Text(), "Open");
    EXPECT_EQ(callFields.Text(), "libx.so");
    EXPECT_EQ(callFields.Text(), "") << "an empty last text is still there";
    EXPECT_EQ(callFields.Number<std::uint8_t>(), std::nullopt);
}

TEST(KeeperLink, ACutRecordLacksItsFields)
{
    const std::uint64_t nOffset = 5;
    const std::string strRecord = std::string(KeeperField(nOffset)) + "text";
    // The number takes 8 bytes, so cuts of 0 to 7 bytes must each give no number rather than a
    // partial one.
    for (std::size_t nCut = 0; nCut < sizeof nOffset; ++nCut) {
        ClKeeperFields fields(std::string_view(strRecord).substr(0, nCut));
        EXPECT_EQ(fields.Number<std::uint64_t>(), std::nullopt) << nCut;
    }
    // Two texts of which the first lost its end: the second is missing.
    ClKeeperFields fields("first text cut");
    // A text without its end mark runs to the end of the record, which leaves nothing for a second
    // one: that is nullopt, not an empty text.
    EXPECT_EQ(fields.Text(), "first text cut");
    EXPECT_EQ(fields.Text(), std::nullopt);
}

TEST(KeeperLink, NothingIsSentWithoutALinkNorFromAForkedChild)
{
    // This must come before the socket is made, since the socket gives this process its link.
    EXPECT_FALSE(SendKeeperRecord(EKeeperRecord::eStep, {"no keeper"}));
    const ClKeeperSocket socket;
    const pid_t child = fork();
    if (child == 0) {
        // Inherits the descriptor, not the right to speak for the run.
        const bool bSent = SendKeeperRecord(EKeeperRecord::eStep, {"from the child"}) || KeeperLinked();
        // The exit status carries the answer, as a failed expectation in the child would not reach
        // the parent's results. _exit also keeps the child from running the exit handlers it
        // inherited.
        _exit(bSent ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int nStatus = 0;
    // The child has ended before the run sends, so a record of the child's would be received first
    // and fail the comparison below.
    ASSERT_EQ(waitpid(child, &nStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "the child sent";
    ASSERT_TRUE(SendKeeperRecord(EKeeperRecord::eStep, {"from the run"}));
    const auto received = socket.Receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->strRecord.substr(1), "from the run");
}

TEST(KeeperLink, ARecordTooLongForTheKeepersBufferIsNotSent)
{
    const ClKeeperSocket socket;
    // The text alone fills kKeeperRecordMax; the kind byte in front makes the record one byte too
    // long.
    const std::string strLong(kKeeperRecordMax, 'x');
    EXPECT_FALSE(SendKeeperRecord(EKeeperRecord::eReportText, {strLong}));
    EXPECT_FALSE(socket.Receive(100));
}

TEST(KeeperLink, HeartbeatsComeAtMostOnceASecond)
{
    const ClKeeperSocket socket;
    for (int n = 0; n < 1000; ++n)
        TellKeeperAlive();
    const auto first = socket.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(KindOf(first->strRecord), EKeeperRecord::eHeartbeat);
    // The thousand asks took far less than a second.
    EXPECT_FALSE(socket.Receive(0)) << "a second heartbeat within the second";
}

struct STFaultRecord
{
    int nSignal = 0;
    EFaultThread eThread{};
};

// Gives nullopt for a record of another kind and for a fault record cut before its 4-byte signal
// and 1-byte thread are whole.
std::optional<STFaultRecord> FaultOf(const std::string& strRecord)
{
    if (strRecord.empty() || KindOf(strRecord) != EKeeperRecord::eFault)
        return std::nullopt;
    ClKeeperFields fields(std::string_view(strRecord).substr(1));
    const auto nSignal = fields.Number<std::int32_t>();
    const auto nThread = fields.Number<std::uint8_t>();
    if (!nSignal || !nThread)
        return std::nullopt;
    return STFaultRecord{*nSignal, static_cast<EFaultThread>(*nThread)};
}

// A forked process that faults on a thread started inside a maker's code scope, or outside one, with
// the fault log on a pipe: what the keeper hears, what the status log gets and how the process ends.
struct STFaultedProcess
{
    // Stays empty when no whole fault record came before the socket had nothing more to give.
    std::optional<STFaultRecord> fault;
    std::string strLog;
    // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS.
    int nStatus = 0;
};

enum class EStartedThread
{
    eOutsideMakersCode,
    eInsideMakersCode,
    // Inside, but running the program's work (a library thread of ours made from a maker's callback).
    eInsideButTheProgramsOwn,
};

// Forks a child that faults on a second thread, then gathers in the parent what came over the
// socket, what came through the log pipe and how the child ended.
STFaultedProcess FaultOnAThreadStarted(EStartedThread eThread)
{
    const ClKeeperSocket socket;
    int log[2];
    EXPECT_EQ(pipe(log), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(log[0]);
        // A forked child does not inherit the right to send, so it takes up the link anew as its
        // own run.
        SetKeeperLink(socket.RunEnd());
        InstallFaultHandlers();
        SetFaultLog(log[1]);
        SetFaultStep("Testing OmniDevice Plugin PR10");
        // The slot is declared before the scope that uses it, so it outlives the scope. Both last
        // until the thread has been joined.
        std::optional<STFaultSlot> slot;
        std::optional<ClMakerCodeScope> scope;
        if (eThread != EStartedThread::eOutsideMakersCode)
            scope.emplace(slot.emplace());
        std::thread([eThread] {
            if (eThread == EStartedThread::eInsideButTheProgramsOwn)
                UnmarkMakersThread();
            raise(SIGSEGV);
        }).join();
        // Reached only if the process survived the fault; the tests take exit status 0 as the sign
        // of that.
        _exit(0);
    }
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(log[1]);
    STFaultedProcess faulted;
    // The step the child set comes first.
    while (const auto received = socket.Receive()) {
        if ((faulted.fault = FaultOf(received->strRecord)))
            break;
    }
    char buffer[512];
    // Reads until the child's write end is gone, and before waitpid, so a child with much to log
    // cannot block on a full pipe.
    for (ssize_t nRead; (nRead = read(log[0], buffer, sizeof buffer)) > 0;)
        faulted.strLog.append(buffer, static_cast<std::size_t>(nRead));
    close(log[0]);
    EXPECT_EQ(waitpid(child, &faulted.nStatus, 0), child);
    return faulted;
}

TEST(KeeperFaultThreads, AFaultOnAThreadAMakersCallStartedIsToldAsTheLibrarys)
{
    const STFaultedProcess faulted = FaultOnAThreadStarted(EStartedThread::eInsideMakersCode);
    ASSERT_TRUE(faulted.fault) << "the keeper heard of no fault";
    EXPECT_EQ(faulted.fault->nSignal, SIGSEGV);
    EXPECT_EQ(faulted.fault->eThread, EFaultThread::eMakersThread);
    EXPECT_EQ(faulted.strLog, "") << "the status log blames the program";
    // Any end but a plain exit with 0 will do, whether by a signal or with another status.
    EXPECT_FALSE(WIFEXITED(faulted.nStatus) && WEXITSTATUS(faulted.nStatus) == 0) << "the process went on";
}

TEST(KeeperFaultThreads, AFaultOnAThreadOfTheProgramsOwnKeepsItsLineAndIsToldAsTheProgramsOwn)
{
    for (const EStartedThread eThread : {EStartedThread::eOutsideMakersCode, EStartedThread::eInsideButTheProgramsOwn}) {
        // The trace shows the enum's number: 0 for outside a maker's code, 2 for the program's own
        // work inside it.
        SCOPED_TRACE(static_cast<int>(eThread));
        const STFaultedProcess faulted = FaultOnAThreadStarted(eThread);
        ASSERT_TRUE(faulted.fault) << "the keeper heard of no fault";
        EXPECT_EQ(faulted.fault->nSignal, SIGSEGV);
        EXPECT_EQ(faulted.fault->eThread, EFaultThread::eProgram);
        // The line ends with the step the child set through SetFaultStep, so the two texts must
        // change together.
        EXPECT_EQ(faulted.strLog,
                  "(Failed) The program ended by SIGSEGV (Segmentation fault) in Testing OmniDevice Plugin PR10\n");
        EXPECT_FALSE(WIFEXITED(faulted.nStatus) && WEXITSTATUS(faulted.nStatus) == 0) << "the process went on";
    }
}

} // namespace
