#include "core/framework/logic_registration.h"

#include <atomic>

#include "core/framework/factory_container.h"

namespace bl_lib {

namespace {

std::atomic<ContainerSource> g_container_source{nullptr};

}  // namespace

const LogicInventoryRow* FindInventoryRow(uint32_t clsid) noexcept {
  for (const LogicInventoryRow& row : kLogicInventory) {
    if (row.clsid == clsid) return &row;
  }
  return nullptr;
}

RegistrationTables BuildTables(const LogicList& list, std::vector<const LogicRegistration*>* ordinary,
                               std::vector<const LogicRegistration*>* service) {
  for (const LogicInventoryRow& row : kLogicInventory) {
    auto* table = row.table == LogicTable::kOrdinary ? ordinary : service;
    for (const LogicRegistration* record : list.records()) {
      if (record->clsid == row.clsid) table->push_back(record);
    }
  }
  return RegistrationTables{*ordinary, *service};
}

void SetContainerSource(ContainerSource source) noexcept { g_container_source.store(source); }

std::shared_ptr<product_platform::FactoryContainer> GetContainer() {
  const ContainerSource source = g_container_source.load();
  return source != nullptr ? source() : nullptr;
}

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
