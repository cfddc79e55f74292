#include "diagnostics/machine_id_service.h"

#include "common/agreements.h"
#include "common/environment_variables.h"
#include "contracts/acceptance/acceptance_subscription.h"
#include "core/components/test_environment_checker.h"
#include "core/framework/logic_declaration.h"
#include "core/public/system_info_provider.h"
#include "platform_utils/guid_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"

namespace diagnostics {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

constexpr const char* kNodeName = "MachineIdService";
constexpr const char* kValueName = "MachineId";

template <class I>
oru::objptr_t<I> LocatorInterface(oru::IServiceLocator* locator, uint32_t line) {
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(I::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kMachineIdServiceSource, line, rc);
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

oru::string16_t WithoutBraces(const oru::string16_t& text) {
  oru::string16_t out;
  for (char16_t c : text.view()) {
    if (c != u'{' && c != u'}') out.push_back(c);
  }
  return out;
}

}  // namespace

constinit const product_platform::LogicRegistration kMachineIdServiceRegistration =
    product_platform::DeclareLogic<MachineIdService, product_platform::Requires<bl::IPersistentStorage>>(
        {.clsid = kMachineIdServiceClassId});

MachineIdService::MachineIdService(product_platform::LogicContext* context)
    : LogicImpl(context, "MachineIdService") {
  bl::IPersistentStorage* storage = Storage();
  if (storage == nullptr) {
    throw oru::GetInterfaceException(bl::IPersistentStorage::iid, kMachineIdServiceSource, 30, oru::eNoInterface);
  }
  m_machine_id.Create(storage, kNodeName, kValueName, oru::string16_t(), tracer());
  agreements::AcceptanceSubscription subscription = agreements::SubscribeToAcceptanceChanges(locator(), this);
  RegisterSubscription(subscription.result, std::move(subscription.unsubscriber), IAcceptanceFactChangedEvent::iid,
                       nullptr, IAgreementChangedEventsSubscription::iid);
}

void MachineIdService::AcquireDependencies() { Storage(); }

bl::IPersistentStorage* MachineIdService::Storage() { return GetInterfaceLazy(m_storage); }

uint32_t MachineIdService::checkState() const {
  std::lock_guard lock(m_lock);
  return m_check_state;
}

oru::result_t MachineIdService::GetMachineIdString(oru::string16_t& out, bool synchronous) {
  oru::result_t rc = oru::sOk;
  if (synchronous) {
    rc = CheckMachineId(false);
  } else {
    std::array<uint8_t, 16> ignored{};
    // Nothing stored yet is no failure of the text form: its callers take an
    // empty text as "no identifier".
    GetMachineId(ignored);
  }
  try {
    out = m_machine_id.Get();
    ORU_TRACE(tracer(), 700, << "GetMachineIdString() returned Machine id = " << out);
  } catch (...) {
    return ManageCurrentException();
  }
  return rc;
}

oru::result_t MachineIdService::GetMachineId(std::array<uint8_t, 16>& out) {
  try {
    const oru::string16_t stored = m_machine_id.Get();
    bool start = false;
    {
      std::lock_guard lock(m_lock);
      if (m_check_state == kNotChecked) {
        m_check_state = kPlanned;
        start = true;
      }
    }
    if (start) StartAsyncCheck();
    out = platform_utils::StringToGuid(WithoutBraces(stored).c_str());
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void MachineIdService::StartAsyncCheck() {
  if (oru::Succeeded(ExecuteAsync([this] { CheckMachineId(false); }))) {
    ORU_TRACE(tracer(), 700, << "Asynchronous machine id check started");
    return;
  }
  // No check will run (the core has no pool): left planned, no request of
  // the logic's life would plan one again.
  std::lock_guard lock(m_lock);
  if (m_check_state == kPlanned) m_check_state = kNotChecked;
}

oru::result_t MachineIdService::OnAcceptanceFactChanged(const AcceptanceFact& fact) {
  if (fact.agreementId.view() == agreements::kEulaAgreementName && fact.accepted) CheckMachineId(true);
  return oru::sOk;
}

bool MachineIdService::IsAutoTestEnvironment() {
  oru::objptr_t<ITestEnvChecker> checker = LocatorInterface<ITestEnvChecker>(locator(), 118);
  return oru::Succeeded(checker->IsCertHolderValid());
}

oru::result_t MachineIdService::CheckMachineId(bool force) {
  if (!force && checkState() == kFinished) return oru::sOk;
  try {
    ORU_TRACE(tracer(), 700, << "Starting machine id check");
    oru::objptr_t<ISystemInfoProvider> provider = LocatorInterface<ISystemInfoProvider>(locator(), 74);
    const oru::string16_t stored = m_machine_id.Get();
    oru::string16_t drive;
    environment::ExpandString(*this, &drive, u"%SystemDrive%", nullptr);
    if (drive.empty()) throw oru::CheckFailedException(kMachineIdServiceSource, 80);
    oru::string16_t computed;
    bool flag_a = false;
    oru::CheckResult(provider->GetMachineIdentifier(drive.c_str(), &computed, &flag_a), kMachineIdServiceSource, 83);
    bool flag_b = false;
    oru::CheckResult(provider->IsStoredIdentifierRejected(stored.c_str(), &flag_b), kMachineIdServiceSource, 85);

    const bool same = computed.view() == stored.view();
    if (!same && !stored.empty() && !flag_b && IsAutoTestEnvironment()) {
      ORU_TRACE(tracer(), 700,
                << "Left previous Machine id = " << stored << " for tests. Check finished, value not updated.");
    } else if (same || (!force && !flag_a && !flag_b && !stored.empty())) {
      ORU_TRACE(tracer(), 700, << "Machine id check finished, value remained the same");
    } else {
      oru::CheckResult(m_machine_id.Set(computed), kMachineIdServiceSource, 99);
      ORU_TRACE(tracer(), 700, << "Machine id check finished, value updated");
    }
  } catch (...) {
    {
      std::lock_guard lock(m_lock);
      m_check_state = kNotChecked;
    }
    return ManageCurrentException();
  }
  std::lock_guard lock(m_lock);
  m_check_state = kFinished;
  return oru::sOk;
}

}  // namespace diagnostics
