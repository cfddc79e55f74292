// The setting of the push-channel tests: a logic setting with a manual
// thread pool (tasks run when the test says), the host's transport, QR and
// de-anonymisation simulations over the agent simulation, a status answer
// for the client-info provider, a device-information double and a
// recording balloon queue.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_push_services.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"
#include "portal/public/xmpp.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace hbx::test {

// Answers the connection status from a public field, which a test sets before it starts the logic.
// The account and id queries answer eNotImplemented, so a logic that comes to depend on them gets
// an error and no made-up data.
class StatusInfoDouble final : public oru::UncountedObjectImpl<IHbxClientInfoProvider> {
 public:
  oru::result_t GetConnectionStatus(uint32_t* out) override {
    *out = status;
    return oru::sOk;
  }
  oru::result_t QueryAccount(uint32_t*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetHbxOwnerId(oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t GetUserId(oru::string8_t*) override { return oru::eNotImplemented; }
  // Begins as not connected, so nothing counts as online until a test says so.
  uint32_t status = kStatusNotConnected;

 protected:
  void DeleteThis() override {}
};

// The fields are read on each call, so a test can change them between two messages and see the new
// values in the second.
class DeviceInfoDouble final : public oru::UncountedObjectImpl<facade::IDeviceInfoProvider> {
 public:
  oru::result_t GetDeviceInfo(facade::DeviceInfo* info) override {
    info->deviceType = deviceType;
    info->osType = osType;
    return oru::sOk;
  }
  uint32_t deviceType = 1;
  uint32_t osType = 1;

 protected:
  void DeleteThis() override {}
};

// Records what AddBalloon is given and refuses the other ways to show or remove a balloon. The
// Connect calls return default connections, which belong to no signal, so disconnecting one does
// nothing.
class BalloonQueueDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonQueue> {
 public:
  oru::result_t ShowBalloon(uint32_t, const oru::anydescrptr_holder_t<>&, oru::IObject*,
                            const bl_lib::ToastParams&) override {
    return oru::eNotImplemented;
  }
  oru::result_t AddBalloon(const bl_lib::BalloonInfo& balloon, oru::IObject* callback) override {
    std::lock_guard lock(m_mutex);
    added.push_back(balloon);
    // Pushed under the same lock as the balloon, so callbacks[i] belongs to added[i]. No reference
    // is taken: the pointer is good only as long as its owner keeps the object.
    callbacks.push_back(callback);
    return oru::sOk;
  }
  oru::result_t RemoveByToastTag(const oru::string8_t&) override { return oru::eNotImplemented; }
  oru::result_t ClearAll() override { return oru::eNotImplemented; }
  boost::signals2::connection ConnectDropCheck(bl_lib::BalloonDropCheck, boost::weak_ptr<void>) override { return {}; }
  boost::signals2::connection ConnectMerge(bl_lib::BalloonMerge, boost::weak_ptr<void>) override { return {}; }
  boost::signals2::connection ConnectToastRemoval(bl_lib::BalloonToastRemoval, boost::weak_ptr<void>) override {
    return {};
  }
  boost::signals2::connection ConnectPopped(bl_lib::BalloonPopped, boost::weak_ptr<void>) override { return {}; }
  // Returns a copy made under the lock, so that the caller can walk it while another thread adds
  // balloons.
  std::vector<bl_lib::BalloonInfo> Added() {
    std::lock_guard lock(m_mutex);
    return added;
  }
  std::vector<bl_lib::BalloonInfo> added;
  std::vector<oru::IObject*> callbacks;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class PushChannelFixture : public ::testing::Test {
 protected:
  PushChannelFixture() : clock_override(clock) {
    // The factory has to be in the locator first, because the thread pool on the next line is
    // created from that locator.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    // Created before the QR and de-anonymisation simulations, which are handed a plain pointer to
    // it.
    agent = oru_host::PortalAgent::Create();
    push.transport.attach(new oru_host::XmppTransportSimulation());
    push.qr.attach(new oru_host::QrProviderSimulation(agent.get()));
    push.deanonymization.attach(new oru_host::DeanonymizationSimulation(agent.get()));
    // One transport object serves three interfaces. The casts pick the part of the object that
    // belongs to each interface id, as the addresses of several bases in one object can differ.
    setting.locator.Provide(xmpp::IXmppTransport::iid, static_cast<xmpp::IXmppTransport*>(push.transport.get()));
    setting.locator.Provide(xmpp::IXmppServerIdentity::iid,
                            static_cast<xmpp::IXmppServerIdentity*>(push.transport.get()));
    setting.locator.Provide(xmpp::IXmppMessageEventsSubscription::iid,
                            static_cast<xmpp::IXmppMessageEventsSubscription*>(push.transport.get()));
    setting.locator.Provide(IHbxClientInfoProvider::iid, &status_info);
    setting.locator.Provide(facade::IDeviceInfoProvider::iid, &devices);
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    // The event sources are the agent's own, so a status set on the agent reaches the logics that
    // subscribed here.
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, agent->status_source());
    setting.locator.Provide(IHbxAccountEventSubscription::iid, agent->account_source());
    setting.locator.Provide(IHbxOwnerIdEventSubscription::iid, agent->owner_source());
    setting.locator.Provide(IHbxConnectionErrorEventSubscription::iid, agent->error_source());
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
  }
  ~PushChannelFixture() override {
    // Waiting tasks can hold objects that use the doubles, so they are dropped before any member
    // is destroyed. The second drop takes whatever was posted while the core let go of its pool.
    pool.DropAll();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // Only the lines a prefix begins.
  std::vector<std::string> LinesStarting(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines()) {
      // With a start position of 0, rfind can match only at the beginning of the line, so this
      // tests for a prefix without searching the rest. An empty prefix takes every line.
      if (line.text.rfind(prefix, 0) == 0) lines.push_back(line.text);
    }
    return lines;
  }

  win32::ManualClock clock;
  // Declared after the clock it points time queries to, so it is undone before that clock is
  // destroyed.
  win32::ScopedClockOverride clock_override;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                                        bl_lib::IProductStartedEvents::iid}};
  oru::test::FakeThreadPool pool;
  // Holds the address of the pool above, which therefore has to be declared first.
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  oru::objptr_t<oru_host::PortalAgent> agent;
  // Declared after the agent and so released before it, since two of the simulations were given
  // its address.
  oru_host::PortalPushServices push;
  StatusInfoDouble status_info;
  DeviceInfoDouble devices;
  BalloonQueueDouble balloons;
};

}  // namespace hbx::test
