#include "security/secure_desktop_verdicts_storage.h"

#include <cstdint>

#include "runtime/boundary.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace halcor_common::secure_desktop {
namespace {

constexpr const char* kSource = "security/secure_desktop_verdicts_storage.cpp";
#define ZTR_SDVS_PREFIX(name) "[halcor_common::secure_desktop::SecureDesktopVerdictsStorage::" name "] "
constexpr int64_t kTicksPerSecond = 10000000;

int64_t Now() {
  uint64_t now = 0;
  const oru::result_t rc = oru::win32::GetTickCount64(now);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  return static_cast<int64_t>(now);
}

// `now` + `time_to_live`, held at the ends of the range: the time to live is
// the host program's, and its extremes mean "for ever" and "never".
int64_t ExpiryOf(int64_t now, int64_t time_to_live) {
  if (time_to_live > 0 && now > INT64_MAX - time_to_live) return INT64_MAX;
  if (time_to_live < 0 && now < INT64_MIN - time_to_live) return INT64_MIN;
  return now + time_to_live;
}

}  // namespace

SecureDesktopVerdictsStorage::SecureDesktopVerdictsStorage(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator) {}

oru::result_t SecureDesktopVerdictsStorage::Get(uint64_t session_id, bool* actual,
                                                authentication::IAuthenticationToken** token) {
  return oru::CallAtBoundary(tracer(), ZTR_SDVS_PREFIX("Get"), [&] {
    std::lock_guard lock(m_lock);
    auto found = m_verdicts.find(session_id);
    if (found == m_verdicts.end()) {
      ORU_TRACE(tracer(), 700, << ZTR_SDVS_PREFIX("Get") << "verdict not found");
      return oru::sOk;
    }
    // Compared, not subtracted: an expiry held at the end of the range must
    // not wrap.
    const bool is_actual = found->second.expires_at > Now();
    *actual = is_actual;
    ORU_TRACE(tracer(), 700, << ZTR_SDVS_PREFIX("Get") << "verdict found: actual = " << (is_actual ? "true" : "false"));
    if (is_actual) {
      authentication::IAuthenticationToken* held = found->second.token.get();
      if (held != nullptr) held->AddRef();
      *token = held;
    }
    return oru::sOk;
  });
}

oru::result_t SecureDesktopVerdictsStorage::Set(uint64_t session_id, const int64_t* time_to_live,
                                                authentication::IAuthenticationToken* token) {
  return oru::CallAtBoundary(tracer(), ZTR_SDVS_PREFIX("Set"), [&] {
    if (time_to_live == nullptr) return static_cast<oru::result_t>(0x80000046);
    ORU_TRACE(tracer(), 700, << ZTR_SDVS_PREFIX("Set") << "set verdict: time to live = "
                             << static_cast<int64_t>(*time_to_live / kTicksPerSecond) << "s");
    oru::objptr_t<authentication::IAuthenticationToken> released;
    {
      std::lock_guard lock(m_lock);
      Entry& entry = m_verdicts[session_id];
      entry.expires_at = ExpiryOf(Now(), *time_to_live);
      released = std::move(entry.token);
      entry.token = oru::objptr_t<authentication::IAuthenticationToken>::share(token);
    }
    return oru::sOk;
  });
}

}  // namespace halcor_common::secure_desktop
