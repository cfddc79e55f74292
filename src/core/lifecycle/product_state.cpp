#include "core/lifecycle/product_state.h"

#include <algorithm>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

// Highest priority first.
constexpr const char* kStatePriority[] = {
    "ProductNoEula",
    "ThreatsNeedReboot",
    "ProductAdminPolicy",
    "ThreatsMalwareUntreated",
    "BasesCorrupted",
    "TasksMalfunction",
    "HighRiskTasksDisabled",
    "ProtectionNotRunning",
    "ProtectionDisabled",
    "FirewallBlockAll",
    "ProductNotProtected",
    "UpdateNeedReboot",
    "ProductNeedRestart",
    "SomeBasesNeedUpdate",
    "ThreatsSuspiciousUntreated",
    "ThreatsRiskwareUntreated",
    "TasksDisabled",
    "ProductNotAutoRun",
    "ProtectionSafeMode",
    "ProductIsBeta",
    "UpdateNotAuto",
    "NewVersionAvailable",
    "ProductHasUnreadNews",
    "ThreatsAdwareUntreated",
};

const oru::string8_t* Find(const StateList& list, const oru::string8_t& name) noexcept {
  for (const oru::string8_t& entry : list) {
    if (entry == name) return &entry;
  }
  return nullptr;
}

// The synchronisation data's lock for one scope.
class SyncLock {
 public:
  SyncLock(IProductSyncData* data, bool writer) : m_data(data) { m_data->Lock(writer); }
  ~SyncLock() { m_data->Unlock(); }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;

 private:
  IProductSyncData* m_data;
};

// Holds the writer lock from Create to its last Release.
class ProductStateWriter final : public oru::ObjectImpl<IProductStateWriter> {
 public:
  // A writer with one reference; the lock's failure passes on.
  static oru::objptr_t<IProductStateWriter> Create(IProductSyncData* data) {
    oru::objptr_t<ProductStateWriter> writer(new ProductStateWriter(data));
    data->Lock(true);
    writer->m_locked = true;
    return oru::objptr_t<IProductStateWriter>(writer.detach());
  }

  oru::result_t GetStateChange(const char* name, uint32_t* change) override {
    return Boundary("GetStateChange: ", [&] {
      if (change == nullptr) return oru::eInvalidArgument;
      const oru::string8_t key(NameOrEmpty(name));
      const bool now = Find(States().current, key) != nullptr;
      const bool before = Find(States().previous, key) != nullptr;
      *change = now == before ? kStateUnchanged : (now ? kStateAppeared : kStateDisappeared);
      return oru::sOk;
    });
  }

  oru::result_t WasSet(const char* name, bool* was_set) override {
    return Boundary("WasSet: ", [&] {
      if (was_set == nullptr) return oru::eInvalidArgument;
      *was_set = Find(States().previous, oru::string8_t(NameOrEmpty(name))) != nullptr;
      return oru::sOk;
    });
  }

  oru::result_t GetLists(StateList& current, StateList& previous) override {
    return Boundary("GetLists: ", [&] {
      StateList now = States().current;
      StateList before = States().previous;
      current = std::move(now);
      previous = std::move(before);
      return oru::sOk;
    });
  }

  oru::result_t GetReportedNames(StateList& names) override {
    return Boundary("GetReportedNames: ", [&] {
      for (const auto& entry : States().changes) names.push_back(entry.first);
      return oru::sOk;
    });
  }

  oru::result_t RequestStateChanged() override {
    return Boundary("RequestStateChanged: ", [&] {
      m_data->NeedSendStateChanged();
      return oru::sOk;
    });
  }

  oru::result_t SetState(const char* name, uint16_t mode) override {
    return Boundary("SetState: ", [&] {
      ProductStates& states = States();
      const oru::string8_t key(NameOrEmpty(name));
      const uint16_t kind = mode & kStateReportModeMask;
      const bool old = (mode & kStateReportOld) != 0;
      if (kind == kStateReportAlways || (kind == kStateReportIfNew && Find(states.previous, key) == nullptr)) {
        states.changes.emplace(key, old);  // the batch's first entry of a name stays
      }
      if (Find(states.current, key) == nullptr) {
        states.current.push_back(key);
        ORU_TRACE(states.tracer.get(), 700, << key << " appeared");
      }
      return oru::sOk;
    });
  }

  oru::result_t ResetState(const char* name) override {
    return Boundary("ResetState: ", [&] {
      ProductStates& states = States();
      const oru::string8_t key(NameOrEmpty(name));
      for (auto it = states.current.begin(); it != states.current.end(); ++it) {
        if (*it == key) {
          states.current.erase(it);
          ORU_TRACE(states.tracer.get(), 700, << key << " disappeared");
          break;
        }
      }
      states.changes.erase(key);
      return oru::sOk;
    });
  }

  oru::result_t ResetAll() override {
    return Boundary("ResetAll: ", [&] {
      ProductStates& states = States();
      if (!states.current.empty()) {
        states.current.clear();
        ORU_TRACE(states.tracer.get(), 700, << "all disappeared");
      }
      states.changes.clear();
      return oru::sOk;
    });
  }

 private:
  explicit ProductStateWriter(IProductSyncData* data) : m_data(oru::objptr_t<IProductSyncData>::share(data)) {}
  ~ProductStateWriter() override {
    if (m_locked) m_data->Unlock();
  }

  static const char* NameOrEmpty(const char* name) noexcept { return name != nullptr ? name : ""; }
  ProductStates& States() { return m_data->GetData()->states; }

  template <class F>
  oru::result_t Boundary(const char* context, F&& body) noexcept {
    oru::ITracer* tracer = nullptr;
    try {
      tracer = States().tracer.get();
    } catch (...) {
    }
    return oru::CallAtBoundary(tracer, context, std::forward<F>(body));
  }

  oru::objptr_t<IProductSyncData> m_data;
  bool m_locked = false;
};

}  // namespace

uint32_t ProductStateRank(const oru::string8_t& name) noexcept {
  uint32_t rank = 1;
  for (const char* listed : kStatePriority) {
    if (name == listed) return rank;
    ++rank;
  }
  return rank;
}

constinit const LogicRegistration kProductStateRegistration =
    product_platform::DeclareLogic<ProductState>({.clsid = kProductStateClassId});

ProductState::ProductState(product_platform::LogicContext* context) : LogicImpl(context, "ProductState") {}

void ProductState::AcquireDependencies() { SyncData(); }

IProductSyncData* ProductState::SyncData() { return GetInterfaceLazy(m_sync_data); }

oru::result_t ProductState::GetStates(StateList& states) {
  return oru::CallAtBoundary(tracer(), "GetStates: ", [&] {
    IProductSyncData* data = SyncData();
    if (data == nullptr) return oru::eUnexpected;
    StateList copy;
    {
      SyncLock lock(data, false);
      copy = data->GetData()->states.current;
    }
    std::sort(copy.begin(), copy.end(), [](const oru::string8_t& a, const oru::string8_t& b) {
      return ProductStateRank(a) < ProductStateRank(b);
    });
    states = std::move(copy);
    return oru::sOk;
  });
}

oru::result_t ProductState::HasState(const char* name, bool* has) {
  return oru::CallAtBoundary(tracer(), "HasState: ", [&] {
    if (has == nullptr) return oru::eInvalidArgument;
    IProductSyncData* data = SyncData();
    if (data == nullptr) return oru::eUnexpected;
    const oru::string8_t key(name != nullptr ? name : "");
    SyncLock lock(data, false);
    *has = Find(data->GetData()->states.current, key) != nullptr;
    return oru::sOk;
  });
}

oru::result_t ProductState::CreateWriter(IProductStateWriter** writer) {
  return oru::CallAtBoundary(tracer(), "CreateWriter: ", [&] {
    if (writer == nullptr) return oru::eInvalidArgument;
    *writer = nullptr;
    IProductSyncData* data = SyncData();
    if (data == nullptr) return oru::eUnexpected;
    *writer = ProductStateWriter::Create(data).detach();
    return oru::sOk;
  });
}

}  // namespace bl_lib

namespace bl {

ProductStateWriterGuard::ProductStateWriterGuard(bl_lib::IProductState* states) {
  oru::result_t rc = states != nullptr ? states->CreateWriter(m_writer.put()) : oru::eInvalidArgument;
  if (oru::Succeeded(rc) && !m_writer) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::ResultCodeException(kProductStateWriterGuardSource, 17, rc);
}

}  // namespace bl
