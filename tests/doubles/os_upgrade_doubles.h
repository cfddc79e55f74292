// Doubles of what the OS upgrade logic calls: the host's support flags,
// adaptation notice and report writer, the balloon queue, the reboot
// manager's start information, the life-cycle state and the host's source
// of object-init-done events. Each records its calls and answers chosen
// results. Not part of the module object count; the test owns them
// (Release never deletes). Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "core/public/balloon_queue.h"
#include "core/public/os_upgrade_interfaces.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"

namespace bl_lib::test {

class SupportInfoDouble final : public oru::UncountedObjectImpl<ISystemSupportInfo> {
 public:
  oru::result_t GetSupportFlags(uint32_t* flags) override {
    ++calls;
    if (result < 0) return result;
    *flags = answer;
    return result;
  }
  uint32_t answer = 1;
  oru::result_t result = 0;
  int calls = 0;

 protected:
  void DeleteThis() override {}
};

class AdaptationDouble final : public oru::UncountedObjectImpl<ISystemAdaptation> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t OnAdaptationDone() override {
    ++calls;
    return result;
  }
  oru::result_t result = 0;
  int calls = 0;

 protected:
  void DeleteThis() override {}
};

class ReportWriterDouble final : public oru::UncountedObjectImpl<IReportWriter> {
 public:
  struct Written {
    oru::types::serid_t serid;
    SystemAuditBaseReport report;  // a copy, when the serid is the audit report's
    bool owned = false;            // the holder came with its allocator
  };
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t WriteReport(const oru::anydescrptr_holder_t<>& report) override {
    Written written{report.descriptor() != nullptr ? report.descriptor()->serid : 0, {}, report.allocator() != nullptr};
    if (written.serid == kSystemAuditBaseReportSerId && report.value() != nullptr)
      written.report = *static_cast<const SystemAuditBaseReport*>(report.value());
    reports.push_back(written);
    return result;
  }
  std::vector<Written> reports;
  oru::result_t result = 0;

 protected:
  void DeleteThis() override {}
};

class BalloonQueueDouble final : public oru::UncountedObjectImpl<IBalloonQueue> {
 public:
  struct Shown {
    uint32_t id;
    oru::types::serid_t params_serid;
    std::vector<uint8_t> params_bytes;  // the record's bytes
    oru::IObject* callback;
    ToastParams toast;
  };
  oru::result_t ShowBalloon(uint32_t balloon_id, const oru::anydescrptr_holder_t<>& params, oru::IObject* callback,
                            const ToastParams& toast) override {
    Shown shown{balloon_id, 0, {}, callback, toast};
    if (const oru::SerObjDescriptor* d = params.descriptor()) {
      shown.params_serid = d->serid;
      const auto* bytes = static_cast<const uint8_t*>(params.value());
      if (bytes != nullptr) shown.params_bytes.assign(bytes, bytes + d->size);
    }
    balloons.push_back(shown);
    return result;
  }
  // Keeps a copy of the record.
  oru::result_t AddBalloon(const BalloonInfo& balloon, oru::IObject*) override {
    added.emplace_back(balloon);
    return result;
  }
  oru::result_t RemoveByToastTag(const oru::string8_t& tag) override {
    removed_tags.emplace_back(tag.c_str());
    return result;
  }
  oru::result_t ClearAll() override { return oru::eNotImplemented; }
  boost::signals2::connection ConnectMerge(BalloonMerge merge, boost::weak_ptr<void> owner) override {
    merges.push_back({std::move(merge), std::move(owner)});
    return {};
  }
  boost::signals2::connection ConnectToastRemoval(BalloonToastRemoval, boost::weak_ptr<void>) override { return {}; }
  boost::signals2::connection ConnectPopped(BalloonPopped, boost::weak_ptr<void>) override { return {}; }
  // Keeps the check and its owner; DropBalloon asks it as the queue would.
  boost::signals2::connection ConnectDropCheck(BalloonDropCheck check, boost::weak_ptr<void> owner) override {
    drop_checks.push_back({std::move(check), std::move(owner)});
    return {};
  }
  // What the connected checks answer for a balloon: the first true wins; a
  // check whose owner is gone is skipped.
  bool DropBalloon(const BalloonInfo& balloon) {
    for (auto& [check, owner] : drop_checks) {
      if (owner.expired()) continue;
      if (check(balloon, nullptr, nullptr)) return true;
    }
    return false;
  }
  // What the connected merge slots answer for a newer and an older balloon.
  bool Merges(const BalloonInfo& newer, const BalloonInfo& older) {
    for (auto& [merge, owner] : merges) {
      if (owner.expired()) continue;
      BalloonInfo copy = newer;
      if (merge(copy, nullptr, older, nullptr)) return true;
    }
    return false;
  }
  std::vector<Shown> balloons;
  std::vector<BalloonInfo> added;
  std::vector<std::string> removed_tags;
  std::vector<std::pair<BalloonDropCheck, boost::weak_ptr<void>>> drop_checks;
  std::vector<std::pair<BalloonMerge, boost::weak_ptr<void>>> merges;
  oru::result_t result = 0;

 protected:
  void DeleteThis() override {}
};

class RebootStartInfoDouble final : public oru::UncountedObjectImpl<IRebootCounters> {
 public:
  void DetectStart(bool* started_after_reboot, uint32_t* start_kind) override {
    *started_after_reboot = false;
    *start_kind = kStartKindServiceRestart;
  }
  uint32_t GetRebootsSinceInstall() override { return reboots; }
  oru::result_t SetRebootsSinceInstall(uint32_t value) override {
    set_calls.push_back(value);
    if (set_result < 0) return set_result;
    reboots = value;
    return 0;
  }
  uint32_t GetRebootsInUserMode() override { return 0; }
  oru::result_t SetRebootsInUserMode(uint32_t) override { return 0; }
  uint32_t IncrementRebootsInUserMode() override { return 0; }
  uint64_t* GetFirstStartInUserMode(uint64_t* out) override { return out; }
  oru::result_t SetFirstStartInUserMode(const uint64_t*) override { return 0; }
  uint32_t reboots = 5;
  std::vector<uint32_t> set_calls;
  oru::result_t set_result = 0;

 protected:
  void DeleteThis() override {}
};

class LifeCycleStateDouble final : public oru::UncountedObjectImpl<IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* kind) override {
    *kind = start_kind;
    return 0;
  }
  bool IsInitMode() override { return false; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
  uint32_t start_kind = kStartKindServiceRestart;

 protected:
  void DeleteThis() override {}
};

// The source of object init done as the logic's locator answers it (the
// subscription id 0x0339D4D3): a dispatcher's subscription interface.
inline constexpr oru::iid_t kObjectInitDoneSubscriptionId =
    product_platform::SubscriptionIdOf(IObjectInitDoneEvents::iid);

class InitDoneSourceDouble final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<product_platform::IEventsDispatcher>> {
  using Base = oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<product_platform::IEventsDispatcher>>;

 public:
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override {
    if (iid != kObjectInitDoneSubscriptionId) return Base::QueryInterface(iid, out);
    AddRef();
    *out = static_cast<product_platform::IEventsDispatcher*>(this);
    return 0;
  }
  // Every subscriber in turn; the first failure is the answer.
  oru::result_t Fire() {
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      const oru::result_t rc = static_cast<IObjectInitDoneEvents*>(sink)->OnObjectInitDone();
      if (rc < 0) return rc;
    }
    return 0;
  }
  size_t Subscribers() const { return sinks().TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}
};

}  // namespace bl_lib::test
