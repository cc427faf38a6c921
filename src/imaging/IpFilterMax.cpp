/*
 * Throws for an unsupported pixel type, so Dispatch returns no code.
 */
#include "imaging/IpFilterMax.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

int ClIpFilterMax::RefuseDataType()
{
    throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE);
}
