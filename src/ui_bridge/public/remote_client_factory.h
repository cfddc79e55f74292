// The factory of the remote clients of user-interface processes.
#pragma once

#include "runtime/iobject.h"


inline constexpr oru::clsid_t kRemoteClientFactoryClassId = 0xBDD5F0E1;


struct IRemoteClientFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xFE614BF3;

  // Shuts the factory down: no new sessions from now on.
  virtual oru::result_t Shutdown() = 0;  // slot 3

 protected:
  ~IRemoteClientFactory() = default;
};
