// CryptoHelperProvider (class id 0xF075A770): follows the host's secure
// storage (0xC4A51CDE) and hands out the older framework's crypto-helper
// object on request.
//
// When every logic exists (0x7F0A13D9) it takes the secure storage from the
// host locator; unless the product restarts as a service only (start kind 1)
// it runs the Windows-refresh restore (0xAE37BA11) once, and the storage
// counts as available when that answers 0. The request event 0xA799358A for
// "CryptoHelperService" makes the crypto-helper object once (system slot 45
// of the framework's root) and answers it from then on; while the product
// stops no object is made (0x80000040). Prepare-to-stop (0x639775C8) tells the
// storage's restore interface. Destruction shuts the storage's remote-client
// factory down and closes the object.
//
// Threading: events may come on any thread; the object is made and read under
// the logic's state lock, the interface slots are filled by compare-exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/secure_storage_interfaces.h"
#include "core/public/tm_events.h"
#include "core/public/windows_refresh_restore.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

struct ICryptoHelperProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x2386B4BE;

  virtual bool IsSecureStorageAvailable() = 0;  // slot 3

 protected:
  ~ICryptoHelperProvider() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kCryptoHelperProviderClassId = 0xF075A770;
inline constexpr const char* kCryptoHelperServiceName = "CryptoHelperService";
// The framework's class of the crypto-helper object.
inline constexpr uint32_t kCryptoHelperInterface = 0xFDE9;
inline constexpr uint32_t kCryptoHelperPlugin = 0xE2C5;
// The answer to a request for another service.
inline constexpr oru::result_t kServiceRequestNotHandled = oru::MakeResult(0x80027001);

// Not in the production table yet: the restore logic it requires is not
// built.
extern const LogicRegistration kCryptoHelperProviderRegistration;

class CryptoHelperProvider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<ICryptoHelperProvider, product_platform::listing::kExclusive>,
          product_platform::Sink<IObjectInitDoneEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IServiceObjectRequestEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IProductPrepareToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit CryptoHelperProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  bool IsSecureStorageAvailable() override;
  oru::result_t OnObjectInitDone() override;
  oru::result_t OnServiceObjectRequest(const char* service_name, belvok::ObjectRef** out) override;
  void OnPrepareToStop() override;

  // The crypto-helper object made so far (null when none).
  belvok::ObjectRef* crypto_helper() const;

 private:
  ~CryptoHelperProvider() override;

  // Under the state lock.
  oru::result_t MakeCryptoHelper();
  void CloseCryptoHelper() noexcept;
  // The restore interface for its first caller; null afterwards.
  oru::objptr_t<IWindowsRefreshRestore> TakeRestore();

  product_platform::InterfaceSlot<IProductLifeCycleState> m_life_cycle;
  product_platform::InterfaceSlot<IWindowsRefreshRestore> m_restore;
  std::atomic<bool> m_available{false};
  oru::objptr_t<ISecureStorage> m_secure_storage;  // under the state lock
  belvok::ObjectRef* m_crypto_helper = nullptr;  // under the state lock
  bool m_close_crypto_helper = true;
};

}  // namespace bl_lib
