/*
 * Registers InitModeResetter under its class id, with a zero-ended list holding
 * IInitModeProcessing and CreateLogic to make it.
 */
#include "core/init_mode_resetter.h"

namespace bl_lib {

namespace {

constexpr uint32_t kExclusive[] = {IInitModeProcessing::iid, 0};

}  // namespace

const LogicRegistration kInitModeResetterRegistration = {
    kInitModeResetterClassId,
    nullptr,
    nullptr,
    kExclusive,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &product_platform::CreateLogic<InitModeResetter>,
    nullptr,
};

}  // namespace bl_lib
