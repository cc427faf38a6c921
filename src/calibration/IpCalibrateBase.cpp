/*
 * Runs Initiate before Calibrate; failures leave as exceptions, so a value that comes back is
 * QRK_SUCCESS.
 */
#include "calibration/IpCalibrateBase.h"

#include "foundation/ErrorCodes.h"
#include "foundation/SDKLogger.h"

int ClIpCalibrateBase::Process()
{
    WriteTrace(7, "ClIpCalibrateBase::Process() Enter");
    Initiate();
    Calibrate();
    WriteTrace(7, "ClIpCalibrateBase::Process() Leaving(%d), %s", QRK_SUCCESS, GetErrorText(QRK_SUCCESS));
    return QRK_SUCCESS;
}
