// The verdicts storage (class id 0xA7732143): per key, the last positive
// confirmation verdict with the time it may stand in for a new one and the
// token the answer made. Kept in memory only; an expired entry stays until
// the next Set for its key overwrites it.
//
// Threading: any thread; one lock guards the map, the clock reading and the
// handing out of a token.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "security/public/secure_desktop.h"

namespace halcor_common::secure_desktop {

class SecureDesktopVerdictsStorage final : public oru::LocatorObjectImpl<ISecureDesktopVerdictsStorage> {
 public:
  explicit SecureDesktopVerdictsStorage(oru::IServiceLocator* locator);

  oru::result_t Get(uint64_t session_id, bool* actual, authentication::IAuthenticationToken** token) override;
  oru::result_t Set(uint64_t session_id, const int64_t* time_to_live,
                    authentication::IAuthenticationToken* token) override;

 private:
  struct Entry {
    int64_t expires_at = 0;  // monotonic, 100-ns units
    oru::objptr_t<authentication::IAuthenticationToken> token;
  };

  std::mutex m_lock;
  std::unordered_map<uint64_t, Entry> m_verdicts;
};

}  // namespace halcor_common::secure_desktop
