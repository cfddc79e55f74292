/*
 * Checks which references a logic context holds and when it lets them go. The doubles for
 * environment and locator append their name to a shared list when deleted, which makes the release
 * order visible. The second test reads reference counts instead, to show that a copy made with
 * another locator holds that locator and leaves the first one to the original context.
 */
#include "core/framework/logic_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_core_interface.h"
#include "doubles/fake_service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

// Shared by both doubles and outliving a test, so a test that reads it has to clear it first.
std::vector<std::string> g_deleted;

class Environment final : public oru::UncountedObjectImpl<IEnvironment> {
 public:
  oru::result_t ExpandEnvironmentVars(const char16_t*, oru::string16_t*) override { return 0; }
  oru::result_t Reserved4() override { return 0; }
  oru::result_t Reserved5() override { return 0; }
  oru::result_t Reserved6() override { return 0; }
  oru::result_t Reserved7() override { return 0; }
  oru::result_t Reserved8() override { return 0; }
  oru::result_t GetLocale(oru::string8_t*) override { return 0; }

 protected:
  // Runs when the last reference goes; the name must be recorded before the object deletes itself.
  void DeleteThis() override {
    g_deleted.push_back("environment");
    delete this;
  }
};

class Locator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  oru::result_t GetInterface(oru::iid_t, oru::clsid_t, void**) override { return oru::eNoInterface; }

 protected:
  void DeleteThis() override {
    g_deleted.push_back("locator");
    delete this;
  }
};

TEST(LogicContextTest, HoldsItsServicesAndReleasesEnvironmentThenLocator) {
  g_deleted.clear();
  test::FakeCoreInterface core;
  auto* locator = new Locator();
  auto* environment = new Environment();
  // A marker address with no object behind it: it may be compared but never dereferenced.
  auto* dispatcher = reinterpret_cast<MessageDispatcher*>(0x1000);
  LogicContext* context = LogicContext::Create(&core, locator, dispatcher, environment);
  // Dropping the creating references leaves the context as sole owner, so both doubles are deleted
  // exactly when it is.
  locator->Release();
  environment->Release();
  EXPECT_EQ(context->Count(), 1u);
  EXPECT_EQ(context->core(), &core);
  EXPECT_EQ(context->locator(), locator);
  EXPECT_EQ(context->dispatcher(), dispatcher);
  EXPECT_EQ(context->environment(), environment);

  EXPECT_EQ(context->AddRef(), 2u);
  EXPECT_EQ(context->Release(), 1u);
  EXPECT_TRUE(g_deleted.empty());
  EXPECT_EQ(context->Release(), 0u);
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"environment", "locator"}));
}

TEST(LogicContextTest, CopyWithAnotherLocatorKeepsTheRest) {
  test::FakeCoreInterface core;
  oru::test::FakeServiceLocator host;
  oru::test::FakeServiceLocator other;
  auto* dispatcher = reinterpret_cast<MessageDispatcher*>(0x1000);
  LogicContext* context = LogicContext::Create(&core, &host, dispatcher, nullptr);
  LogicContext* copy = context->CreateWithLocator(&other);
  EXPECT_EQ(copy->Count(), 1u);
  EXPECT_EQ(copy->core(), &core);
  EXPECT_EQ(copy->dispatcher(), dispatcher);
  EXPECT_EQ(copy->environment(), nullptr);
  EXPECT_EQ(copy->locator(), &other);
  // One reference is the test's own and one is the copy's.
  EXPECT_EQ(other.RefCount(), 2u);
  // Still 2, the test's and the original context's: the copy took no lasting reference to the
  // locator it replaced.
  EXPECT_EQ(host.RefCount(), 2u);
  copy->Release();
  EXPECT_EQ(other.RefCount(), 1u);
  context->Release();
  EXPECT_EQ(host.RefCount(), 1u);
}

}  // namespace
}  // namespace product_platform
