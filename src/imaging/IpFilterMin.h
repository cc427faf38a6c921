#pragma once

#include "imaging/IpFilterExtreme.h"

#include <memory>

// Smallest sample of the window; an unknown pixel type returns -101.
class ClIpFilterMin : public ClIpFilterExtreme
{
public:
    ClIpFilterMin() : ClIpFilterExtreme(false) {}

    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<ClIpFilterMin>(); }
    const char* GetName() const override { return "ClIpFilterMin"; }

protected:
    int RefuseDataType() override;
};
