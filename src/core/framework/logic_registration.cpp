#include "core/framework/logic_registration.h"

#include <atomic>

#include "core/framework/factory_container.h"

namespace bl_lib {

namespace {

// The listings, most recent first; built during static initialisation.
const LogicListing*& ListingHead() noexcept {
  static const LogicListing* head = nullptr;
  return head;
}

std::atomic<ContainerSource> g_container_source{nullptr};

}  // namespace

const LogicInventoryRow* FindInventoryRow(uint32_t clsid) noexcept {
  for (const LogicInventoryRow& row : kLogicInventory) {
    if (row.clsid == clsid) return &row;
  }
  return nullptr;
}

LogicListing::LogicListing(const LogicRegistration& record) noexcept : m_record(&record), m_next(ListingHead()) {
  ListingHead() = this;
}

std::vector<const LogicRegistration*> ListedLogics() {
  std::vector<const LogicRegistration*> records;
  for (const LogicListing* l = ListingHead(); l != nullptr; l = l->m_next) records.push_back(l->m_record);
  return records;
}

namespace {

// The production tables, built in place once: the spans point into the
// vectors.
struct BuiltTables {
  BuiltTables() {
    const std::vector<const LogicRegistration*> listed = ListedLogics();
    for (const LogicInventoryRow& row : kLogicInventory) {
      auto& table = row.table == LogicTable::kOrdinary ? ordinary : service;
      for (const LogicRegistration* record : listed) {
        if (record->clsid == row.clsid) table.push_back(record);
      }
    }
    tables = RegistrationTables{ordinary, service};
  }
  BuiltTables(const BuiltTables&) = delete;
  BuiltTables& operator=(const BuiltTables&) = delete;

  std::vector<const LogicRegistration*> ordinary;
  std::vector<const LogicRegistration*> service;
  RegistrationTables tables;
};

}  // namespace

const RegistrationTables& ProductionTables() {
  static const BuiltTables built;
  return built.tables;
}

void SetContainerSource(ContainerSource source) noexcept { g_container_source.store(source); }

std::shared_ptr<product_platform::FactoryContainer> GetContainer() {
  const ContainerSource source = g_container_source.load();
  return source != nullptr ? source() : nullptr;
}

void RegisterLogics() { RegisterLogics(ProductionTables()); }

void RegisterLogics(const RegistrationTables& tables) {
  std::shared_ptr<product_platform::FactoryContainer> container = GetContainer();
  if (!container) throw product_platform::factory_container::ProductStopping();
  for (const LogicRegistration* record : tables.ordinary) {
    container->RegisterLogic(product_platform::kOrdinaryLogicMode, record);
  }
  for (const LogicRegistration* record : tables.service) {
    container->RegisterLogic(product_platform::kServiceLogicMode, record);
  }
}

}  // namespace bl_lib
