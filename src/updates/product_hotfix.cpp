#include "updates/product_hotfix.h"

#include <algorithm>
#include <iterator>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/lifecycle/product_info.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "updates/public/patch_manager.h"

namespace updates {

namespace {

constexpr const char* kLatestBinaries = "IsServiceUsingLatestBinaries";
constexpr uint32_t kStartKindRestartWithOldBinaries = 1;
constexpr uint32_t kPatchManagerLine = 141;
constexpr uint32_t kPatchListLine = 143;
constexpr uint32_t kLockProviderLine = 201;
constexpr uint32_t kLockLine = 203;
constexpr uint32_t kLockWaitLine = 209;

std::vector<oru::string16_t> SplitKeepingEmpty(const oru::string16_t& text) {
  std::vector<oru::string16_t> pieces(1);
  for (const char16_t c : text) {
    if (c == u'.') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

// The lock's identity in traces.
struct Identity {
  const void* object;
};
oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, Identity id) {
  return s << "0x" << std::hex << reinterpret_cast<uintptr_t>(id.object) << std::dec;
}

class ProductModulesUpdateLock final : public oru::ObjectImpl<IProductModulesUpdateLock> {
 public:
  ProductModulesUpdateLock(oru::IServiceLocator* locator, oru::ITracer* tracer)
      : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
        m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

  // Takes the host's lock named `name`, waiting for it or only trying.
  void Take(const char16_t* name, bool wait) {
    void* raw = nullptr;
    oru::result_t rc = m_locator ? m_locator->GetInterface(IHostModulesLockProvider::iid, 0, &raw) : oru::eUnexpected;
    if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kProductHotfixSource, kLockProviderLine, rc);
    const oru::objptr_t<IHostModulesLockProvider> provider(static_cast<IHostModulesLockProvider*>(raw));
    IHostModulesLock* lock = nullptr;
    rc = provider->GetLock(name, &lock);
    if (oru::Succeeded(rc) && lock == nullptr) rc = oru::eUnexpected;
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kProductHotfixSource, kLockLine, rc);
    m_lock.attach(lock);
    ORU_TRACE(m_tracer.get(), 700, << "Getting ProductModulesUpdateLock " << Identity{this});
    if (wait) {
      rc = m_lock->Lock();
      if (oru::Failed(rc)) throw oru::CheckResultFailedException(kProductHotfixSource, kLockWaitLine, rc);
      m_acquired = true;
    } else {
      m_acquired = m_lock->TryLock(1) == oru::sOk;
    }
    ORU_TRACE(m_tracer.get(), 700,
              << "Got ProductModulesUpdateLock: " << (m_acquired ? "yes" : "no") << ", " << Identity{this});
  }

  bool IsNotAcquired() override { return !m_acquired; }

  oru::result_t ReleaseLock() override {
    if (!m_lock) return oru::eUnexpected;
    const oru::result_t rc = m_lock->Unlock();
    ORU_TRACE(m_tracer.get(), 700, << "Released ProductModulesUpdateLock " << Identity{this});
    m_acquired = false;
    return rc;
  }

 private:
  ~ProductModulesUpdateLock() override {
    if (m_acquired) ReleaseLock();
  }

  const oru::objptr_t<oru::IServiceLocator> m_locator;
  const oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IHostModulesLock> m_lock;
  bool m_acquired = false;
};

}  // namespace

std::vector<oru::string16_t> SplitHotfixList(const oru::string16_t& list) {
  std::vector<oru::string16_t> ids = SplitKeepingEmpty(list);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.erase(std::remove(ids.begin(), ids.end(), oru::string16_t()), ids.end());
  return ids;
}

oru::string16_t JoinHotfixList(const std::vector<oru::string16_t>& ids) {
  oru::string16_t text;
  for (const oru::string16_t& id : ids) {
    if (id.empty()) continue;
    if (!text.empty()) text.push_back(u'.');
    text += id;
  }
  return text;
}

oru::string16_t HotfixSuffix(const oru::string16_t& list) {
  for (size_t i = list.size(); i > 0; --i) {
    if (list[i - 1] == u'.') return oru::string16_t(list.data() + i, list.size() - i);
  }
  return list;
}

// The events come before the container's AcquireDependencies: the values
// are made with the logic.
ProductHotfix::ProductHotfix(product_platform::LogicContext* context) : LogicImpl(context, "ProductHotfix") {
  bl::IPersistentStorage* storage = Storage();
  m_latest_binaries.Create(storage, "", kLatestBinaries, 0u, tracer());
  m_active.Create(storage, "", "ProductHotfix", oru::string16_t(), tracer());
  m_waiting.Create(storage, "", "ProductHotfixNew", oru::string16_t(), tracer());
}

bl::IPersistentStorage* ProductHotfix::Storage() { return GetInterfaceLazy(m_storage_slot); }

void ProductHotfix::AcquireDependencies() {
  Storage();
  GetInterfaceLazy(m_life_cycle);
}

oru::result_t ProductHotfix::GetHotfixVersion(oru::string16_t& version) {
  try {
    Promote();
    version = m_active.Get();
  } catch (...) {
    ManageCurrentException();
    version.clear();
  }
  return oru::sOk;
}

oru::result_t ProductHotfix::GetHotfixNumber(oru::string16_t& number) {
  try {
    oru::string16_t list;
    Promote();
    list = m_active.Get();
    number = HotfixSuffix(list);
  } catch (...) {
    ManageCurrentException();
    number.clear();
  }
  return oru::sOk;
}

bool ProductHotfix::IsServiceUsingLatestBinaries() { return m_latest_binaries.Get() != 0; }

void ProductHotfix::Promote() {
  std::lock_guard lock(state_lock());
  if (m_promotion_decided || !m_service_started) return;
  uint32_t start_kind = 0;
  oru::CheckResult(GetInterfaceLazy(m_life_cycle)->GetStartKind(&start_kind), kProductHotfixSource, 120);
  if (start_kind == kStartKindRestartWithOldBinaries) {
    m_promotion_decided = true;
    return;
  }
  TakeOverKnownPatches();
  const oru::string16_t waiting = m_waiting.Get();
  if (!waiting.empty()) {
    const oru::string16_t active = m_active.Get();
    oru::CheckResult(m_active.Set(waiting), kProductHotfixSource, 128);
    oru::CheckResult(m_waiting.Set(oru::string16_t()), kProductHotfixSource, 129);
    ORU_TRACE(tracer(), 700, << "New hotfix applied and active: " << waiting);
    const std::vector<oru::string16_t> now = SplitHotfixList(waiting);
    const std::vector<oru::string16_t> before = SplitHotfixList(active);
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(m_newly_applied));
  }
  m_promotion_decided = true;
}

void ProductHotfix::TakeOverKnownPatches() {
  try {
    void* raw = nullptr;
    oru::result_t rc = locator()->GetInterface(IPatchManager::iid, 0, &raw);
    if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
    if (oru::Failed(rc)) throw oru::GetInterfaceException(IPatchManager::iid, kProductHotfixSource, kPatchManagerLine, rc);
    const oru::objptr_t<IPatchManager> manager(static_cast<IPatchManager*>(raw));
    std::vector<PatchRecord> patches;
    rc = manager->EnumInstalledPatches(&patches);
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kProductHotfixSource, kPatchListLine, rc);
    for (const PatchRecord& patch : patches) {
      const oru::string16_t id = oru::text::MultiByteToUtf16(patch.hotfix_id);
      if (id.empty()) continue;
      // Whole ids: "a1" is not known because "a10" is.
      const std::vector<oru::string16_t> known = SplitHotfixList(m_active.Get());
      if (std::binary_search(known.begin(), known.end(), id)) continue;
      OnComponentsInstalled(id);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t ProductHotfix::OnObjectInitDone() {
  try {
    ORU_TRACE(tracer(), 700, << "Service using latest binaries");
    m_latest_binaries.Set(1u);
    std::lock_guard lock(state_lock());
    m_service_started = true;
    Promote();
  } catch (...) {
    ManageCurrentException();
  }
  return oru::sOk;
}

void ProductHotfix::OnComponentsInstalling() {
  ORU_TRACE(tracer(), 700, << "Hotfix update started: service binaries may be modified");
  m_saved_latest_binaries = m_latest_binaries.Get();
  m_latest_binaries.Set(0u);
}

void ProductHotfix::OnComponentsInstalled(const oru::string16_t& names) {
  ORU_TRACE(tracer(), 700, << "New hotfix arrived: " << names);
  const oru::string16_t waiting = m_waiting.Get();
  const oru::string16_t active = m_active.Get();
  oru::string16_t list = waiting.empty() ? active : waiting;
  if (!list.empty()) list.push_back(u'.');
  list += names;
  const oru::string16_t normalised = JoinHotfixList(SplitHotfixList(list));
  if (normalised != active) {
    m_waiting.Set(normalised);
  } else {
    m_latest_binaries.Set(m_saved_latest_binaries);
  }
}

void ProductHotfix::OnProductStarted(bool) {
  std::vector<oru::string16_t> ids;
  {
    std::lock_guard lock(state_lock());
    ids = m_newly_applied;
  }
  for (const oru::string16_t& id : ids) {
    product_platform::IEventsDispatcher* dispatcher = m_applied_event.Get(locator(), IHotfixAppliedEvents::iid);
    if (dispatcher == nullptr) continue;
    product_platform::FireEvent(dispatcher, &IHotfixAppliedEvents::OnHotfixApplied, id);
  }
}

oru::result_t ProductHotfix::MakeLock(bool wait, IProductModulesUpdateLock** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  try {
    oru::objptr_t<ProductModulesUpdateLock> lock(new ProductModulesUpdateLock(locator(), tracer()));
    lock->Take(platform::ProductInfo::GetInstance().record().identifier.c_str(), wait);
    if (lock->IsNotAcquired()) return oru::sFalse;
    *out = lock.detach();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ProductHotfix::AcquireLock(IProductModulesUpdateLock** lock) { return MakeLock(true, lock); }

oru::result_t ProductHotfix::TryAcquireLock(IProductModulesUpdateLock** lock) { return MakeLock(false, lock); }

constinit const product_platform::LogicRegistration kProductHotfixRegistration =
    product_platform::DeclareLogic<ProductHotfix,
                                   product_platform::Requires<bl::IPersistentStorage, bl_lib::IProductLifeCycleState>,
                                   product_platform::Fires<IHotfixAppliedEvents>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kProductHotfixClassId});

}  // namespace updates
