// The service locator through which the world outside the business logic
// reaches it. The core makes one at each start and registers it with the
// host, which asks it for what it cannot answer itself: the interfaces that
// ordinary logics publish and the event dispatchers, each request delegated
// to the factory container and written as one trace line. Holds the
// container alive; counts in the module object count. Thread-safe: it has no
// state besides its count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/framework/factory_container.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace bl_lib {

inline constexpr const char* kBlServiceLocatorSource = "tolvan/zad_platform/src/bl_lib/bl_service_locator";

class BlServiceLocator final : public oru::ObjectImpl<oru::OutUntouchedOnMiss, oru::IServiceLocator> {
 public:
  // Takes the host's allocator, tracer and the locator itself (a missing one
  // throws GetInterfaceException) and the container (null throws
  // oru::CheckFailedException without a message). One reference, the
  // caller's.
  static oru::objptr_t<BlServiceLocator> Create(oru::IServiceLocator* host,
                                                std::shared_ptr<product_platform::FactoryContainer> container);

  // The container's answer, unchanged, traced at 700 (success or
  // 0x80000001) or 300 (any other failure). A null `out`: 0x80000046.
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override;

 private:
  BlServiceLocator(oru::IServiceLocator* host, std::shared_ptr<product_platform::FactoryContainer> container);
  ~BlServiceLocator() override = default;

  // Whether a line at `level` would be written: tested on the level word
  // the tracer lends, so that a request at a level that is off costs no call.
  bool Traced(uint32_t level) const noexcept {
    return m_level_word == nullptr || level <= m_level_word->load(std::memory_order_relaxed);
  }

  oru::CompositeServiceStrategyHelper m_services;
  std::shared_ptr<product_platform::FactoryContainer> m_container;
  const std::atomic<uint32_t>* m_level_word = nullptr;  // kept by the reference on the tracer
};

}  // namespace bl_lib
