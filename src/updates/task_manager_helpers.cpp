#include "updates/task_manager_helpers.h"

#include "runtime/exception.h"
#include "runtime/result.h"

namespace task_manager_helpers {

oru::objptr_t<ITmObject> GetProfile(ITaskManager& provider, const char* name) {
  oru::objptr_t<ITmObject> profile;
  oru::result_t rc = tm_profile::GetProfile(provider, name, profile.put());
  if (oru::Succeeded(rc) && !profile) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, kGetProfileLine, rc);
  return profile;
}

bool IsProfileEnabled(ITmObject& profile) {
  tm_profile::ProfileInfo info{};
  const oru::result_t rc = tm_profile::GetInfo(profile, tm_profile::kInfoGeneral, &info);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, kIsProfileEnabledLine, rc);
  return info.enabled != 0;
}

}  // namespace task_manager_helpers
