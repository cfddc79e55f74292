#include "portal/hbx_other_product_registration.h"

#include <cstring>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace hbx {

namespace {

constexpr const char* kSource = kHbxOtherProductRegistrationSource;

uint64_t HashOf(const oru::string16_t& account) { return AccountHash(account.c_str(), account.size()); }

class SyncWriteLock {
 public:
  explicit SyncWriteLock(bl_lib::IProductSyncData* data) : m_data(data) { m_data->Lock(true); }
  ~SyncWriteLock() { m_data->Unlock(); }
  SyncWriteLock(const SyncWriteLock&) = delete;
  SyncWriteLock& operator=(const SyncWriteLock&) = delete;

 private:
  bl_lib::IProductSyncData* m_data;
};

class StructureLock {
 public:
  explicit StructureLock(bl::IPersistentStructure* value) : m_value(value) { m_value->Lock(); }
  ~StructureLock() { m_value->Unlock(); }
  StructureLock(const StructureLock&) = delete;
  StructureLock& operator=(const StructureLock&) = delete;

 private:
  bl::IPersistentStructure* m_value;
};

}  // namespace

constinit const product_platform::LogicRegistration kHbxOtherProductRegistrationRegistration =
    product_platform::DeclareLogic<
        HbxOtherProductRegistration,
        product_platform::Requires<bl::IPersistentStorage, IHbxAutomaticRegistration,
                                   IHbxAutomaticRegistrationNotifications, IHbxInterproductSettings>,
        product_platform::MayUse<IVpnPortalConnectedNotification>>({.clsid = kHbxOtherProductRegistrationClassId});

HbxOtherProductRegistration::HbxOtherProductRegistration(product_platform::LogicContext* context)
    : LogicImpl(context, "HbxVantOtherProductRegistration"), m_subscribers(allocator()) {
  product_platform::InterfaceSlot<bl::IPersistentStorage> slot;
  UsedAutoRegistrationCredentialsList empty;
  const oru::anydescrptr_holder_t<> initial(
      &empty, oru::SerObjDescriptorImpl<UsedAutoRegistrationCredentialsList>::GetDescriptor(), nullptr);
  m_used.attach(GetInterfaceLazy(slot)->GetStructure("", kUsedCredentialsValue, initial));
  if (!m_used) throw oru::CheckResultFailedException(kSource, 60, oru::eUnexpected);
  Report(kAutoRegistrationIdle);
}

void HbxOtherProductRegistration::AcquireDependencies() {
  Books();
  Notifications();
  PortalClient();
  VpnNotification();
}

void HbxOtherProductRegistration::Report(uint32_t state) {
  Books()->SetState(kOtherProductRegistrationName, static_cast<uint32_t>(std::strlen(kOtherProductRegistrationName)),
                    state);
}

oru::objptr_t<IHbxClient> HbxOtherProductRegistration::Agent() {
  oru::objptr_t<IHbxClient> agent;
  const oru::result_t rc = locator()->GetInterface(IHbxClient::iid, 0, agent.put_void());
  if (oru::Failed(rc) || !agent) throw oru::CheckResultFailedException(kSource, 80, oru::Failed(rc) ? rc : oru::eNoInterface);
  return agent;
}

void HbxOtherProductRegistration::OnDelayedStartup() {
  oru::CheckResult(SubscribeThrough<IHbxConnectionStatusEventSubscription>(
                       IHbxConnectionStatusEvents::iid, IHbxConnectionStatusEventSubscription::iid,
                       static_cast<IHbxConnectionStatusEvents*>(this)),
                   kSource, 90);
  const oru::result_t rc = SubscribeThrough<IHbxConnectedSubscription>(
      IHbxConnectedEvents::iid, IHbxConnectedSubscription::iid, static_cast<IHbxConnectedEvents*>(this));
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 700, << "Failed subscribe to HbxInterproductEvents, rc = " << oru::detail::HexValue32(rc));
  }
}

void HbxOtherProductRegistration::OnHbxConnected() {
  try {
    ORU_TRACE(tracer(), 700, << "Other product connected to HBX");
    PlanSearch();
  } catch (...) {
    ManageCurrentException("OnHbxConnected: ");
  }
}

void HbxOtherProductRegistration::PlanSearch() {
  const product_platform::SelfPtr self = GetSelfPtr();
  ExecuteAsync([self] {
    if (const auto logic = self.lock()) static_cast<HbxOtherProductRegistration*>(logic.get())->NotifyAboutCompatibleProduct();
  });
}

bool HbxOtherProductRegistration::IsAlreadyRegistered() {
  uint32_t status = kStatusNotRegistered;
  try {
    const oru::objptr_t<IHbxClient> agent = Agent();
    oru::CheckResult(agent->GetConnectionStatus(&status), kSource, 100);
  } catch (...) {
    ManageCurrentException("IsAlreadyRegistered: ");
    return false;
  }
  if (status == kStatusNotRegistered) return false;
  ORU_TRACE(tracer(), 700, << "hbx registration from other product: product is already registered");
  Report(kAutoRegistrationIdle);
  return true;
}

UsedAutoRegistrationCredentialsList HbxOtherProductRegistration::ReadUsed() {
  StructureLock lock(m_used.get());
  const oru::anydescrptr_holder_t<> view = m_used->Get();
  const auto* list = view.get<UsedAutoRegistrationCredentialsList>();
  if (list == nullptr) {
    throw oru::CheckResultFailedException(kSource, 110, oru::eUnexpected,
                                          oru::string16_t(u"Got unexpected type of serializable object from persistent data"));
  }
  return *list;
}

bool HbxOtherProductRegistration::IsUsed(uint64_t hash) {
  const UsedAutoRegistrationCredentialsList used = ReadUsed();
  for (const UsedAutoRegistrationCredentials& entry : used.usedCredentials) {
    if (entry.userAccountHash == hash) return true;
  }
  return false;
}

oru::result_t HbxOtherProductRegistration::MarkAccountUsed(const oru::string16_t& account) {
  StructureLock lock(m_used.get());
  UsedAutoRegistrationCredentialsList used = ReadUsed();
  const uint64_t hash = HashOf(account);
  for (const UsedAutoRegistrationCredentials& entry : used.usedCredentials) {
    if (entry.userAccountHash == hash) return oru::sFalse;
  }
  used.usedCredentials.push_back(UsedAutoRegistrationCredentials{hash});
  const oru::anydescrptr_holder_t<> holder(
      &used, oru::SerObjDescriptorImpl<UsedAutoRegistrationCredentialsList>::GetDescriptor(), nullptr);
  // A refused write keeps the list as it was: the account is not marked, and
  // the caller hears so rather than a decline that would not hold.
  const oru::result_t written = m_used->Set(holder);
  return oru::Failed(written) ? written : oru::sOk;
}

bool HbxOtherProductRegistration::FindCompatibleProduct() {
  std::lock_guard lock(state_lock());
  if (IsAlreadyRegistered()) return false;
  bl_lib::IdList sources;
  oru::CheckResult(PortalClient()->GetCredentialsSources(sources), kSource, 130);
  if (sources.empty()) {
    Report(kAutoRegistrationIdle);
    ORU_TRACE(tracer(), 700, << "Compatible products not found");
    return false;
  }
  m_candidate.reset();
  oru::objptr_t<IInterproductCredentialsService> service;
  const oru::result_t got = locator()->GetInterface(IInterproductCredentialsService::iid, 0, service.put_void());
  if (oru::Failed(got) || !service) {
    throw oru::GetInterfaceException(IInterproductCredentialsService::iid, kSource, 135,
                                     oru::Failed(got) ? got : oru::eNoInterface);
  }
  OtherProductConnectionParametersList all;
  oru::CheckResult(service->GetConnectionParameters(&all), kSource, 140);
  std::vector<const OtherProductConnectionParameters*> found;
  for (const uint32_t source : sources) {
    for (const OtherProductConnectionParameters& record : all) {
      if (record.serviceId != source) continue;
      ORU_TRACE(tracer(), 700, << "Found compatible product, accountId = " << record.accountId);
      found.push_back(&record);
      break;
    }
  }
  if (!found.empty()) {
    const UsedAutoRegistrationCredentialsList used = ReadUsed();
    for (const OtherProductConnectionParameters* record : found) {
      const uint64_t hash = HashOf(record->accountId);
      bool listed = false;
      for (const UsedAutoRegistrationCredentials& entry : used.usedCredentials) listed |= entry.userAccountHash == hash;
      if (!listed) {
        m_candidate = *record;
        break;
      }
    }
  }
  return m_candidate.has_value();
}

void HbxOtherProductRegistration::NotifyAboutCompatibleProduct() {
  try {
    uint32_t state = kAutoRegistrationIdle;
    if (oru::Succeeded(Books()->GetState(kPreinstalledRegistrationName,
                                         static_cast<uint32_t>(std::strlen(kPreinstalledRegistrationName)), &state)) &&
        state != kAutoRegistrationIdle) {
      return;
    }
    std::lock_guard lock(state_lock());
    if (!FindCompatibleProduct()) return;
    const oru::string16_t account = m_candidate->accountId;
    ORU_TRACE(tracer(), 700, << "Notify about compatible product, accountId = " << account);
    const auto snapshot = m_subscribers.TakeSnapshot();
    for (oru::IObject* sink : snapshot) static_cast<IHbxOtherProductRegistrationEvents*>(sink)->OnCompatibleProductFound(account);
  } catch (...) {
    ManageCurrentException("NotifyAboutCompatibleProduct: ");
  }
}

oru::result_t HbxOtherProductRegistration::GetCompatibleAccount(oru::string16_t* account) {
  return oru::CallAtBoundary(tracer(), "GetCompatibleAccount: ", [&] {
    if (account == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(state_lock());
    if (m_candidate) {
      *account = m_candidate->accountId;
      return oru::sOk;
    }
    PlanSearch();
    return oru::sFalse;
  });
}

oru::result_t HbxOtherProductRegistration::DeclineAccount(const oru::string16_t& account) {
  return oru::CallAtBoundary(tracer(), "DeclineAccount: ", [&] { return MarkAccountUsed(account); });
}

oru::result_t HbxOtherProductRegistration::RegisterWithAccount(const oru::string16_t& account) {
  return oru::CallAtBoundary(tracer(), "RegisterWithAccount: ", [&] {
    if (IsAlreadyRegistered()) return oru::MakeResult(0x80000067);
    std::lock_guard lock(state_lock());
    if (IsUsed(HashOf(account))) return oru::MakeResult(0x80000045);
    if (m_candidate && m_candidate->accountId == account) return RegisterUsingOtherProduct(account);
    return oru::eNotFound;
  });
}

oru::result_t HbxOtherProductRegistration::RegisterUsingOtherProduct(const oru::string16_t& account) {
  std::lock_guard lock(state_lock());
  try {
    if (IsAlreadyRegistered()) return oru::sFalse;
    if (!m_candidate) {
      ORU_TRACE(tracer(), 700, << "hbx registration from other product: connection parameters not found");
      Report(kAutoRegistrationIdle);
      return oru::sOk;
    }
    if (!(m_candidate->accountId == account)) {
      ORU_TRACE(tracer(), 500, << "hbx registration from other product NOT started: using different accountId, "
                                  "triedAccountId = "
                               << m_candidate->accountId << ", accountId = " << account);
      return oru::sFalse;
    }
    oru::objptr_t<IInterproductCredentialsService> service;
    const oru::result_t got = locator()->GetInterface(IInterproductCredentialsService::iid, 0, service.put_void());
    if (oru::Failed(got) || !service) {
      throw oru::GetInterfaceException(IInterproductCredentialsService::iid, kSource, 160,
                                       oru::Failed(got) ? got : oru::eNoInterface);
    }
    ORU_TRACE(tracer(), 700, << "hbx registration from other product: using credentials form serviceId "
                             << m_candidate->serviceId);
    Report(kAutoRegistrationInProcess);
    oru::CheckResult(service->ConnectWith(*m_candidate), kSource, 170);
    return oru::sOk;
  } catch (...) {
    Report(kAutoRegistrationIdle);
    return ManageCurrentException("RegisterUsingOtherProduct: ");
  }
}

void HbxOtherProductRegistration::StoreLogin(const oru::string16_t& login) {
  bl_lib::IProductSyncData* data = SyncData();
  SyncWriteLock lock(data);
  bl_lib::SettingsHolder* holder = data->GetData()->settingsHolder;
  if (holder == nullptr || holder->settings == nullptr) throw oru::CheckResultFailedException(kSource, 180, oru::eUnexpected);
  cStringObj& stored = holder->settings->myAccountLogin;
  bool same = stored.length == login.size();
  for (uint32_t i = 0; same && i < login.size(); ++i) same = stored.data[i] == login[i];
  if (same) return;
  oru::CheckResult(stored.assign_utf16(login.c_str()), kSource, 185);
  *holder->settingsChanged = true;
}

oru::result_t HbxOtherProductRegistration::OnConnectionStatusChanged(const uint32_t& status) {
  try {
    ORU_TRACE(tracer(), 700, << "OnConnectionStatusChanged: " << status);
    if (status != kStatusConnected) return oru::sOk;
    std::optional<oru::string16_t> login;
    {
      std::lock_guard lock(state_lock());
      const oru::objptr_t<IHbxClient> agent = Agent();
      oru::string16_t owner;
      const bool has_owner = oru::Succeeded(agent->GetHbxOwnerId(&owner));
      if (has_owner) MarkAccountUsed(owner);
      if (m_candidate) {
        if (has_owner && m_candidate->accountId == owner) {
          ORU_TRACE(tracer(), 700, << "Connected using creds from product " << m_candidate->serviceId);
          login = m_candidate->accountId;
        }
        m_candidate.reset();
      }
      if (IVpnPortalConnectedNotification* vpn = VpnNotification()) vpn->HbxConnected();
    }
    if (login) {
      StoreLogin(*login);
      Notifications()->NotifyConnectedUsingOtherProduct(*login);
    }
  } catch (...) {
    ManageCurrentException("OnConnectionStatusChanged: ");
  }
  return oru::sOk;
}

}  // namespace hbx
