#include "core/framework/logic_registration.h"
#include "product/production_logics.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/framework/factory_container.h"
#include "doubles/container_fixture.h"
#include "doubles/logic_double.h"
#include "runtime/exception.h"

namespace bl_lib {
namespace {

using product_platform::test::CreateLogicDouble;

TEST(LogicInventoryTest, TablesHoldTheirRowsInOrderWithUniqueClassIds) {
  size_t ordinary = 0;
  size_t service = 0;
  std::set<uint32_t> ids;
  for (const LogicInventoryRow& row : kLogicInventory) {
    EXPECT_NE(row.clsid, 0u);
    EXPECT_TRUE(ids.insert(row.clsid).second) << std::hex << row.clsid;
    ASSERT_NE(row.name, nullptr);
    EXPECT_NE(row.name[0], '\0');
    size_t& count = row.table == LogicTable::kOrdinary ? ordinary : service;
    EXPECT_EQ(row.position, count) << row.name;
    EXPECT_EQ(FindInventoryRow(row.clsid), &row);
    ++count;
  }
  EXPECT_EQ(ordinary, kOrdinaryLogicCount);
  EXPECT_EQ(service, kServiceLogicCount);
  EXPECT_EQ(FindInventoryRow(0x12345678), nullptr);
}

struct KnownRow {
  uint32_t clsid;
  const char* name;
  LogicTable table;
  uint32_t position;
};

TEST(LogicInventoryTest, RowsNameTheirLogics) {
  const KnownRow rows[] = {
      {0xA95147E1, "ProductSyncData", LogicTable::kOrdinary, 0},
      {0x1E08E1D0, "BlConstruction", LogicTable::kOrdinary, 1},
      {0x96227971, "scheduler", LogicTable::kOrdinary, 8},
      {0x3F5FA45A, "bl\tBalloon silent", LogicTable::kOrdinary, 30},
      {0x0D7D3938, "bl.PersistentStorage", LogicTable::kOrdinary, 62},
      {0xBE14DF34, "SwitchedDnxSegmentNotificationsLogic", LogicTable::kOrdinary, 128},
      {0x2EF97D68, "NotificationSettingsService", LogicTable::kService, 0},
      {0x734FFA2C, "UiServiceLocatorRegistry", LogicTable::kService, 8},
      {0x2532A4DA, "AlertActionRequestResolverQueue", LogicTable::kService, 9},
      {0x2CE82107, "CommonRequestResolverQueue", LogicTable::kService, 10},
      {0x84F1C407, "PersistentStorage", LogicTable::kService, 17},
      {0xEE33C482, "DNXMonitorLogic", LogicTable::kService, 25},
  };
  for (const KnownRow& known : rows) {
    const LogicInventoryRow* row = FindInventoryRow(known.clsid);
    ASSERT_NE(row, nullptr) << known.name;
    EXPECT_STREQ(row->name, known.name);
    EXPECT_EQ(row->table, known.table) << known.name;
    EXPECT_EQ(row->position, known.position) << known.name;
  }
}

TEST(ProductionTablesTest, ListEveryListedRecordInInventoryOrder) {
  const RegistrationTables& tables = ProductionTables();
  const auto listed = ProductionLogics().records();
  for (const LogicRegistration* record : listed) {
    EXPECT_NE(FindInventoryRow(record->clsid), nullptr) << "listed but not in the inventory: " << std::hex
                                                        << record->clsid;
  }
  EXPECT_EQ(tables.ordinary.size() + tables.service.size(), listed.size());
  for (const auto& [table, kind] : {std::pair{tables.ordinary, LogicTable::kOrdinary},
                                    std::pair{tables.service, LogicTable::kService}}) {
    int64_t previous = -1;
    for (const LogicRegistration* record : table) {
      const LogicInventoryRow* row = FindInventoryRow(record->clsid);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->table, kind) << row->name;
      EXPECT_GT(static_cast<int64_t>(row->position), previous) << row->name;
      previous = row->position;
    }
  }
}

std::shared_ptr<product_platform::FactoryContainer> g_source_container;
std::shared_ptr<product_platform::FactoryContainer> TestContainer() { return g_source_container; }

class RegisterLogicsTest : public product_platform::test::ContainerFixture {
 protected:
  void SetUp() override {
    ContainerFixture::SetUp();
    g_source_container = container;
    SetContainerSource(&TestContainer);
  }
  void TearDown() override {
    SetContainerSource(nullptr);
    g_source_container.reset();
    ContainerFixture::TearDown();
  }
};

TEST_F(RegisterLogicsTest, OrdinaryTableWithModeZeroThenServiceTableWithModeOne) {
  const LogicRegistration* a = book.Add(0x0A, {.published = {0x100}}, &CreateLogicDouble<0x0A>);
  const LogicRegistration* s = book.Add(0x5E, {}, &CreateLogicDouble<0x5E>);
  const LogicRegistration* ordinary[] = {a};
  const LogicRegistration* service[] = {s};
  RegisterLogics(RegistrationTables{ordinary, service});
  EXPECT_FALSE(container->IsServiceLogic(0x0A));
  EXPECT_TRUE(container->IsServiceLogic(0x5E));
  oru::clsid_t found = 0;
  ASSERT_TRUE(container->FindUniqueImplementer(0, found));
  EXPECT_EQ(found, 0x5Eu);
  found = 0;
  ASSERT_TRUE(container->FindPublishedImplementer(0x100, found));
  EXPECT_EQ(found, 0x0Au);
  EXPECT_EQ(g_source_container.use_count(), 2) << "the reference is dropped";
  EXPECT_NO_THROW(container->Start());
}

TEST_F(RegisterLogicsTest, RefusalPassesOnAndEarlierRecordsStayRegistered) {
  const LogicRegistration* a = book.Add(0x0A, {}, &CreateLogicDouble<0x0A>);
  const LogicRegistration* b = book.Add(0x0B, {}, &CreateLogicDouble<0x0B>);
  const LogicRegistration* ordinary[] = {a, b};
  const LogicRegistration* service[] = {a};
  try {
    RegisterLogics(RegistrationTables{ordinary, service});
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckFailedException& e) {
    EXPECT_EQ(Narrow(e.message()), "Service 0x0000000a already registered")
        << "the ordinary table comes first, so its record is the one registered";
  }
  EXPECT_FALSE(container->IsServiceLogic(0x0A));
  EXPECT_TRUE(container->GetLogic(0x0B));
}

TEST_F(RegisterLogicsTest, ProductionTablesRegister) {
  EXPECT_NO_THROW(RegisterLogics());
  EXPECT_NO_THROW(container->Start());
}

TEST_F(RegisterLogicsTest, WithoutAContainerTheProductIsStopping) {
  g_source_container.reset();
  EXPECT_THROW(RegisterLogics(), product_platform::factory_container::ProductStopping);
  SetContainerSource(nullptr);
  EXPECT_EQ(GetContainer(), nullptr);
  EXPECT_THROW(RegisterLogics(RegistrationTables{}), product_platform::factory_container::ProductStopping);
}

}  // namespace
}  // namespace bl_lib
