#pragma once

#include "imaging/IpFilterExtreme.h"

#include <memory>

// Largest sample of the window; an unknown pixel type throws -35.
class ClIpFilterMax : public ClIpFilterExtreme
{
public:
    ClIpFilterMax() : ClIpFilterExtreme(true) {}

    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<ClIpFilterMax>(); }
    const char* GetName() const override { return "ClIpFilterMax"; }

protected:
    int RefuseDataType() override;
};
