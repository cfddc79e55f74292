#include "portal/hbx_preinstalled_credentials_registration.h"

#include <cstring>

#include "core/public/agreements_service.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"

namespace hbx {

namespace {

constexpr const char* kSource = kHbxPreinstalledCredentialsRegistrationSource;

class SyncLock {
 public:
  SyncLock(bl_lib::IProductSyncData* data, bool writer) : m_data(data) { m_data->Lock(writer); }
  ~SyncLock() { m_data->Unlock(); }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;

 private:
  bl_lib::IProductSyncData* m_data;
};

agreements::IAgreementsService* AgreementsOf(oru::IServiceLocator* locator, oru::objptr_t<agreements::IAgreementsService>& held) {
  const oru::result_t rc = locator->GetInterface(agreements::IAgreementsService::iid, 0, held.put_void());
  if (oru::Failed(rc) || !held) {
    throw oru::GetInterfaceException(agreements::IAgreementsService::iid, kSource, 90, oru::Failed(rc) ? rc : oru::eNoInterface);
  }
  return held.get();
}

void TraceFailedClear(oru::result_t rc) {
  oru::detail::TraceFailedSucceededCheck(oru::detail::GetModuleTracerHolder().get(), kSource, 200, "Get<IHbxPreinstalledUserCredentials>()->Clear()", rc);
}

}  // namespace

constinit const product_platform::LogicRegistration kHbxPreinstalledCredentialsRegistrationRegistration =
    product_platform::DeclareLogic<HbxPreinstalledCredentialsRegistration,
                                   product_platform::Requires<bl_lib::IProductLifeCycleState, IHbxAutomaticRegistration,
                                                              IHbxPreinstalledUserCredentials>>(
        {.clsid = kHbxPreinstalledCredentialsRegistrationClassId});

HbxPreinstalledCredentialsRegistration::HbxPreinstalledCredentialsRegistration(product_platform::LogicContext* context)
    : LogicImpl(context, "HbxPreinstalledCredentialsRegistration") {
  const bool init_mode = LifeCycle()->IsInitMode();
  Report(init_mode && HasCredentials() ? kAutoRegistrationWaiting : kAutoRegistrationIdle);
}

void HbxPreinstalledCredentialsRegistration::AcquireDependencies() {
  LifeCycle();
  Books();
  Credentials();
}

void HbxPreinstalledCredentialsRegistration::Report(uint32_t state) {
  Books()->SetState(kPreinstalledRegistrationName, static_cast<uint32_t>(std::strlen(kPreinstalledRegistrationName)),
                    state);
}

bool HbxPreinstalledCredentialsRegistration::HasCredentials() {
  oru::string8_t user_id;
  if (oru::Failed(Credentials()->GetPreinstalledUserId(&user_id)) || user_id.empty()) return false;
  oru::string8_t secret;
  return oru::Succeeded(Credentials()->GetOneTimeRegistrationSharedSecret(&secret)) && !secret.empty();
}

bool HbxPreinstalledCredentialsRegistration::IsPortalAgreementAvailable() {
  oru::objptr_t<agreements::IAgreementsService> held;
  const oru::result_t rc = AgreementsOf(locator(), held)->IsAgreementAvailable(oru::string8_t(kPortalAgreementId));
  ORU_TRACE(tracer(), 700, << "MyM agreement availability result: " << oru::detail::HexValue32(rc));
  oru::CheckResult(rc, kSource, 100);
  return rc == oru::sOk;
}

bool HbxPreinstalledCredentialsRegistration::IsPortalAgreementAccepted() {
  oru::objptr_t<agreements::IAgreementsService> held;
  return AgreementsOf(locator(), held)->IsAccepted(oru::string8_t(kPortalAgreementId)) == oru::sOk;
}

oru::objptr_t<IHbxClient> HbxPreinstalledCredentialsRegistration::Agent() {
  oru::objptr_t<IHbxClient> agent;
  const oru::result_t rc = locator()->GetInterface(IHbxClient::iid, 0, agent.put_void());
  if (oru::Failed(rc) || !agent) throw oru::CheckResultFailedException(kSource, 110, oru::Failed(rc) ? rc : oru::eNoInterface);
  return agent;
}

uint32_t HbxPreinstalledCredentialsRegistration::ConnectionStatus(IHbxClient* agent) {
  uint32_t status = kStatusNotRegistered;
  oru::CheckResult(agent->GetConnectionStatus(&status), kSource, 114);
  return status;
}

bool HbxPreinstalledCredentialsRegistration::ShouldAcceptPortalAgreement() {
  if (!IsPortalAgreementAvailable()) {
    ORU_TRACE(tracer(), 700, << "Acceptance of MyM not available");
    return false;
  }
  const oru::objptr_t<IHbxClient> agent = Agent();
  const bool answer = ConnectionStatus(agent.get()) != kStatusNotRegistered && !IsPortalAgreementAccepted();
  ORU_TRACE(tracer(), 700, << "ConnectionStatus == " << (answer ? 1 : 0));
  return answer;
}

void HbxPreinstalledCredentialsRegistration::AcceptPortalAgreement() {
  try {
    oru::objptr_t<agreements::IAgreementsService> held;
    oru::CheckResult(AgreementsOf(locator(), held)->SetAgreementAcceptance(oru::string8_t(kPortalAgreementId), true),
                     kSource, 130);
  } catch (...) {
    ManageCurrentException("Can't accept MyM: ");
  }
}

oru::string16_t HbxPreinstalledCredentialsRegistration::AccountLogin() {
  bl_lib::IProductSyncData* data = SyncData();
  SyncLock lock(data, false);
  const bl_lib::SettingsHolder* holder = data->GetData()->settingsHolder;
  if (holder == nullptr || holder->settings == nullptr) throw oru::CheckResultFailedException(kSource, 140, oru::eUnexpected);
  const cStringObj& stored = holder->settings->myAccountLogin;
  return oru::string16_t(stored.data != nullptr ? stored.data : u"", stored.length);
}

// --- events ---

void HbxPreinstalledCredentialsRegistration::OnPostInstall(uint32_t reason) {
  try {
    ORU_TRACE(tracer(), 700, << "OnPostInstall reason: " << reason);
    if (ShouldAcceptPortalAgreement() && reason == kPostInstallSilentUpgrade) AcceptPortalAgreement();
    PostInstallationStep();
  } catch (...) {
    ManageCurrentException("OnPostInstall: ");
  }
}

void HbxPreinstalledCredentialsRegistration::OnPostMigrate() {
  try {
    ORU_TRACE(tracer(), 700, << "OnPostMigrate");
    if (ShouldAcceptPortalAgreement()) AcceptPortalAgreement();
    PostInstallationStep();
  } catch (...) {
    ManageCurrentException("OnPostMigrate: ");
  }
}

void HbxPreinstalledCredentialsRegistration::OnPostOsUpgrade() {
  try {
    ORU_TRACE(tracer(), 700, << "OnPostOsUpgrade");
    PostInstallationStep();
  } catch (...) {
    ManageCurrentException("OnPostOsUpgrade: ");
  }
}

void HbxPreinstalledCredentialsRegistration::PostInstallationStep() {
  bool run = false;
  {
    std::lock_guard lock(state_lock());
    m_post_install_seen = true;
    if (HasCredentials()) Report(kAutoRegistrationWaiting);
    run = m_delayed_start_seen;
  }
  if (run && !IsPortalAgreementAvailable()) static_cast<IHbxPreinstalledCredentialsRegistration*>(this)->Register();
}

void HbxPreinstalledCredentialsRegistration::OnDelayedStartup() {
  try {
    bool run = false;
    {
      std::lock_guard lock(state_lock());
      m_delayed_start_seen = true;
      run = m_post_install_seen;
    }
    if (run && !IsPortalAgreementAvailable()) static_cast<IHbxPreinstalledCredentialsRegistration*>(this)->Register();
  } catch (...) {
    ManageCurrentException("OnDelayedStartup: ");
  }
}

// --- the interface ---

oru::result_t HbxPreinstalledCredentialsRegistration::ClearAfterAttempt() {
  const oru::result_t rc = Credentials()->Clear();
  if (oru::Failed(rc)) TraceFailedClear(rc);
  return rc;
}

oru::result_t HbxPreinstalledCredentialsRegistration::Register() {
  std::lock_guard guard(m_register_lock);
  try {
    return RegisterLocked();
  } catch (...) {
    // The credentials go after a failed attempt too; what fails here is
    // traced and does not hide the attempt's code.
    oru::result_t cleared = oru::sOk;
    try {
      Report(kAutoRegistrationIdle);
    } catch (...) {
      ManageCurrentException("Register: ");
    }
    try {
      cleared = ClearAfterAttempt();
    } catch (...) {
      ManageCurrentException("Register: ");
    }
    if (oru::Failed(cleared)) return cleared;
    return ManageCurrentException("Register: ");
  }
}

oru::result_t HbxPreinstalledCredentialsRegistration::RegisterLocked() {
  const oru::objptr_t<IHbxClient> agent = Agent();
  if (ConnectionStatus(agent.get()) != kStatusNotRegistered) {
    ORU_TRACE(tracer(), 700, << "hbx registration from downloader: product is already registered");
    Report(kAutoRegistrationIdle);
    return oru::sOk;
  }
  const oru::string16_t user_name = AccountLogin();
  oru::string8_t user_id;
  oru::string8_t secret;
  oru::CheckResult(Credentials()->GetPreinstalledUserId(&user_id), kSource, 160);
  oru::CheckResult(Credentials()->GetOneTimeRegistrationSharedSecret(&secret), kSource, 161);
  if (secret.empty()) {
    ORU_TRACE(tracer(), 700, << "hbx registration from downloader: cannot find required parameters");
    Report(kAutoRegistrationIdle);
    return oru::eNotFound;
  }
  Report(kAutoRegistrationInProcess);
  oru::CheckResult(agent->RegisterByOneTimePassword(user_name, user_id, secret), kSource, 170);
  ORU_TRACE(tracer(), 700, << "hbx registration from downloader succeeded");
  return ClearAfterAttempt();
}

oru::result_t HbxPreinstalledCredentialsRegistration::Decline() {
  return oru::CallAtBoundary(tracer(), "Decline: ", [&] {
    if (ShouldAcceptPortalAgreement()) return Agent()->Unregister();
    return Credentials()->Clear();
  });
}

oru::result_t HbxPreinstalledCredentialsRegistration::IsPending() {
  return oru::CallAtBoundary(tracer(), "IsPending: ", [&] {
    if (HasCredentials()) return oru::sOk;
    return ShouldAcceptPortalAgreement() ? oru::sOk : oru::sFalse;
  });
}

oru::result_t HbxPreinstalledCredentialsRegistration::GetAccountName(oru::string16_t* account) {
  return oru::CallAtBoundary(tracer(), "GetAccountName: ", [&] {
    if (account == nullptr) return oru::eInvalidArgument;
    if (ShouldAcceptPortalAgreement()) return Agent()->GetHbxOwnerId(account);
    if (HasCredentials()) {
      *account = AccountLogin();
      return oru::sOk;
    }
    return oru::sFalse;
  });
}

}  // namespace hbx
