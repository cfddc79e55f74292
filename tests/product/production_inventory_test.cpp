// The production tables against the product's inventory, the logics built in
// the source tree against what the tables list, and the module's fixed class
// ids against its dispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/framework/logic_registration.h"
#include "doubles/fake_service_locator.h"
#include "module/class_dispatch.h"
#include "product/product_inventory.h"
#include "product/production_logics.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"

namespace product_inventory {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = ZTR_SOURCE_DIR;

std::string Hex(uint32_t id) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << id;
  return text.str();
}

const InventoryEntry* FindEntry(uint32_t clsid) {
  for (const InventoryEntry& entry : kInventory) {
    if (entry.clsid == clsid) return &entry;
  }
  return nullptr;
}

const KeptOut* FindKeptOut(uint32_t clsid) {
  for (const KeptOut& kept : kKeptOut) {
    if (kept.clsid == clsid) return &kept;
  }
  return nullptr;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of every registration record defined in the module's sources.
std::set<std::string> DefinedRecords() {
  static const std::regex kDefinition(
      R"(^(?:constinit\s+)?const\s+(?:product_platform::|bl_lib::)?LogicRegistration\s+(k\w+)\s*=)", std::regex::multiline);
  std::set<std::string> names;
  for (const auto& file : fs::recursive_directory_iterator(kSourceRoot / "src")) {
    if (file.path().extension() != ".cpp") continue;
    const std::string text = ReadFile(file.path());
    if (text.find("LogicRegistration k") == std::string::npos) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), kDefinition), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

// The names of the records the subsystems' registration functions list,
// without namespaces.
std::set<std::string> ListedRecordNames() {
  static const std::regex kListing(R"(^\s*list\.Add\(\s*(?:[\w]+::)*(k\w+)\s*\);)", std::regex::multiline);
  std::set<std::string> names;
  for (const auto& file : fs::directory_iterator(kSourceRoot / "src")) {
    const fs::path listing = file.path() / (file.path().filename().string() + "_logics.cpp");
    if (!fs::exists(listing)) continue;
    const std::string text = ReadFile(listing);
    for (std::sregex_iterator it(text.begin(), text.end(), kListing), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

TEST(ProductInventoryTest, TheInventoryIsTheProductsOwnInTableOrder) {
  std::map<bool, uint32_t> next;
  std::set<uint32_t> seen;
  for (const InventoryEntry& entry : kInventory) {
    EXPECT_TRUE(seen.insert(entry.clsid).second) << Hex(entry.clsid);
    EXPECT_EQ(entry.position, next[entry.service]++) << Hex(entry.clsid);
    const bl_lib::LogicInventoryRow* row = bl_lib::FindInventoryRow(entry.clsid);
    ASSERT_NE(row, nullptr) << Hex(entry.clsid);
    EXPECT_EQ(row->table == bl_lib::LogicTable::kService, entry.service) << Hex(entry.clsid);
    EXPECT_EQ(row->position, entry.position) << Hex(entry.clsid);
  }
  EXPECT_EQ(next[false], bl_lib::kOrdinaryLogicCount);
  EXPECT_EQ(next[true], bl_lib::kServiceLogicCount);
  EXPECT_EQ(std::size(bl_lib::kLogicInventory), std::size(kInventory));
}

// Each table lists only inventory logics of that table, in inventory order;
// every inventory logic is listed unless it is kept out for a reason.
TEST(ProductInventoryTest, TheProductionTablesHoldEveryLogicThatIsNotKeptOutInOrder) {
  const bl_lib::RegistrationTables& tables = bl_lib::ProductionTables();
  std::set<uint32_t> listed;
  for (const auto& [table, service] : {std::pair{tables.ordinary, false}, std::pair{tables.service, true}}) {
    int64_t previous = -1;
    for (const bl_lib::LogicRegistration* record : table) {
      const InventoryEntry* entry = FindEntry(record->clsid);
      ASSERT_NE(entry, nullptr) << "listed but not in the inventory: " << Hex(record->clsid);
      EXPECT_EQ(entry->service, service) << Hex(record->clsid);
      EXPECT_GT(static_cast<int64_t>(entry->position), previous) << "out of order: " << Hex(record->clsid);
      previous = entry->position;
      EXPECT_TRUE(listed.insert(record->clsid).second) << "listed twice: " << Hex(record->clsid);
    }
  }
  // A record listed under a class id that no table takes would be dropped
  // without a word.
  EXPECT_EQ(bl_lib::ProductionLogics().records().size(), listed.size());
  for (const InventoryEntry& entry : kInventory) {
    const bool kept_out = FindKeptOut(entry.clsid) != nullptr;
    EXPECT_NE(listed.count(entry.clsid) != 0, kept_out)
        << Hex(entry.clsid) << (kept_out ? " is listed but said to be kept out" : " is neither listed nor kept out");
  }
}

// A logic built in the tree but left out of the production file fails here,
// unless it is kept out for a reason; a reason for a record no longer there
// fails too.
TEST(ProductInventoryTest, EveryBuiltRecordIsListedOrKeptOut) {
  const std::set<std::string> defined = DefinedRecords();
  const std::set<std::string> listed = ListedRecordNames();
  ASSERT_FALSE(defined.empty());
  std::set<std::string> kept;
  for (const KeptOut& row : kKeptOut) {
    EXPECT_NE(FindEntry(row.clsid), nullptr) << Hex(row.clsid);
    EXPECT_NE(std::string(row.reason), "") << Hex(row.clsid);
    if (row.record == nullptr) continue;
    kept.insert(row.record);
    EXPECT_EQ(defined.count(row.record), 1u) << "kept out but not built: " << row.record;
    EXPECT_EQ(listed.count(row.record), 0u) << "kept out but listed: " << row.record;
  }
  for (const std::string& name : defined) {
    EXPECT_TRUE(listed.count(name) != 0 || kept.count(name) != 0) << "built but not listed: " << name;
  }
  for (const std::string& name : listed) EXPECT_EQ(defined.count(name), 1u) << "listed but not built: " << name;
}

// Each fixed id gives a factory of its own, which answers the factory
// interface, whether or not the core runs.
TEST(ProductInventoryTest, EveryFixedClassIdGivesAFactory) {
  oru::test::FakeServiceLocator locator;
  std::set<uint32_t> seen;
  for (uint32_t clsid : kFixedClassIds) {
    EXPECT_TRUE(seen.insert(clsid).second) << Hex(clsid);
    EXPECT_EQ(FindEntry(clsid), nullptr) << Hex(clsid);
    oru::IObjectFactory* factory = nullptr;
    ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, clsid, &factory), oru::sOk) << Hex(clsid);
    ASSERT_NE(factory, nullptr) << Hex(clsid);
    void* again = nullptr;
    EXPECT_EQ(factory->QueryInterface(oru::IObjectFactory::iid, &again), oru::sOk) << Hex(clsid);
    EXPECT_EQ(again, factory) << Hex(clsid);
    if (again != nullptr) static_cast<oru::IObjectFactory*>(again)->Release();
    factory->Release();
  }
}

}  // namespace
}  // namespace product_inventory
