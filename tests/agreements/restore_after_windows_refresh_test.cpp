#include "agreements/restore_after_windows_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/eula_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace agreements {
namespace {

RestoreList Strings(std::initializer_list<const char*> texts) {
  RestoreList list;
  for (const char* t : texts) list.push_back(oru::string8_t(t));
  return list;
}

std::vector<std::string> Texts(const RestoreList& list) {
  std::vector<std::string> out;
  for (const oru::string8_t& s : list) out.emplace_back(s.view());
  return out;
}

class RestoreAfterWindowsRefreshTest : public ::testing::Test {
 protected:
  oru::objptr_t<RestoreAfterWindowsRefresh> Make() {
    product_platform::ILogic* made = nullptr;
    kRestoreAfterWindowsRefreshRegistration.creator(&made, setting.context);
    return oru::objptr_t<RestoreAfterWindowsRefresh>(static_cast<RestoreAfterWindowsRefresh*>(made));
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : setting.tracer.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }

  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {IPostInstallEvents::iid, IPostMigrateEvents::iid, IPostOsUpgradeEvents::iid}};
  test::AcceptanceChangesDouble changes;
};

TEST_F(RestoreAfterWindowsRefreshTest, TheRecordAndTheSubscriptions) {
  const product_platform::LogicRegistration& r = kRestoreAfterWindowsRefreshRegistration;
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0xB9891AA7u);
  EXPECT_TRUE(list(r.requiredInterfaces).empty());
  EXPECT_TRUE(list(r.optionalInterfaces).empty());
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0xAE37BA11, 0x57144405}));
  EXPECT_EQ(list(r.receivedEvents), std::vector<uint32_t>{0xFFCC79A5});
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0x84E07622, 0x2344E0F2, 0xFB496AE2}));

  setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &changes);
  const auto logic = Make();
  ASSERT_TRUE(logic);
  EXPECT_NE(changes.sink, nullptr);
  for (const uint32_t e : {0x84E07622u, 0x2344E0F2u, 0xFB496AE2u}) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  for (const oru::iid_t iid : {IWindowsRefreshRestore::iid, IRestorableSecureStorageKeys::iid}) {
    oru::objptr_t<oru::IObject> answered;
    EXPECT_EQ(logic->QueryInterface(iid, answered.put_void()), 0) << std::hex << iid;
    EXPECT_TRUE(answered);
  }
}

TEST_F(RestoreAfterWindowsRefreshTest, WithoutTheAcceptanceSourceTheLogicIsStillMadeAndTheFailureTraced) {
  const auto logic = Make();
  ASSERT_TRUE(logic);
  EXPECT_FALSE(logic->IsSubscribed(0xFFCC79A5));
  EXPECT_TRUE(Traced("Failed to subscribe events "));
}

TEST_F(RestoreAfterWindowsRefreshTest, HandingOverTheListExchangesItWhole) {
  const auto logic = Make();
  oru::objptr_t<IRestorableSecureStorageKeys> keys;
  ASSERT_EQ(logic->QueryInterface(IRestorableSecureStorageKeys::iid, keys.put_void()), 0);

  RestoreList two = Strings({"a", "b"});
  keys->SetSecureStorageKeys(two);
  EXPECT_TRUE(two.empty());
  RestoreList three = Strings({"first", "second", "third"});
  keys->SetSecureStorageKeys(three);
  EXPECT_EQ(Texts(logic->Keys()), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(three.empty()) << "the caller gets the logic's former, emptied list";
  RestoreList none;
  keys->SetSecureStorageKeys(none);
  EXPECT_TRUE(logic->Keys().empty());
}

}  // namespace
}  // namespace agreements
