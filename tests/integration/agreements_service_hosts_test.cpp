// The agreements service as ztr-service's component host offers it: the
// module's object behind both interface ids, over the real agreements
// manager and the host's storages, with the task start controller asking it.
#include <gtest/gtest.h>

#include <memory>

#include "belvok_host/belvok_root.h"
#include "common/agreements.h"
#include "core/framework/events_dispatcher.h"
#include "core/logics/task_start_controller.h"
#include "core/public/agreements_service.h"
#include "core/public/query_profile_by_name.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/agreements_components.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace {

using product_platform::EventsDispatcher;
using product_platform::SubscriptionIdOf;

// Sets up a component host over a folder and asks it for the agreements service, then lets a task
// start controller decide with that service whether the updater may start. AgreementsHost owns the
// locator and storages, while Controller wires one service into a logic and plays the start event
// to it. The test runs both before and after acceptance, then again with a second host on the same
// folder. Controller changes the global Belvok root, so only one may be alive at a time.
class AgreementsHost {
 public:
  explicit AgreementsHost(const oru::test::TempFolder& folder) : m_locator(oru_host::CreateMinimalLocator(300)) {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*m_locator, folder.path(), oru_host::StorageComponentsOptions(),
                                                  &m_components),
              0);
    // Uses the services pointer that the storage registration above has just filled in, so the two
    // calls cannot change places.
    EXPECT_EQ(oru_host::RegisterAgreementsComponents(*m_locator, m_components.services.get()), 0);
    m_locator->SetModuleObjectFactory(&oruGetObjectFactory);
  }
  // Clear runs while m_components still exists, because members are destroyed after this body.
  ~AgreementsHost() {
    m_locator->SetModuleObjectFactory(nullptr);
    m_locator->Clear();
  }
  template <class I>
  oru::objptr_t<I> Get() {
    oru::objptr_t<I> out;
    // An ASSERT cannot be used in a function that returns a value. A failed lookup is only
    // recorded here, and the test's own ASSERT_TRUE on the service is what stops it.
    EXPECT_EQ(m_locator->GetInterface(I::iid, 0, out.put_void()), 0) << std::hex << I::iid;
    return out;
  }

 private:
  oru::objptr_t<oru_host::ServiceLocator> m_locator;
  oru_host::StorageComponents m_components;
};

// The task start controller over the service a host gives.
class Controller {
 public:
  explicit Controller(agreements::IAgreementsService* service) {
    bv_oru::ForgetProfileCompareFunction();
    bv_oru::SetBelvokRoot(root.Object());
    setting.locator.Provide(agreements::IAgreementsService::iid, service);
    dispatcher = EventsDispatcher::Create();
    subscription = std::make_unique<product_platform::test::LocatorAnswer>(
        SubscriptionIdOf(ITaskPreprocessStartEvents::iid), dispatcher->AsInterface());
    setting.locator.Provide(SubscriptionIdOf(ITaskPreprocessStartEvents::iid), subscription.get());
    product_platform::ILogic* made = nullptr;
    bl_lib::kTaskStartControllerRegistration.creator(&made, setting.context);
    logic.attach(made);
  }
  // The logic and the dispatcher are released by hand so that they go while the root is still set.
  // Left to the members' own destruction, they would go after the root had been cleared.
  ~Controller() {
    logic.reset();
    dispatcher.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }
  // Returns the first failure a sink reports and asks no further sinks. With no sink at all the
  // result is sOk, so it is the refusal expected in the test that shows the controller is
  // listening.
  oru::result_t StartUpdater() {
    TaskStartRequest request{1, 2, 3, cStringObj("updater"), u"Task"};
    for (oru::IObject* sink : dispatcher->sinks().TakeSnapshot()) {
      // The cast is unchecked and relies on this dispatcher holding sinks of this one interface.
      const oru::result_t rc = static_cast<ITaskPreprocessStartEvents*>(sink)->OnPreprocessStartTask(&request, nullptr);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

  belvok_host::BelvokRoot root;
  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<EventsDispatcher> dispatcher;
  std::unique_ptr<product_platform::test::LocatorAnswer> subscription;
  oru::objptr_t<product_platform::ILogic> logic;
};

TEST(AgreementsServiceHostsTest, TheUpdaterStartsOnceTheEulaIsAcceptedAlsoInALaterHost) {
  oru::test::TempFolder folder;
  {
    AgreementsHost host(folder);
    auto service = host.Get<agreements::IAgreementsService>();
    ASSERT_TRUE(service);
    auto texts = host.Get<agreements::IAgreementTexts>();
    oru::objptr_t<agreements::IAgreementsService> same;
    ASSERT_EQ(texts->QueryInterface(agreements::IAgreementsService::iid, same.put_void()), 0);
    EXPECT_EQ(same.get(), service.get());

    // The answer is the result code itself, sFalse before acceptance and sOk after it, so it has
    // to be compared by value.
    EXPECT_EQ(service->IsAccepted(oru::string8_t("Eula")), oru::sFalse);
    {
      // The inner scope ends this controller before the next one is built; its destructor clears
      // the root that the next one sets.
      Controller controller(service.get());
      EXPECT_EQ(controller.StartUpdater(), bl_lib::kTaskStartRefused);
    }
    ASSERT_EQ(service->SetAgreementAcceptance(oru::string8_t("Eula"), true), oru::sOk);
    EXPECT_EQ(service->IsAccepted(oru::string8_t("Eula")), oru::sOk);
    Controller controller(service.get());
    EXPECT_EQ(controller.StartUpdater(), oru::sOk);
  }
  // The first host is gone by now, and the folder is what the two have in common.
  AgreementsHost later(folder);
  auto service = later.Get<agreements::IAgreementsService>();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->IsAccepted(oru::string8_t("Eula")), oru::sOk);
  Controller controller(service.get());
  EXPECT_EQ(controller.StartUpdater(), oru::sOk);
}

}  // namespace
