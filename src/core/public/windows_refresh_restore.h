// The restore after a Windows refresh, as the logic that runs it and the
// components that react to restored secure-storage entries see it.
#pragma once

#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "runtime/iobject.h"
#include "runtime/result.h"

struct IWindowsRefreshRestore : oru::IObject {
  static constexpr oru::iid_t iid = 0xAE37BA11;

  // 0 when settings were restored (or old settings of another Windows
  // version were forgotten), 1 when there was nothing to restore,
  // 0x80000045 when the old settings are not to be trusted, a failure code
  // when a step failed.
  virtual oru::result_t Restore() = 0;  // slot 3
  // Connects `callback`, called each time a restore brought entries back; no
  // longer called once `tracked` is gone.
  virtual boost::signals2::connection ConnectRestored(std::function<void()> callback,
                                                      boost::weak_ptr<void> tracked) = 0;  // slot 4

 protected:
  ~IWindowsRefreshRestore() = default;
};
