/*
 * Classifies USB ids and collects scanner ids per interface class, both by scanning the constant
 * family and model tables, so new table rows need no change here.
 */
#include "platform/DeviceFamilies.h"

EDeviceType GetDeviceType(std::uint16_t vendorId, std::uint16_t productId)
{
    if (const STDeviceModel* pModel = FindDeviceModel({vendorId, productId}))
        return pModel->eType;
    return vendorId == ZELMORIX_VID ? eDeviceUnknown : eDeviceNone;
}

UsbInterfaceClassTable GetFamilyInterfaceClasses()
{
    UsbInterfaceClassTable classes;
    for (const STDeviceFamily& family : kDeviceFamilies) {
        if (family.pInterfaceClass == nullptr)
            continue;
        // KM2, KM1 and KM10 share one class, so their ids gather under one key, in family order.
        auto& vIds = classes[*family.pInterfaceClass];
        for (const STDeviceModel& model : kDeviceModels) {
            for (const EDeviceType eType : family.types) {
                if (model.eType == eType)
                    vIds.emplace_back(model.id.nVendorId, model.id.nProductId);
            }
        }
    }
    return classes;
}
