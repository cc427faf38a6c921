#include "Wn1Gadget.h"

#include "GadgetDescriptors.h"

namespace {

constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kSetIdle = 0x0A;
constexpr std::uint8_t kStandardInterfaceIn = 0x81;
constexpr std::uint8_t kClassInterfaceOut = 0x21;

} // namespace

Wn1Gadget::Wn1Gadget(std::shared_ptr<SimWN1Device> model, std::chrono::milliseconds captureWait)
    : m_pModel(std::move(model)), m_CaptureWait(captureWait)
{}

std::vector<std::uint8_t> Wn1Gadget::Descriptors() const
{
    return FunctionFsDescriptors(Wn1InterfaceLayout());
}

ControlAnswer Wn1Gadget::Setup(const UsbSetupPacket& setup, std::span<const std::uint8_t>)
{
    if (setup.index != 0)
        return ControlAnswer::Stall();
    if (setup.requestType == kClassInterfaceOut && setup.request == kSetIdle)
        return ControlAnswer::Accept(); // usbhid asks for it when it binds; the reports do not change
    if (setup.requestType != kStandardInterfaceIn || setup.request != kGetDescriptor)
        return ControlAnswer::Stall();
    switch (setup.value) {
        case 0x2100:
            return ControlAnswer::Accept(Wn1HidDescriptor());
        case 0x2200:
            return ControlAnswer::Accept(Wn1ReportDescriptor());
        case 0x2300:
            return PhysicalDescriptor();
        default:
            return ControlAnswer::Stall();
    }
}

ControlAnswer Wn1Gadget::PhysicalDescriptor()
{
    std::unique_lock lock(m_Mutex);
    // The host asks for blocks as soon as its capture report has left, which can be before the OUT
    // thread has handed that report to the model: let it land first.
    m_ReportHandled.wait_for(lock, m_CaptureWait, [this] {
        const auto& commands = m_pModel->Commands();
        return !commands.empty() && commands.back() == ClWN1USBProtocol::kReadImage;
    });
    auto block = m_pModel->OnPhysicalDescriptor();
    return block ? ControlAnswer::Accept(std::move(*block)) : ControlAnswer::Stall();
}

std::vector<std::vector<std::uint8_t>> Wn1Gadget::OnOut(std::span<const std::uint8_t> transfer)
{
    // The model counts offsets as the tool does, behind a leading report id 0.
    std::vector<std::uint8_t> report{0};
    report.insert(report.end(), transfer.begin(), transfer.end());
    std::vector<SimReport> replies;
    {
        const std::lock_guard lock(m_Mutex);
        replies = m_pModel->OnOutputReport(report);
    }
    m_ReportHandled.notify_all();
    std::vector<std::vector<std::uint8_t>> transfers;
    for (const SimReport& reply : replies) {
        if (!reply.empty())
            transfers.emplace_back(reply.begin() + 1, reply.end());
    }
    return transfers;
}
