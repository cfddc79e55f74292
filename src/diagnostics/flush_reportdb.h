// FlushReportdb (logic id 0xF8C0D26F) asks the host's report database to
// write its data out: after an installation, at the delayed start-up, on the
// start of an update run (heard from the delayed start-up on) and when the
// product is going to stop. The flush itself is the older framework's system
// message 0x828F2F82/0x6D649E90, sent from the logic's asynchronous
// execution, so that no event handler waits for the database. Requests are
// fire-and-forget: nothing is retried.
//
// Threading: events on whatever thread fires them; the flush on the core's
// thread pool.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/first_start/init_mode_resetter.h"
#include "updates/public/updater_events.h"

namespace bl_lib {

inline constexpr oru::clsid_t kFlushReportdbClassId = 0xF8C0D26F;

extern const product_platform::LogicRegistration kFlushReportdbRegistration;

class FlushReportdb final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<IPostInstallEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<updater::IUpdateProcessEvents, product_platform::listing::kReceived>> {
 public:
  explicit FlushReportdb(product_platform::LogicContext* context) : LogicImpl(context, "FlushReportdb") {}

  void AcquireDependencies() override {}

  void OnPostInstall(uint32_t reason) override;
  // Subscribes to the update runs (a refusal is a failed result check), then
  // flushes.
  void OnDelayedStartup() override;
  // Flushes unless the host's system-information provider answers its
  // flush-on-stop flag with 0.
  void OnProductGoingToStop() override;

  oru::result_t OnUpdateStarted() override;
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent*) override { return oru::sOk; }
  oru::result_t OnUpdateFinished(bool) override { return oru::sOk; }

 private:
  ~FlushReportdb() override = default;

  void FlushAsync();
};

}  // namespace bl_lib
