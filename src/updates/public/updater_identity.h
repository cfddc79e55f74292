// Who asks when the host's bases updater contacts the update servers: the
// identity record the updater asks for on every request (0x9C1CC97E).
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace updates {

inline constexpr oru::types::serid_t kUpdaterClientIdentitySerId = 0x236C2371;

struct UpdaterClientIdentity {
  uint32_t applicationId = 0;
  uint8_t requestNumber = 0;
  uint8_t installationId[16] = {};  // the bytes in the order of the id text's hex pairs
  uint32_t buildMajor = 0;
  uint32_t buildMinor = 0;
  uint32_t buildRelease = 0;
  uint32_t buildNumber = 0;
};
ORU_SER_OBJECT(UpdaterClientIdentity, kUpdaterClientIdentitySerId);

struct IUpdaterIdentityProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x9C1CC97E;
  // A new identity record in *holder; on a failure the holder is left as it was.
  virtual oru::result_t GetIdentity(oru::anydescrptr_holder_t<>* holder) = 0;  // slot 3

 protected:
  ~IUpdaterIdentityProvider() = default;
};

}  // namespace updates
