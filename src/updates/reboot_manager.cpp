#include "updates/reboot_manager.h"

namespace updates {

namespace {

constexpr uint32_t kExclusive[] = {IRebootManagerSetup::iid, IRebootManager::iid, IRebootStartInfo::iid, 0};

}  // namespace

const product_platform::LogicRegistration kRebootManagerRegistration = {
    kRebootManagerClassId,
    nullptr,
    nullptr,
    kExclusive,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &product_platform::CreateLogic<RebootManager>,
    nullptr,
};

void RebootManager::GetStartInfo(bool* started_after_reboot, uint32_t* start_kind) {
  if (started_after_reboot != nullptr) *started_after_reboot = false;
  if (start_kind != nullptr) *start_kind = kStartKindFirstStart;
}

void RebootManager::SetRebootPendingKeyName(const char* name) {
  std::lock_guard lock(m_lock);
  m_reboot_pending_key = name != nullptr ? name : "";
}

std::string RebootManager::RebootPendingKeyName() const {
  std::lock_guard lock(m_lock);
  return m_reboot_pending_key;
}

}  // namespace updates
