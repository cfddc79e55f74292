#include "core/logics/bv_remote_api_logic.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "core/public/belvok_root_services.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using Table = belvok_host::BelvokRoot::Table;

// The test plug-in: entry 15 keeps its arguments and answers a process id.
struct PluginCalls {
  belvok::ObjectRef* client = nullptr;
  uint32_t* out = nullptr;
  int count = 0;
};
PluginCalls g_calls;

oru::result_t ClientProcessId(belvok::ObjectRef* client, uint32_t* process_id) {
  g_calls.client = client;
  g_calls.out = process_id;
  ++g_calls.count;
  if (process_id != nullptr) *process_id = 4242;
  return 0;
}
void Marker() {}

std::array<RemoteApiFunction, kRemoteApiFunctionCount> PluginTable() {
  std::array<RemoteApiFunction, kRemoteApiFunctionCount> table{};
  for (RemoteApiFunction& entry : table) entry = &Marker;
  table[kRemoteApiClientProcessIdEntry] = reinterpret_cast<RemoteApiFunction>(&ClientProcessId);
  return table;
}

class BvRemoteApiLogicTest : public ::testing::Test {
 protected:
  BvRemoteApiLogicTest() {
    g_calls = PluginCalls{};
    bv_oru::SetBelvokRoot(root.Object());
  }
  ~BvRemoteApiLogicTest() override { bv_oru::SetBelvokRoot(nullptr); }

  oru::objptr_t<IBvRemoteApi> Make() {
    logic = oru::objptr_t<BvRemoteApiLogic>(new BvRemoteApiLogic(setting.context));
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IBvRemoteApi::iid, &raw), 0);
    return oru::objptr_t<IBvRemoteApi>(static_cast<IBvRemoteApi*>(raw));
  }

  belvok_host::BelvokRoot root;
  std::array<RemoteApiFunction, kRemoteApiFunctionCount> table = PluginTable();
  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<BvRemoteApiLogic> logic;
};

TEST_F(BvRemoteApiLogicTest, WithTheTestPluginSlot3GivesTheCopiedTableAndSlot4CallsEntry15) {
  belvok_host::RootServicesOf(root)->AddPlugin("cpnBELVOK_REMOTE_API", table.data());
  auto api = Make();
  EXPECT_EQ(logic->load_status(), 0);

  const auto loads = root.Calls(Table::Object);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].op, belvok::kOpLoadPlugin);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loads[0].args[0])), "cpnBELVOK_REMOTE_API");
  EXPECT_EQ(loads[0].args[1], 0xC00000u);
  bool asked_for_table = false;
  for (const auto& call : root.Calls(Table::System)) {
    if (call.op == belvok::kOpGetPluginData) {
      asked_for_table = true;
      EXPECT_EQ(call.args[3], belvok::kPluginDataFunctionTable);
    }
  }
  EXPECT_TRUE(asked_for_table);

  const RemoteApiFunction* copied = api->GetFunctionTable();
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, table.data()) << "a copy of the plug-in's table";
  for (size_t i = 0; i < kRemoteApiFunctionCount; ++i) EXPECT_EQ(copied[i], table[i]) << i;

  belvok::ObjectRef client{};
  uint32_t process_id = 0;
  EXPECT_EQ(api->GetClientProcessId(&client, &process_id), 0);
  EXPECT_EQ(g_calls.count, 1);
  EXPECT_EQ(g_calls.client, &client);
  EXPECT_EQ(g_calls.out, &process_id);
  EXPECT_EQ(process_id, 4242u);
}

TEST_F(BvRemoteApiLogicTest, AFailedLoadLeavesTheTableEmptyAndSlot4AnswersTheLoadStatus) {
  static const RemoteApiFunction* const kNoTable = nullptr;
  struct Case {
    const char* what;
    bool root;
    bool plugin;
    bool gives_table;
    oru::result_t status;
  };
  const Case cases[] = {
      {"no framework root", false, false, false, kRemoteApiNotInitialized},
      {"no such plug-in", true, false, false, kRemoteApiNotInitialized},
      {"a plug-in without a table", true, true, false, kRemoteApiClassNotFound},
  };
  for (const Case& c : cases) {
    belvok_host::BelvokRoot case_root;
    bv_oru::SetBelvokRoot(c.root ? case_root.Object() : nullptr);
    if (c.plugin) belvok_host::RootServicesOf(case_root)->AddPlugin("cpnBELVOK_REMOTE_API", kNoTable);
    g_calls = PluginCalls{};
    auto api = Make();
    EXPECT_EQ(logic->load_status(), c.status) << c.what;
    const RemoteApiFunction* copied = api->GetFunctionTable();
    for (size_t i = 0; i < kRemoteApiFunctionCount; ++i) EXPECT_EQ(copied[i], nullptr) << c.what << " " << i;
    uint32_t process_id = 7;
    EXPECT_EQ(api->GetClientProcessId(nullptr, &process_id), c.status) << c.what;
    EXPECT_EQ(process_id, 7u) << c.what;
    api.reset();
    logic.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }
}

TEST_F(BvRemoteApiLogicTest, APluginWithoutEntry15AnswersNotImplemented) {
  table[kRemoteApiClientProcessIdEntry] = nullptr;
  belvok_host::RootServicesOf(root)->AddPlugin("cpnBELVOK_REMOTE_API", table.data());
  auto api = Make();
  EXPECT_EQ(logic->load_status(), 0);
  uint32_t process_id = 0;
  EXPECT_EQ(api->GetClientProcessId(nullptr, &process_id), oru::eNotImplemented);
}

TEST_F(BvRemoteApiLogicTest, RegistrationRecord) {
  const LogicRegistration& r = kBvRemoteApiLogicRegistration;
  EXPECT_EQ(r.clsid, 0x8BC626DFu);
  ASSERT_NE(r.exclusiveInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.exclusiveInterfaces), (bl_test::Ids{0x48DCFA72}));
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.subscribedEvents, nullptr);
  EXPECT_EQ(r.receivedEvents, nullptr);
  EXPECT_EQ(r.publishedInterfaces, nullptr);
}

}  // namespace
}  // namespace bl_lib
