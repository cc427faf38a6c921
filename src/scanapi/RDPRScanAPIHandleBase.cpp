/*
 * Supplies what a scanner family inherits without an override: the memory-size query succeeds and
 * leaves its output untouched, while the API version and both power-safe calls end in a
 * ClException.
 */
#include "scanapi/RDPRScanAPIHandleBase.h"

#include "foundation/Exception.h"

bool ClRDPRScanAPIHandleBase::GetExtMemorySize(std::uint16_t*)
{
    return true;
}

void ClRDPRScanAPIHandleBase::GetApiVersion(char*, std::size_t*)
{
    throw ClException("No API version available.", QRK_ERROR_UNSUPPORTED_FEATURE, false);
}

void ClRDPRScanAPIHandleBase::SetPowerSafeMode()
{
    throw ClException("SetPowerSafeMode not supported", QRK_ERROR_NOT_IMPLEMENTED, false);
}

void ClRDPRScanAPIHandleBase::GetPowerSafeMode()
{
    throw ClException("GetPowerSafeMode not supported", QRK_ERROR_NOT_IMPLEMENTED, false);
}
