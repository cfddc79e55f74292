/*
 * Builds a core whose logic table is made by the constructor and by Add, and runs it through
 * repeated starts and stops. Start publishes the table before it makes the core, so the records
 * have to be in place by then; Stop destroys the core but leaves the table for the next Start. The
 * scripted doubles, their journal and the published table pointer are process-wide state, which
 * the destructor resets. NewLogicsAndHashMap uses none of this and times bare object creation and
 * map insertion.
 */
#include "bench_core.h"

#include <unordered_map>

#include "bench_objects.h"
#include "core/framework/logic_context.h"
#include "doubles/logic_test_core.h"
#include "product/edition_core.h"
#include "core/framework/logic_base.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/lifecycle/product_sync_data.h"
#include "doubles/scripted_logic.h"
#include "runtime/result.h"
#include "ui_bridge/tm_events.h"

namespace bench {

namespace {

using product_platform::LogicBaseImpl;
using product_platform::LogicContext;
using product_platform::LogicImpl;
using product_platform::Served;
using product_platform::test::Scripted;
using product_platform::test::ScriptedSpec;

constexpr oru::clsid_t kSyncDataClass = 0xA95147E1;
constexpr oru::clsid_t kLifeCycleClass = 0x1E08E1D0;
constexpr oru::clsid_t kTmEventsClass = 0x3C33001C;

// The life cycle as far as the core needs it: Init creates every logic.
class BenchLifeCycle final : public LogicImpl<LogicBaseImpl, Served<bl_lib::IProductLifeCycle>,
                                              Served<bl_lib::IProductLifeCycleState>> {
 public:
  explicit BenchLifeCycle(LogicContext* context) : LogicImpl(context, "bench.LifeCycle") {}

  void AcquireDependencies() override {}

  oru::result_t Init(std::shared_ptr<product_platform::FactoryContainer> container) override {
    container->CreateAllLogics();
    return oru::sOk;
  }
  oru::result_t Stop() override { return oru::sOk; }
  oru::result_t SetSettings(const cSerializable*) override { return oru::sOk; }
  oru::result_t GetSettings(cSerializable*) override { return oru::sOk; }

  oru::result_t GetStartKind(uint32_t* start_kind) override {
    *start_kind = 1;
    return oru::sOk;
  }
  bool IsInitMode() override { return false; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
};

}  // namespace

BenchCore::BenchCore() {
  // The script is stored under the class id, and CreateScriptedLogic is instantiated with the same
  // id below, so the two constants must stay equal for the double to find its script.
  product_platform::test::SetScriptedLogic(kSyncDataClass,
                                           ScriptedSpec{{Scripted<bl_lib::IProductSyncData>(8)}});
  product_platform::test::SetScriptedLogic(kTmEventsClass, ScriptedSpec{{Scripted<::ITmEvents>(8)}});
  Add(kSyncDataClass, {.exclusive = {bl_lib::IProductSyncData::iid}},
      &product_platform::test::CreateScriptedLogic<kSyncDataClass>);
  Add(kLifeCycleClass, {.exclusive = {bl_lib::IProductLifeCycle::iid, bl_lib::IProductLifeCycleState::iid}},
      &product_platform::CreateLogic<BenchLifeCycle>);
  Add(kTmEventsClass, {.exclusive = {::ITmEvents::iid}},
      &product_platform::test::CreateScriptedLogic<kTmEventsClass>);
}

BenchCore::~BenchCore() {
  // A core is still held here when the owner never called Stop, for instance after a start that
  // failed halfway. It must go before the table and the scripts it was built from.
  if (m_hosts.core != nullptr) Stop();
  // The published pointer refers to a member of this object, so it is withdrawn before that member
  // is destroyed.
  bl_lib::SetEditionTables(nullptr);
  product_platform::test::ClearScriptedLogics();
  product_platform::test::ScriptedJournal::Clear();
}

void BenchCore::Add(oru::clsid_t clsid, const product_platform::test::RecordBook::Lists& lists,
                    product_platform::LogicCreator creator, const char* display_name) {
  m_records.push_back(m_book.Add(clsid, lists, creator, display_name));
  // Rebuilt after each push so that the table includes the record just added.
  m_tables = bl_lib::RegistrationTables{m_records, {}};
}

bool BenchCore::Start() {
  bl_lib::SetEditionTables(&m_tables);
  // Without a core there is nothing to start. When the core is made but its start returns nonzero,
  // the result is also false and the core is not destroyed here.
  if (m_hosts.MakeCore() == nullptr) return false;
  return m_hosts.Start() == 0;
}

void BenchCore::Stop() {
  m_hosts.Stop();
  m_hosts.DestroyCore();
  // What the hosts' doubles keep of the calls, so that a long run does not
  // pile it up.
  m_hosts.root.ClearCalls();
  product_platform::test::ScriptedJournal::Clear();
}

bl_lib::BlCore& BenchCore::Core() const {
  // Dereferences the result at once, so call it only while a core exists, between a successful
  // Start and Stop.
  return *bl_lib::BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(m_hosts.core));
}

void NewLogicsAndHashMap(benchmark::State& state, uint32_t n, oru::clsid_t first_class) {
  product_platform::test::CoreHosts hosts(false);
  product_platform::test::LogicTestCore test_core;
  product_platform::LogicContext* context =
      product_platform::LogicContext::Create(&test_core, hosts.locator.get(), nullptr, nullptr);
  std::vector<product_platform::ILogic*> logics;
  // Reserved outside the timed loop, and clear() keeps the capacity, so growth of the vector is
  // not measured.
  logics.reserve(n);
  for (auto _ : state) {
    // Made anew in each iteration, so its allocations, rehashing and destruction count towards the
    // floor.
    std::unordered_map<oru::clsid_t, product_platform::ILogic*> ids;
    for (uint32_t i = 0; i < n; ++i) {
      logics.push_back(NewSyntheticLogic(context));
      ids.emplace(first_class + i, logics.back());
    }
    benchmark::DoNotOptimize(ids.size());
    for (product_platform::ILogic* logic : logics) logic->Release();
    // The pointers are stale after Release; left in place, they would be released again in the
    // next iteration.
    logics.clear();
  }
  context->Release();
  // Counts logics, not iterations: 1000 iterations with n = 155 report 155000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

}  // namespace bench
