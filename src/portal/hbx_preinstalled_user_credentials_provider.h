// HbxPreinstalledCredentialsProvider (class id 0x7577C58D): the user id and
// one-time registration secret that the maker's downloader left in the root
// of the persistent storage ("UserId", "OneTimeRegistrationSharedSecret").
// The secret is moved at construction into a value of ours sealed to the
// machine ("OneTimeRegistrationSharedSecretSealed") and the clear one is
// emptied; a secret that cannot be sealed stays where it was. All three
// values are sensitive, so the storage never traces them.
//
// Threading: any thread; each value has its own lock.
#pragma once

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "portal/public/auto_registration.h"
#include "runtime/vector.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxPreinstalledCredentialsProviderClassId = 0x7577C58D;
inline constexpr const char* kHbxPreinstalledCredentialsProviderSource = "hbx_preinstalled_user_credentials_provider";
inline constexpr const char kPreinstalledUserIdValue[] = "UserId";
inline constexpr const char kPreinstalledSecretValue[] = "OneTimeRegistrationSharedSecret";
inline constexpr const char kPreinstalledSealedSecretValue[] = "OneTimeRegistrationSharedSecretSealed";

extern const product_platform::LogicRegistration kHbxPreinstalledCredentialsProviderRegistration;

class HbxPreinstalledCredentialsProvider final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IHbxPreinstalledUserCredentials>> {
 public:
  // Throws what the storage lookup throws.
  explicit HbxPreinstalledCredentialsProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetPreinstalledUserId(oru::string8_t* user_id) override;
  // Unsealed; a blob that cannot be unsealed counts as no secret.
  oru::result_t GetOneTimeRegistrationSharedSecret(oru::string8_t* secret) override;
  oru::result_t Clear() override;

 private:
  ~HbxPreinstalledCredentialsProvider() override = default;

  void SealClearSecret();

  bl::PersistentParam<oru::string8_t> m_user_id;
  bl::PersistentParam<oru::string8_t> m_secret;
  bl::PersistentParam<oru::blob_t> m_sealed_secret;
};

}  // namespace hbx
