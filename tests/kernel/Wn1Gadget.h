#pragma once

// The simulated WN1 on the bus: a HID interface with an interrupt IN and OUT endpoint whose
// reports carry no report id, answering the HID class descriptors and the physical descriptor on
// ep0.

#include "GadgetFunction.h"
#include "support/SimWN1Device.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class Wn1Gadget final : public GadgetFunction
{
public:
    explicit Wn1Gadget(std::shared_ptr<SimWN1Device> model,
                       std::chrono::milliseconds captureWait = std::chrono::milliseconds(2000));

    std::vector<std::uint8_t> Descriptors() const override;
    std::uint8_t InAddress() const override { return 0x81; }
    std::uint8_t OutAddress() const override { return 0x02; }
    std::size_t OutTransferSize() const override { return 64; }

    ControlAnswer Setup(const UsbSetupPacket& setup, std::span<const std::uint8_t> outData) override;
    std::vector<std::vector<std::uint8_t>> OnOut(std::span<const std::uint8_t> transfer) override;

private:
    ControlAnswer PhysicalDescriptor();

    std::shared_ptr<SimWN1Device> m_pModel;
    const std::chrono::milliseconds m_CaptureWait;
    std::mutex m_Mutex; // the model is not thread-safe
    std::condition_variable m_ReportHandled;
};
