/*
 * Returns an error code for an unsupported pixel type through Dispatch.
 */
#include "imaging/IpFilterMin.h"

#include "foundation/ErrorCodes.h"

int ClIpFilterMin::RefuseDataType()
{
    return QRK_ERROR_INTERNAL;
}
