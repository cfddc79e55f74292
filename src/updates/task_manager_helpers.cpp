/*
 * Wraps the task-profile calls so that a failed result leaves as an exception carrying a fixed
 * source name and line, and callers need no result checks of their own.
 */
#include "updates/task_manager_helpers.h"

#include "runtime/exception.h"
#include "runtime/result.h"
#include "updates/logic_task_manager.h"

namespace task_manager_helpers {

oru::objptr_t<ITmObject> GetProfile(ITaskManager& provider, const char* name) {
  oru::objptr_t<ITmObject> profile;
  oru::result_t rc = tm_profile::GetProfile(provider, name, profile.put());
  // Turning an empty success into a failure means the returned profile is never null.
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

void SetProfileStateAsync(oru::IServiceLocator* locator, const char* name, bool enabled,
                          const std::function<void(bool applied)>& completion) {
  const oru::result_t rc = updates::logic_tm::SetProfileState(
      locator, name, enabled ? updates::logic_tm::kStateRun : updates::logic_tm::kStateStop, 0);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kAsyncSource, kSetStateAsyncLine, rc);
  // Runs on the calling thread before this function returns, and always with true; a refused
  // request throws above without calling it.
  if (completion) completion(true);
}

}  // namespace task_manager_helpers
