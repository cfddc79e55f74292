#include "diagnostics/flush_reportdb.h"

#include "core/framework/logic_declaration.h"
#include "core/public/system_info_provider.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/flush_reportdb";
constexpr uint32_t kPostInstallLine = 30;
constexpr uint32_t kDelayedStartLine = 31;
constexpr uint32_t kGoingToStopLine = 32;
constexpr uint32_t kUpdateRunsLine = 50;

// The line each creation subscription's check names.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    if constexpr (std::is_same_v<E, IPostInstallEvents>) {
      oru::CheckResult(result, kSource, kPostInstallLine);
    } else if constexpr (std::is_same_v<E, IDelayedStartupEvents>) {
      oru::CheckResult(result, kSource, kDelayedStartLine);
    } else {
      static_assert(std::is_same_v<E, IProductGoingToStopEvents>);
      oru::CheckResult(result, kSource, kGoingToStopLine);
    }
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kFlushReportdbRegistration =
    product_platform::DeclareLogic<FlushReportdb, product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kFlushReportdbClassId});

void FlushReportdb::OnPostInstall(uint32_t) { FlushAsync(); }

void FlushReportdb::OnDelayedStartup() {
  oru::CheckResult(SubscribeThrough<updater::IUpdateProcessEventsSubscription>(
                       updater::IUpdateProcessEvents::iid, updater::IUpdateProcessEventsSubscription::iid,
                       static_cast<updater::IUpdateProcessEvents*>(this)),
                   kSource, kUpdateRunsLine);
  FlushAsync();
}

oru::result_t FlushReportdb::OnUpdateStarted() {
  FlushAsync();
  return oru::sOk;
}

void FlushReportdb::OnProductGoingToStop() {
  uint32_t flag = 1;
  bool told = false;
  ISystemInfoProvider* raw = nullptr;
  if (oru::GetInterface<ISystemInfoProvider>(locator(), &raw) >= 0 && raw != nullptr) {
    const oru::objptr_t<ISystemInfoProvider> provider(raw);
    told = oru::Succeeded(provider->GetFlushOnStopFlag(&flag));
  }
  // Without an answer the data is written out, to be safe.
  if (told && flag == 0) return;
  ORU_TRACE(tracer(), 700, << "Flush on going to stop");
  FlushAsync();
}

void FlushReportdb::FlushAsync() {
  ORU_TRACE(tracer(), 700, << "Flush reportdb async");
  ExecuteAsync([this] {
    ORU_TRACE(tracer(), 700, << "Flush reportdb");
    if (auto* core = context()->core())
      static_cast<void>(core->ForwardToSystem(kFlushReportdbMessageClass, kFlushReportdbMessageId, nullptr, nullptr,
                                              nullptr));
  });
}

}  // namespace bl_lib
