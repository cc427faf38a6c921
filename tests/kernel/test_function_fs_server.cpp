// The device program's FunctionFS serving over socket pairs standing in for a function's ep0 and
// endpoint files: ep0's answers, its end, and the raw-USB tests run through the served files
// against the same tests run in-process over the same models.

#include "ExpectedRun.h"
#include "FunctionFsServer.h"
#include "GadgetDescriptors.h"
#include "Km1Gadget.h"
#include "Wn1Gadget.h"
#include "foundation/TextConversion.h"
#include "scanapi/ScannerDiagnosticKM1Raw.h"
#include "scanapi/ScannerDiagnosticWN1Raw.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"
#include "usb/KM1Scanner.h"

#include <gtest/gtest.h>
#include <linux/usb/functionfs.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// The host stand-ins take a short silence for no answer, which a thread not yet started would
// also give: they start only once the server's threads have.
constexpr auto kServerStart = 10s;

// Each pair: the device program's file and the host's end. ep0 is a byte stream as the function's
// ep0 file is; an endpoint keeps each transfer a message of its own.
struct ServedFiles
{
    // The server takes these ends by move, so after it is built just the host's ends below still
    // belong to the test.
    FunctionFsFiles device;
    UniqueFd ep0, in, out;
};

// A failed socketpair ends this function alone: the assertion is recorded, both descriptors stay
// as they were and the caller carries on.
void Pair(int type, UniqueFd& device, UniqueFd& host)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds));
    device.Reset(fds[0]);
    host.Reset(fds[1]);
}

ServedFiles MakeServedFiles()
{
    ServedFiles files;
    Pair(SOCK_STREAM, files.device.ep0, files.ep0);
    Pair(SOCK_SEQPACKET, files.device.in, files.in);
    Pair(SOCK_SEQPACKET, files.device.out, files.out);
    return files;
}

// A closed peer counts as readable too, since poll reports the hang-up as an event; the read that
// follows then returns 0. A timeout or a failed poll gives false.
bool Readable(int fd, std::chrono::milliseconds wait)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1;
}

// Writes one event as the kernel would hand it to a reader of ep0. The 16-bit setup fields are
// little-endian on the bus, hence htole16. Events without a request, such as BIND and ENABLE,
// leave the setup zeroed.
void SendEvent(int ep0, std::uint8_t type, const UsbSetupPacket& setup = {})
{
    usb_functionfs_event event{};
    event.type = type;
    event.u.setup.bRequestType = setup.requestType;
    event.u.setup.bRequest = setup.request;
    event.u.setup.wValue = htole16(setup.value);
    event.u.setup.wIndex = htole16(setup.index);
    event.u.setup.wLength = htole16(setup.length);
    ASSERT_EQ(static_cast<ssize_t>(sizeof event), ::write(ep0, &event, sizeof event));
}

// Bytes from a stream until `limit` arrived or none came for `quiet`.
std::vector<std::uint8_t> ReadStream(int fd, std::size_t limit, std::chrono::milliseconds quiet)
{
    std::vector<std::uint8_t> bytes(limit);
    std::size_t got = 0;
    // The quiet time starts anew after each piece, so a slow answer may take longer than `quiet`
    // in total. A limit of 0 returns at once without waiting.
    while (got < limit && Readable(fd, quiet)) {
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        // An end of stream must leave the loop: poll keeps reporting it as readable, so going on
        // would spin forever.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::vector<std::uint8_t> ReadMessage(int fd)
{
    // 131072 bytes of room, because a read from a SEQPACKET socket drops whatever part of the
    // message does not fit. An error and an empty message both come back as an empty vector.
    std::vector<std::uint8_t> message(1 << 17);
    const ssize_t n = ::read(fd, message.data(), message.size());
    message.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return message;
}

// The host's transfers as the kernel would carry them to the served files, in place of the
// simulated models behind the simulated transports.
class HostOverSockets
{
public:
    explicit HostOverSockets(const ServedFiles& files) : m_ep0(files.ep0.Get()), m_in(files.in.Get()), m_out(files.out.Get())
    {}

    void Out(std::span<const std::uint8_t> transfer) const
    {
        ASSERT_EQ(static_cast<ssize_t>(transfer.size()), ::write(m_out, transfer.data(), transfer.size()));
    }
    // The IN transfers of one reply, joined; nothing when none came.
    std::optional<std::vector<std::uint8_t>> In(std::chrono::milliseconds wait) const
    {
        if (!Readable(m_in, wait))
            return std::nullopt;
        std::vector<std::uint8_t> reply;
        // Nothing on the socket marks the last transfer of a reply, so 50 ms of silence does. The
        // first pass needs no further check, as the wait above already saw data.
        do {
            const std::vector<std::uint8_t> message = ReadMessage(m_in);
            reply.insert(reply.end(), message.begin(), message.end());
        } while (Readable(m_in, 50ms));
        return reply;
    }
    // A stalled request leaves ep0 silent.
    std::optional<std::vector<std::uint8_t>> ControlIn(const UsbSetupPacket& setup) const
    {
        // The answer may be shorter than the request allows, and then 300 ms of silence ends it; a
        // full-length answer returns without that wait. A request accepted without data cannot be
        // told from a stalled one here: both give nullopt.
        SendEvent(m_ep0, FUNCTIONFS_SETUP, setup);
        std::vector<std::uint8_t> data = ReadStream(m_ep0, setup.length, 300ms);
        if (data.empty())
            return std::nullopt;
        return data;
    }

private:
    int m_ep0, m_in, m_out;
};

class Wn1OverSockets final : public SimHidModel
{
public:
    explicit Wn1OverSockets(const ServedFiles& files) : m_Host(files) {}

    std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t> report) override
    {
        m_Host.Out(report.subspan(1)); // a report id 0 is not sent
        // A command without a reply, such as the capture report, costs the full 300 ms before the
        // empty result goes back.
        const auto reply = m_Host.In(300ms);
        if (!reply)
            return {};
        // The id taken off on the way out is put back on the way in: a byte at offset 7 on the bus
        // stands at offset 8 of the report the tool gets.
        SimReport withId{0};
        withId.insert(withId.end(), reply->begin(), reply->end());
        return {withId};
    }
    std::optional<std::vector<std::uint8_t>> OnPhysicalDescriptor() override
    {
        // GET_DESCRIPTOR to interface 0: the high byte of 0x2300 is the physical descriptor type
        // 0x23, the low byte is set 0.
        return m_Host.ControlIn({0x81, 0x06, 0x2300, 0, 4096});
    }

private:
    HostOverSockets m_Host;
};

class Km1OverSockets final : public SimBulkModel
{
public:
    explicit Km1OverSockets(const ServedFiles& files) : m_Host(files) {}

    std::vector<SimBulkReply> OnWrite(std::uint8_t, std::span<const std::uint8_t> data) override
    {
        // The endpoint address passed in is not looked at, because the socket pair stands for a
        // single OUT endpoint. Whatever comes back is joined into one reply and labelled with IN
        // endpoint 0x82.
        m_Host.Out(data);
        auto reply = m_Host.In(200ms);
        if (!reply)
            return {};
        return {{0x82, std::move(*reply)}};
    }

private:
    HostOverSockets m_Host;
};

// Maps each file name in the folder to its content, so that one comparison of two maps finds
// missing, extra and differing files alike. Subfolders are not descended into.
std::map<std::string, std::string> Files(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadFileText(entry.path());
    return files;
}

TEST(FunctionFsServer, BlocksGoToEp0AsTwoWrites)
{
    UniqueFd device, host;
    // A message socket here, unlike the stream used for ep0 elsewhere: it keeps the two writes
    // apart, so a single write holding both blocks would fail the first comparison.
    Pair(SOCK_SEQPACKET, device, host);
    const Km1Gadget gadget(std::make_shared<SimKM1Device>());
    WriteFunctionFsBlocks(device.Get(), gadget);
    EXPECT_EQ(gadget.Descriptors(), ReadMessage(host.Get()));
    EXPECT_EQ(FunctionFsStrings(), ReadMessage(host.Get()));
}

TEST(FunctionFsServerThreads, Ep0AnswersRequestsInOrderAndItsEndEndsServing)
{
    ServedFiles files = MakeServedFiles();
    Wn1Gadget gadget(std::make_shared<SimWN1Device>(), 10ms);
    // Declared before the server so that it outlives it, as the server's callback refers to it. A
    // second call of the callback would make set_value throw.
    std::promise<void> ended;
    FunctionFsServer server(gadget, std::move(files.device), [&] { ended.set_value(); });
    ASSERT_TRUE(server.WaitUntilServing(kServerStart));

    const int ep0 = files.ep0.Get();
    // All six events are queued without waiting for answers. The replies share one byte stream, so
    // their order can be checked just by joining the expected bytes.
    SendEvent(ep0, FUNCTIONFS_BIND);
    SendEvent(ep0, FUNCTIONFS_ENABLE);
    SendEvent(ep0, FUNCTIONFS_SETUP, {0x81, 0x06, 0x2200, 0, 0xFF});
    SendEvent(ep0, FUNCTIONFS_SETUP, {0xA1, 0x01, 0x0100, 0, 64}); // stalled: nothing written
    SendEvent(ep0, FUNCTIONFS_SETUP, {0x21, 0x0A, 0, 0, 0});       // accepted: nothing written
    SendEvent(ep0, FUNCTIONFS_SETUP, {0x81, 0x06, 0x2100, 0, 4});  // cut to the request's length
    const std::vector<std::uint8_t> hid = Wn1HidDescriptor();
    std::vector<std::uint8_t> expected = Wn1ReportDescriptor();
    expected.insert(expected.end(), hid.begin(), hid.begin() + 4);
    // Asks for one byte more than expected, so a stray answer to the stalled or the accepted
    // request would show up. In the good case the read therefore ends by the 500 ms of silence.
    EXPECT_EQ(expected, ReadStream(ep0, expected.size() + 1, 500ms));

    ::shutdown(ep0, SHUT_WR);
    // Shutting down the host's writing side gives the server an end of file on ep0, which must end
    // serving as a normal close and leave no failure text.
    ASSERT_EQ(std::future_status::ready, ended.get_future().wait_for(5s));
    EXPECT_EQ("", server.Failure());
}

TEST(FunctionFsServerThreads, AnEndpointThatCannotBeReadEndsServingWithItsError)
{
    ServedFiles files = MakeServedFiles();
    // The descriptor is valid but open for writing only, so a read from it fails with EBADF, whose
    // text the test expects behind the endpoint's name.
    files.device.out.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Km1Gadget gadget(std::make_shared<SimKM1Device>());
    std::promise<void> ended;
    FunctionFsServer server(gadget, std::move(files.device), [&] { ended.set_value(); });
    // There is no wait for serving to begin, unlike in the other tests: the failing endpoint may
    // end it at any moment, and the end is what counts.
    ASSERT_EQ(std::future_status::ready, ended.get_future().wait_for(5s));
    EXPECT_EQ("OUT endpoint: Bad file descriptor", server.Failure());
}

// A function served over fresh socket pairs, bound and enabled, its threads at work.
struct Serving
{
    // The order of the members matters: `files` is built first because the server takes its device
    // ends, and it is destroyed last, so the host's ends stay open until the server is gone.
    explicit Serving(GadgetFunction& function) : files(MakeServedFiles()), server(function, std::move(files.device))
    {
        // An exception, because an ASSERT macro returns from its function and cannot be used in a
        // constructor.
        if (!server.WaitUntilServing(kServerStart))
            throw std::runtime_error("the server's threads had not started after 10 s");
        SendEvent(files.ep0.Get(), FUNCTIONFS_BIND);
        SendEvent(files.ep0.Get(), FUNCTIONFS_ENABLE);
    }

    ServedFiles files;
    FunctionFsServer server;
};

// The raw-USB test of `test`'s device gives the report and the images (among them `images`) of
// the in-process run over the same settings.
void ExpectTheInProcessRunsResults(const KernelDeviceSettings& settings, const STTestPlatform& test,
                                   const std::vector<std::string>& images)
{
    TempDir served, expected;
    RecordingLogger servedLog, expectedLog;
    const EDiagResult servedResult =
        settings.model == GadgetModel::Wn1 ? ClScannerDiagnosticWN1Raw(&servedLog, served.Folder(), test.platform).Run()
                                           : ClScannerDiagnosticKM1Raw(&servedLog, served.Folder(), test.platform).Run();
    EXPECT_EQ(RunExpected(settings, expected.Path(), expectedLog), servedResult);
    EXPECT_EQ(expectedLog.vLines, servedLog.vLines);
    const auto files = Files(expected.Path());
    // Checked by name before the folders are compared: two runs that both failed to write an image
    // would otherwise count as equal.
    for (const std::string& name : images)
        EXPECT_EQ(1u, files.count(name)) << name;
    EXPECT_EQ(files, Files(served.Path()));
}

TEST(FunctionFsServerThreads, Wn1RawTestThroughTheServedFilesEqualsTheInProcessRun)
{
    KernelDeviceSettings settings;
    // The same settings configure the served model here and the in-process run later, so both
    // produce the same pictures. The serial also appears in the image's file name below.
    settings.serial = "87654321";
    settings.imageSeed = 9;
    const auto model = std::make_shared<SimWN1Device>();
    Configure(*model, settings);
    Wn1Gadget gadget(model);
    Serving serving(gadget);

    STTestPlatform test = MakeTestPlatform();
    const GadgetIds ids = IdsOf(settings);
    auto hid = std::make_shared<SimHidDevice>(std::make_shared<Wn1OverSockets>(serving.files),
                                              HidAttributes{ids.vendorId, ids.productId, ids.bcdDevice},
                                              Utf8ToWide(ids.serial));
    test.pUsb->AddHidDevice("/dev/hidraw0", hid);
    test.pUsb->AttachToFreePort(
        SimUsbDevice::Make(ids.vendorId, ids.productId, ids.manufacturer, ids.product, ids.serial), 1);
    ExpectTheInProcessRunsResults(settings, test, {"RAW_WN1_87654321_Raw.bmp"});

    // The blocks of the picture are fetched by many requests on ep0, yet they must all come from a
    // single capture.
    EXPECT_EQ(1u, model->Captures());
    EXPECT_TRUE(model->Violations().empty()) << ::testing::PrintToString(model->Violations());
    // A stop asked for from outside must not be reported as a failure.
    serving.server.Stop();
    EXPECT_EQ("", serving.server.Failure());
}

TEST(FunctionFsServerThreads, Km1RawTestThroughTheServedFilesEqualsTheInProcessRun)
{
    KernelDeviceSettings settings;
    settings.model = GadgetModel::Km1;
    const auto model = std::make_shared<SimKM1Device>();
    Configure(*model, settings);
    Km1Gadget gadget(model);
    Serving serving(gadget);

    STTestPlatform test = MakeTestPlatform();
    const SimKM1Options options = Km1Options(settings);
    auto bulk = std::make_shared<SimBulkDevice>(std::make_shared<Km1OverSockets>(serving.files));
    auto [attached, port] = test.pUsb->AttachToFreePort(SimUsbDevice::Make(
        options.vendorId, options.productId, options.manufacturer, options.product, options.usbSerial));
    // The port makes the driver key this device's own: port 3 appends "\3". It must be complete
    // before the bulk device is added, which is registered under the same key.
    attached.driverKey += u"\\" + Utf8ToWide(std::to_string(port));
    test.pUsb->AddBulkDevice(ClKM1Scanner::InterfaceClass(), options.path, bulk, attached.driverKey);
    ExpectTheInProcessRunsResults(
        settings, test,
        {"RAW_KM1_12345678_RawVarDose.bmp", "RAW_KM1_12345678_Calibrated.bmp", "RAW_KM1_12345678_Captured.bmp"});

    EXPECT_TRUE(model->Violations().empty()) << ::testing::PrintToString(model->Violations());
    serving.server.Stop();
    EXPECT_EQ("", serving.server.Failure());
}

} // namespace
