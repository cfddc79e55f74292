#include "core/components/additional_data_registry.h"

#include <utility>
#include <vector>

#include "runtime/boundary.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {
// Growth of the table may throw; it must not leave through an interface call.
constexpr const char* kBoundaryContext = "AdditionalDataRegistry: ";
}  // namespace

AdditionalDataRegistry::AdditionalDataRegistry(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator) {}

AdditionalDataRegistry::~AdditionalDataRegistry() = default;

oru::result_t AdditionalDataRegistry::GetAdditionalData(oru::types::serid_t serid, void* target) {
  return oru::CallAtBoundary(tracer(), kBoundaryContext, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "Additional data for id: " << oru::detail::HexValue32(serid) << " required.");
    oru::objptr_t<IAdditionalDataItem> item;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      const auto found = m_items.find(serid);
      if (found != m_items.end()) item = oru::objptr_t<IAdditionalDataItem>::share(found->second.get());
    }
    if (!item) {
      ORU_TRACE(tracer(), 700, << "Provider {" << serid << "} not found");
      return kAdditionalDataNotFound;
    }
    return item->Fill(target);
  });
}

oru::result_t AdditionalDataRegistry::RegisterItem(oru::types::serid_t serid, IAdditionalDataItem* item) {
  return oru::CallAtBoundary(tracer(), kBoundaryContext, [&]() -> oru::result_t {
    // The replaced item is released after the lock is left: its destructor
    // may call back into the registry.
    oru::objptr_t<IAdditionalDataItem> replaced = oru::objptr_t<IAdditionalDataItem>::share(item);
    std::lock_guard<std::mutex> hold(m_lock);
    ORU_TRACE(tracer(), 700, << "RegisterItem, serid_t: " << serid);
    std::swap(m_items[serid], replaced);
    return 0;
  });
}

oru::result_t AdditionalDataRegistry::UnregisterItem(oru::types::serid_t serid) {
  return oru::CallAtBoundary(tracer(), kBoundaryContext, [&]() -> oru::result_t {
    oru::objptr_t<IAdditionalDataItem> removed;
    std::lock_guard<std::mutex> hold(m_lock);
    ORU_TRACE(tracer(), 700, << "UnregisterItem, serid_t: " << serid);
    const auto found = m_items.find(serid);
    if (found != m_items.end()) {
      removed = std::move(found->second);
      m_items.erase(found);
    }
    return 0;
  });
}

oru::result_t AdditionalDataRegistry::UnregisterItems(const oru::types::serid_t* first,
                                                      const oru::types::serid_t* last) {
  return oru::CallAtBoundary(tracer(), kBoundaryContext, [&]() -> oru::result_t {
    std::vector<oru::objptr_t<IAdditionalDataItem>> removed;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const oru::types::serid_t* id = first; id != nullptr && id != last; ++id) {
      ORU_TRACE(tracer(), 700, << "UnregisterItems, id: " << *id);
      const auto found = m_items.find(*id);
      if (found == m_items.end()) continue;
      removed.push_back(std::move(found->second));
      m_items.erase(found);
    }
    return 0;
  });
}

}  // namespace bl_lib
