// ShutdownBlocker (class id 0x19A1AABE): counts the blocks held and, while
// any is held, has every user-interface session that offers IUiShutdownBlock
// block the shutdown with the newest block's reason; a session registering
// meanwhile is asked at once. The last release unblocks them.
//
// Threading: Block, releases and registry events come on any thread; the
// count and the list of blocks change together under the logic's lock. The
// sessions are talked to from the logic's pipeline, one task at a time,
// except the unblock while the product stops, which runs on the releasing
// thread. The count and the blocked flag are atomics the tasks read without
// the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "contracts/ui/ui_service_locator.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "device_modes/public/shutdown_blocker.h"
#include "runtime/objptr.h"

namespace device_modes {

inline constexpr const char* kShutdownBlockerSource = "zad_platform/src/bl_lib/logic/shutdown_blocker";

extern const product_platform::LogicRegistration kShutdownBlockerRegistration;

// What blockages call back; reached only by them.
struct IShutdownBlockCounter : oru::IObject {
  virtual void AddBlock(ShutdownBlockReason reason, uint32_t id) = 0;  // slot 3
  virtual void ReleaseBlock(uint32_t id) = 0;                          // slot 4

 protected:
  ~IShutdownBlockCounter() = default;
};

class ShutdownBlocker final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic,
          product_platform::Served<IShutdownBlocker, product_platform::listing::kExclusive>,
          product_platform::Sink<IUiServiceLocatorEvents, product_platform::listing::kReceived>> {
 public:
  explicit ShutdownBlocker(product_platform::LogicContext* context);

  // Fetches the registry of user-interface service locators.
  void AcquireDependencies() override;

  oru::result_t Block(IShutdownBlockage** blockage, ShutdownBlockReason reason) override;

  void OnServiceLocatorRegistered(GuiId session) override;
  void OnServiceLocatorUnregistered(GuiId session) override;

  void AddBlock(ShutdownBlockReason reason, uint32_t id);
  void ReleaseBlock(uint32_t id);

 private:
  class Counter;

  ~ShutdownBlocker() override;

  IUiServiceLocator* Registry();
  oru::objptr_t<IUiShutdownBlock> SessionBlock(GuiId session);
  void BlockTask();
  void UnblockTask();

  std::unique_ptr<Counter> m_counter;
  oru::objptr_t<IUiServiceLocator> m_registry;
  std::atomic<uint32_t> m_count{0};
  std::atomic<uint32_t> m_blocked{0};
  ShutdownBlockReason m_reason = ShutdownBlockReason::UpdateProduct;
  std::vector<std::pair<uint32_t, ShutdownBlockReason>> m_blocks;
  std::map<GuiId, oru::objptr_t<IUiShutdownBlock>> m_sessions;
};

}  // namespace device_modes
