// The product's first start after installation through both hosts, with the
// real core and production tables: the installer left portal credentials
// and the older framework's settings in init mode. The start registers once
// with them after the post-install and the delayed start; another product's
// account is offered only once that registration failed.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/first_start/init_mode_resetter.h"
#include "core/lifecycle/bl_core.h"
#include "core/logics/integration_policy.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/bl_core_object.h"
#include "core/public/bl_settings.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/core_hosts.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_sign_in_services.h"
#include "portal/public/auto_registration.h"
#include "portal/public/portal_client.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace {

constexpr int32_t kRegistrationFailure = static_cast<int32_t>(0xA2CE0004);
constexpr const char* kOtherProductTrace = "bl\t[HbxVantOtherProductRegistration]\t";

class OfferSink final : public oru::UncountedObjectImpl<hbx::IHbxOtherProductRegistrationEvents> {
 public:
  oru::result_t OnCompatibleProductFound(const oru::string16_t& account) override {
    std::lock_guard lock(m_mutex);
    m_offers.emplace_back(account.c_str(), account.size());
    return oru::sOk;
  }
  std::vector<std::u16string> Offers() {
    std::lock_guard lock(m_mutex);
    return m_offers;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<std::u16string> m_offers;
};

class AutomaticRegistrationHostsTest : public ::testing::Test {
 protected:
  AutomaticRegistrationHostsTest() {
    oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components);
    // What the installer's downloader leaves in the product's storage.
    oru::objptr_t<bl::IPersistentStorage> storage;
    EXPECT_EQ(bl::OpenPersistentStorage(hosts.locator.get(), storage.put()), 0);
    for (const auto& [name, text] :
         {std::pair{"UserId", "uid"}, std::pair{"OneTimeRegistrationSharedSecret", "s3cret"}}) {
      oru::objptr_t<bl::IPersistentValue> value(storage->GetValue("", name, oru::variant_t(oru::string8_t()), true));
      value->Set(oru::variant_t(oru::string8_t(text)));
    }
    oru_host::PortalAgentScript script;
    script.delay_ms = 10;
    script.outcome = oru_host::PortalAgentScript::Outcome::kFail;
    script.failure = kRegistrationFailure;
    agent->SetScript(script);
    std::vector<hbx::OtherProductConnectionParameters> records(2);
    records[0].serviceId = 1;
    records[0].accountId = u"b@x";
    records[1].serviceId = 2;
    records[1].accountId = u"a@x";
    hosts.portal_sign_in.interproduct->SetRecords(records);
  }
  ~AutomaticRegistrationHostsTest() override {
    if (HasFailure()) for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    if (offers) offers->Unsubscribe(&sink);
    offers.reset();
    hosts.StopAsTheService(&components);
    agent.reset();
    hosts.locator->ReleaseKeptObjects();
  }

  bl_lib::BlCore& Core() { return *bl_lib::BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }
  template <class I>
  oru::objptr_t<I> Logic() {
    void* raw = nullptr;
    Core().GetLogicInterface(I::iid, &raw);
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }
  void WaitFor(const std::string& part, size_t count = 1) {
    // Bounded, so that a line that never comes fails the test instead of
    // hanging it.
    for (int i = 0; hosts.CountContaining(part) < count; ++i) {
      if (i == 200000) {
        ADD_FAILURE() << "never traced: " << part;
        return;
      }
      std::this_thread::yield();
    }
  }
  uint32_t PreinstalledState() {
    const auto books = Logic<hbx::IHbxAutomaticRegistration>();
    uint32_t state = 0xFFFFFFFF;
    EXPECT_EQ(books->GetState(hbx::kPreinstalledRegistrationName,
                              static_cast<uint32_t>(std::strlen(hbx::kPreinstalledRegistrationName)), &state),
              0);
    return state;
  }
  size_t Registrations() {
    size_t n = 0;
    for (const std::string& call : agent->Calls()) n += call.rfind("RegisterByOneTimePassword", 0) == 0 ? 1 : 0;
    return n;
  }
  // The other product's registration logic's jobs, each run to its end.
  void OtherProductJobsDone(size_t events) {
    const std::string line = std::string(kOtherProductTrace);
    WaitFor(line + "Other product connected to HBX", events);
    if (::testing::Test::HasFailure()) return;
    WaitFor(line + "Async execution #", 3 * events);  // each search: planned, begins, completed
    for (int i = 0;; ++i) {
      size_t planned = 0;
      size_t ended = 0;
      for (const std::string& text : hosts.Lines()) {
        if (text.find(line + "Async execution #") == std::string::npos) continue;
        planned += text.ends_with(" planned");
        ended += text.ends_with(" completed") || text.ends_with(" dropped: no thread pool");
      }
      if (planned == ended) return;
      if (i == 20000) {
        ADD_FAILURE() << "jobs left running";
        return;
      }
      std::this_thread::yield();
    }
  }
  // The interproduct event as the integration policy sends it, and the
  // search it plans run.
  void OtherProductConnected() {
    const size_t events = hosts.CountContaining(std::string(kOtherProductTrace) + "Other product connected to HBX") + 1;
    ASSERT_EQ(Logic<IVantIntegrationControl>()->InitializeIntegration(oru::string8_t("en-US"), oru::string8_t("en-US"),
                                                                      oru::string8_t(""), oru::string8_t("")),
              0);
    OtherProductJobsDone(events);
  }
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  oru::objptr_t<oru_host::PortalAgent> agent = hosts.portal_agent;
  OfferSink sink;
  oru::objptr_t<hbx::IHbxOtherProductRegistrationEventsSubscription> offers;
};

TEST_F(AutomaticRegistrationHostsTest, FirstStartRegistersOnceWithTheInstallersCredentialsThenOffersTheOtherAccount) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  const oru::result_t started = hosts.Start();
  if (started != 0) {
    for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
  }
  ASSERT_EQ(started, 0);
  // The older framework's settings of a fresh installation.
  cBLSettings settings;
  settings.InitMode = BL_INITMODE_INIT;
  ASSERT_EQ(settings.myAccountLogin.assign_utf16(u"me@x"), 0);
  ASSERT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsOp>(belvok::kTmSetSettings, static_cast<void*>(&settings)), 0);

  offers = Logic<hbx::IHbxOtherProductRegistrationEventsSubscription>();
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->Subscribe(&sink), 0);

  // The init-mode start: the post-install, then the interrupted start-up
  // resets the init mode and the framework starts the product again.
  hosts.SendToConfiguration(0x384E7D1C);
  EXPECT_EQ(hosts.Count("bl\t[HbxPreinstalledCredentialsRegistration]\tOnPostInstall reason: 0"), 1u);
  EXPECT_EQ(PreinstalledState(), 1u);
  WaitFor("bl\t[InitModeResetter]\tOnInitModeReset");
  EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
  EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
  EXPECT_EQ(Registrations(), 0u);
  EXPECT_EQ(PreinstalledState(), 1u);

  {
    void* raw = nullptr;
    ASSERT_EQ(hosts.locator->GetInterface(bl_lib::IDelayedTasksStart::iid, 0, &raw), 0);
    const oru::objptr_t<bl_lib::IDelayedTasksStart> delayed(static_cast<bl_lib::IDelayedTasksStart*>(raw));
    EXPECT_EQ(delayed->OnStartDelayedTasks(), 0);
  }
  WaitFor("bl\t[HbxPreinstalledCredentialsRegistration]\thbx registration from downloader");
  EXPECT_EQ(Registrations(), 1u);
  EXPECT_EQ(PreinstalledState(), 2u);
  OtherProductConnected();
  EXPECT_TRUE(sink.Offers().empty());

  clock.Advance(10);  // the agent reports the failure
  agent->WaitEventsDelivered();
  WaitFor("bl\t[HbxAutomaticRegistrationLogic]\tOnRegistrationFailed: result 0xa2ce0004");
  EXPECT_EQ(PreinstalledState(), 0u);
  EXPECT_EQ(hosts.Count("bl\t[HbxAutomaticRegistrationLogic]\tOnRegistrationFailed: result 0xa2ce0004"), 1u);
  // One toast 0x3006B handed to the queue: the hosts' installation defaults
  // list no notification, so the queue asks for its settings once and
  // shows nothing.
  WaitFor("bl\t[BalloonQueue]\tCan't get settings for this balloon");
  EXPECT_EQ(hosts.Count("bl\t[NotificationSettingsService]\tNotification 196715 is unknown"), 1u);

  OtherProductConnected();
  EXPECT_EQ(sink.Offers(), std::vector<std::u16string>{u"a@x"});
  EXPECT_EQ(Registrations(), 1u);
  for (const std::string& line : hosts.Lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

}  // namespace
