#pragma once

// The simulated KM1 on the bus: a vendor interface with bulk OUT 0x01 and bulk IN 0x82; control
// requests to the interface go to the model.

#include "GadgetFunction.h"
#include "support/SimKM1Device.h"

#include <memory>
#include <mutex>

class Km1Gadget final : public GadgetFunction
{
public:
    explicit Km1Gadget(std::shared_ptr<SimKM1Device> model) : m_pModel(std::move(model)) {}

    std::vector<std::uint8_t> Descriptors() const override;
    std::uint8_t InAddress() const override { return 0x82; }
    std::uint8_t OutAddress() const override { return 0x01; }
    std::size_t OutTransferSize() const override { return 512; }

    ControlAnswer Setup(const UsbSetupPacket& setup, std::span<const std::uint8_t> outData) override;
    std::vector<std::vector<std::uint8_t>> OnOut(std::span<const std::uint8_t> transfer) override;

private:
    std::shared_ptr<SimKM1Device> m_pModel;
    std::mutex m_Mutex;
};
