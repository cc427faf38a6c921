/*
 * Hands control requests and bulk writes to the simulated scanner and turns its results into what
 * the transport sends. Setup and OnOut arrive on different threads, so one mutex guards each call
 * into the model.
 */
#include "Km1Gadget.h"

#include "GadgetDescriptors.h"

std::vector<std::uint8_t> Km1Gadget::Descriptors() const
{
    return FunctionFsDescriptors(Km1InterfaceLayout());
}

ControlAnswer Km1Gadget::Setup(const UsbSetupPacket& setup, std::span<const std::uint8_t> outData)
{
    std::vector<std::uint8_t> data(outData.begin(), outData.end());
    // Gives the model a buffer of the length the host asked for.
    if (IsIn(setup))
        data.resize(setup.length);
    const std::lock_guard lock(m_Mutex);
    if (m_pModel->OnControl(setup, data) != WinError::kSuccess)
        return ControlAnswer::Stall();
    return ControlAnswer::Accept(IsIn(setup) ? std::move(data) : std::vector<std::uint8_t>{});
}

std::vector<std::vector<std::uint8_t>> Km1Gadget::OnOut(std::span<const std::uint8_t> transfer)
{
    std::vector<SimBulkReply> replies;
    {
        const std::lock_guard lock(m_Mutex);
        replies = m_pModel->OnWrite(OutAddress(), transfer);
    }
    std::vector<std::vector<std::uint8_t>> transfers;
    for (SimBulkReply& reply : replies) {
        // Replies for another pipe are dropped; the rest keep their order.
        if (reply.pipe == InAddress())
            transfers.push_back(std::move(reply.data));
    }
    return transfers;
}
