#include "portal/hbx_preinstalled_user_credentials_provider.h"

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "security/public/safe_crypto_api.h"

namespace hbx {

namespace {

using halcor_common::crypto_provider::ByteVector;
using halcor_common::crypto_provider::ISafeCryptoAPI;

// Bound to the machine, not to the user the service runs as.
constexpr uint32_t kMachineScope = 0x4;
constexpr uint32_t kClearUserIdLine = 60;
constexpr uint32_t kClearSecretLine = 64;

void TraceFailedSet(const char* expression, uint32_t line, oru::result_t rc) {
  oru::detail::TraceFailedSucceededCheck(oru::detail::GetModuleTracerHolder().get(), kHbxPreinstalledCredentialsProviderSource, static_cast<int32_t>(line), expression, rc);
}

oru::objptr_t<ISafeCryptoAPI> Crypto(oru::IServiceLocator* locator) {
  oru::objptr_t<ISafeCryptoAPI> crypto;
  const oru::result_t rc = locator->GetInterface(ISafeCryptoAPI::iid, 0, crypto.put_void());
  if (oru::Failed(rc) || !crypto) throw oru::GetInterfaceException(ISafeCryptoAPI::iid, kHbxPreinstalledCredentialsProviderSource, 40, oru::Failed(rc) ? rc : oru::eNoInterface);
  return crypto;
}

// The value as the downloader may have left it: an 8-bit string, or a plain
// registry string, which reads back as 16-bit text (taken as UTF-8). Never
// traced: these values are secrets.
oru::string8_t TextOf(const bl::PersistentParam<oru::string8_t>& param) {
  bl::IPersistentValue* value = param.value();
  oru::string8_t text;
  value->Lock();
  try {
    const oru::variant_t& current = value->Get();
    if (current.tag() == oru::variant_t::kString8) {
      text = current.get<oru::string8_t>();
    } else if (current.tag() == oru::variant_t::kString16) {
      const oru::string16_t& wide = current.get<oru::string16_t>();
      if (oru::text::detail::ConvertUtf16ToMultiByte(wide.c_str(), wide.c_str() + wide.size(), text) < 0) text.clear();
    }
  } catch (...) {
    text.clear();
  }
  value->Unlock();
  return text;
}

}  // namespace

constinit const product_platform::LogicRegistration kHbxPreinstalledCredentialsProviderRegistration =
    product_platform::DeclareLogic<HbxPreinstalledCredentialsProvider,
                                   product_platform::Requires<bl::IPersistentStorage>>(
        {.clsid = kHbxPreinstalledCredentialsProviderClassId});

HbxPreinstalledCredentialsProvider::HbxPreinstalledCredentialsProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "HbxPreinstalledCredentialsProvider") {
  product_platform::InterfaceSlot<bl::IPersistentStorage> slot;
  bl::IPersistentStorage* storage = GetInterfaceLazy(slot);
  m_user_id.Create(storage, "", kPreinstalledUserIdValue, oru::string8_t(), tracer(), true);
  m_secret.Create(storage, "", kPreinstalledSecretValue, oru::string8_t(), tracer(), true);
  m_sealed_secret.Create(storage, "", kPreinstalledSealedSecretValue, oru::blob_t(), tracer(), true);
  SealClearSecret();
}

void HbxPreinstalledCredentialsProvider::SealClearSecret() {
  try {
    const oru::string8_t clear = TextOf(m_secret);
    if (clear.empty()) return;
    ByteVector data;
    data.append(clear.c_str(), clear.c_str() + clear.size());
    ByteVector sealed;
    oru::CheckResult(Crypto(locator())->ProtectData(data, ByteVector(), kMachineScope, sealed),
                     kHbxPreinstalledCredentialsProviderSource, 80);
    oru::blob_t blob;
    blob.append(sealed.begin(), sealed.end());
    oru::CheckResult(m_sealed_secret.Set(blob), kHbxPreinstalledCredentialsProviderSource, 84);
    oru::CheckResult(m_secret.Set(oru::string8_t()), kHbxPreinstalledCredentialsProviderSource, 86);
  } catch (...) {
    // The clear value stays, so nothing is lost; it is sealed at the next start.
    ManageCurrentException("Can't seal the one-time registration secret: ");
  }
}

oru::result_t HbxPreinstalledCredentialsProvider::GetPreinstalledUserId(oru::string8_t* user_id) {
  if (user_id == nullptr) return oru::eInvalidArgument;
  *user_id = TextOf(m_user_id);
  return oru::sOk;
}

oru::result_t HbxPreinstalledCredentialsProvider::GetOneTimeRegistrationSharedSecret(oru::string8_t* secret) {
  if (secret == nullptr) return oru::eInvalidArgument;
  const oru::blob_t sealed = m_sealed_secret.Get();
  if (sealed.empty()) {
    // Only when sealing failed at start.
    *secret = TextOf(m_secret);
    return oru::sOk;
  }
  secret->clear();
  try {
    ByteVector data;
    data.append(sealed.begin(), sealed.end());
    ByteVector clear;
    const oru::result_t rc = Crypto(locator())->UnprotectData(data, ByteVector(), kMachineScope, clear);
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "The sealed one-time registration secret cannot be unsealed, rc = "
                               << oru::detail::HexValue32(rc));
      return oru::sOk;
    }
    secret->assign(reinterpret_cast<const char*>(clear.data()), clear.size());
  } catch (...) {
    ManageCurrentException("The sealed one-time registration secret cannot be unsealed: ");
  }
  return oru::sOk;
}

oru::result_t HbxPreinstalledCredentialsProvider::Clear() {
  oru::result_t rc = m_user_id.Set(oru::string8_t());
  if (oru::Failed(rc)) {
    TraceFailedSet("m_preinstalledUserId.Set(userId)", kClearUserIdLine, rc);
    return rc;
  }
  rc = m_secret.Set(oru::string8_t());
  if (oru::Failed(rc)) {
    TraceFailedSet("m_oneTimeRegistrationSharedSecret.Set(secret)", kClearSecretLine, rc);
    return rc;
  }
  rc = m_sealed_secret.Set(oru::blob_t());
  if (oru::Failed(rc)) {
    TraceFailedSet("m_oneTimeRegistrationSharedSecret.Set(secret)", kClearSecretLine, rc);
    return rc;
  }
  return oru::sOk;
}

}  // namespace hbx
