/*
 * Turns the lifetime of blockage objects into shutdown blocks on the user-interface sessions.
 * Block hands out a ShutdownBlockage, whose constructor and destructor reach AddBlock and
 * ReleaseBlock through Counter. Those two update the count, the list and the current reason under
 * the lock, then post BlockTask or UnblockTask, which talk to the sessions. Both tasks check the
 * state again when they run, so one overtaken by a later block or release does nothing harmful.
 * Registry events post tasks too, which keep the session map current while a block is in force.
 */
#include "device_modes/shutdown_blocker.h"

#include <string>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace device_modes {

namespace {

// Reported both for a failed subscription and for a failed fetch of the registry.
constexpr uint32_t kSubscriptionLine = 79;
constexpr uint32_t kNullBlockageLine = 95;

// The first id is 1. Relaxed order is enough, since the ids need only differ and order no other
// memory.
std::atomic<uint32_t> g_last_block_id{0};

// Gives "1 (TotalForceUpgrade)" for 1, and "7 (unknown)" for a value past the table.
std::string ReasonText(ShutdownBlockReason reason) {
  static const char* const kNames[] = {"UpdateProduct", "TotalForceUpgrade", "ActiveDisinfection"};
  const auto value = static_cast<uint32_t>(reason);
  return std::to_string(value) + " (" + (value < std::size(kNames) ? kNames[value] : "unknown") + ")";
}

// One held block: made for a reason, ended by the release of its last
// reference.
class ShutdownBlockage final : public oru::ObjectImpl<IShutdownBlockage> {
 public:
  ShutdownBlockage(oru::IServiceLocator* locator, IShutdownBlockCounter* counter, ShutdownBlockReason reason)
      : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
        m_counter(oru::objptr_t<IShutdownBlockCounter>::share(counter)),
        m_id(g_last_block_id.fetch_add(1, std::memory_order_relaxed) + 1) {
    m_counter->AddBlock(reason, m_id);
  }

 private:
  // The members are destroyed after this body, so the counter reference still keeps the logic
  // alive during ReleaseBlock.
  ~ShutdownBlockage() override { m_counter->ReleaseBlock(m_id); }

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<IShutdownBlockCounter> m_counter;
  const uint32_t m_id;
};

}  // namespace

// The logic's side for blockages: counted as the logic's references, so a
// held block keeps the logic.
class ShutdownBlocker::Counter final : public IShutdownBlockCounter {
 public:
  explicit Counter(ShutdownBlocker* owner) : m_owner(owner) {}
  uint32_t AddRef() override { return m_owner->AddRef(); }
  uint32_t Release() override { return m_owner->Release(); }
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override { return m_owner->QueryInterface(iid, out); }
  void AddBlock(ShutdownBlockReason reason, uint32_t id) override { m_owner->AddBlock(reason, id); }
  void ReleaseBlock(uint32_t id) override { m_owner->ReleaseBlock(id); }

 private:
  // Not counted: the logic owns this object through m_counter, and a counted pointer back would
  // keep both alive for good.
  ShutdownBlocker* const m_owner;
};

constinit const product_platform::LogicRegistration kShutdownBlockerRegistration =
    product_platform::DeclareLogic<ShutdownBlocker, product_platform::Requires<IUiServiceLocator>>(
        {.clsid = kShutdownBlockerClassId});

ShutdownBlocker::ShutdownBlocker(product_platform::LogicContext* context)
    : LogicImpl(context, "ShutdownBlocker"), m_counter(std::make_unique<Counter>(this)) {
  oru::CheckResult(SubscribeThrough<IUiServiceLocatorEventsSubscription>(
                       IUiServiceLocatorEvents::iid, IUiServiceLocatorEventsSubscription::iid,
                       static_cast<IUiServiceLocatorEvents*>(this), nullptr, kUiServiceLocatorRegistryClassId),
                   kShutdownBlockerSource, kSubscriptionLine);
}

// Defined here because unique_ptr needs the complete Counter to delete it, and the header only
// declares that class.
ShutdownBlocker::~ShutdownBlocker() = default;

void ShutdownBlocker::AcquireDependencies() { Registry(); }

// Fetched once and then kept by m_registry, so the raw pointer returned stays valid as long as the
// logic. BlockTask calls this with the lock already held, so the lock has to be recursive.
IUiServiceLocator* ShutdownBlocker::Registry() {
  std::lock_guard lock(state_lock());
  if (!m_registry) {
    oru::CheckResult(
        locator()->GetInterface(IUiServiceLocator::iid, kUiServiceLocatorRegistryClassId, m_registry.put_void()),
        kShutdownBlockerSource, kSubscriptionLine);
  }
  return m_registry.get();
}

oru::result_t ShutdownBlocker::Block(IShutdownBlockage** blockage, ShutdownBlockReason reason) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (blockage == nullptr) {
      const oru::detail::CheckLocation where{kShutdownBlockerSource, kNullBlockageLine, "blockage", "result = false"};
      ORU_TRACE(tracer(), 300, << where);
      return oru::eInvalidArgument;
    }
    const oru::objptr_t<ShutdownBlockage> made(new ShutdownBlockage(locator(), m_counter.get(), reason));
    // Gives the caller its own reference. If it fails, the local one is the last, and dropping it
    // takes the block back through the destructor.
    return made->QueryInterface(IShutdownBlockage::iid, reinterpret_cast<void**>(blockage));
  });
}

void ShutdownBlocker::AddBlock(ShutdownBlockReason reason, uint32_t id) {
  std::lock_guard lock(state_lock());
  const uint32_t count = m_count.fetch_add(1) + 1;
  ORU_TRACE(tracer(), 700, << "AddBlock, reason: " << ReasonText(reason) << ", id: " << id << ", count: " << count);
  m_blocks.emplace_back(id, reason);
  m_reason = reason;
  // Posted for each new block, even when the sessions are already blocked, so that they learn the
  // newest reason.
  PostTask([this] { BlockTask(); }, "ShutdownBlocker.Block");
}

void ShutdownBlocker::ReleaseBlock(uint32_t id) {
  bool unblock_now = false;
  {
    std::lock_guard lock(state_lock());
    const uint32_t count = m_count.fetch_sub(1) - 1;
    ORU_TRACE(tracer(), 700, << "ReleaseBlock, id: " << id << ", count: " << count);
    if (count != 0) {
      // With blocks 1, 2 and 3 added in that order, releasing 3 returns the reason to that of 2
      // and tells the sessions. Releasing 2 first only removes it from the list, as the reason in
      // force is still that of 3.
      if (!m_blocks.empty() && m_blocks.back().first == id) {
        m_blocks.pop_back();
        if (!m_blocks.empty()) m_reason = m_blocks.back().second;
        PostTask([this] { BlockTask(); }, "ShutdownBlocker.Block");
      } else {
        std::erase_if(m_blocks, [id](const auto& block) { return block.first == id; });
      }
    } else {
      m_blocks.clear();
      const bool stopping = context()->core() != nullptr && context()->core()->IsStopping();
      // The unblock must not depend on a task that may not run: while the core stops, or when
      // posting fails, it is done on this thread instead.
      unblock_now = stopping || PostTask([this] { UnblockTask(); }, "ShutdownBlocker.Unblock") != oru::sOk;
    }
  }
  if (unblock_now) UnblockTask();
}

// Empty when the session does not offer the interface or the lookup fails.
oru::objptr_t<IUiShutdownBlock> ShutdownBlocker::SessionBlock(GuiId session) {
  oru::objptr_t<IUiShutdownBlock> block;
  if (Registry()->GetSessionInterface(session, IUiShutdownBlock::iid, 0, block.put_void()) < 0) block.reset();
  return block;
}

void ShutdownBlocker::BlockTask() {
  // The blocks may all have been released before this task ran; the sessions are then left alone,
  // and UnblockTask finds the flag still 0.
  if (m_count.load() == 0) return;
  std::lock_guard lock(state_lock());
  // Only the first task after an unblocked period collects the sessions. Later ones just repeat
  // the call with the current reason, as sessions that join meanwhile are added by
  // OnServiceLocatorRegistered.
  if (m_blocked.exchange(1) == 0) {
    oru::vector_t<ActiveServiceLocator> locators;
    if (Registry()->GetActiveServiceLocators(&locators) >= 0) {
      for (const ActiveServiceLocator& entry : locators) {
        oru::objptr_t<IUiShutdownBlock> block;
        if (entry.locator && entry.locator->GetInterface(IUiShutdownBlock::iid, 0, block.put_void()) >= 0 && block) {
          m_sessions[entry.session] = block;
        }
      }
    }
  }
  for (const auto& [session, block] : m_sessions) {
    if (block->BlockShutdown(m_reason) < 0) ORU_TRACE(tracer(), 300, << "Failed to block system shutdown");
  }
}

void ShutdownBlocker::UnblockTask() {
  // A block taken after this task was posted keeps the sessions blocked.
  if (m_count.load() != 0) return;
  // Clearing the flag by exchange lets a single caller do the unblocking, whether on the pipeline
  // or on a releasing thread.
  if (m_blocked.exchange(0) == 0) return;
  std::lock_guard lock(state_lock());
  for (const auto& [session, block] : m_sessions) {
    if (block->UnblockShutdown() < 0) ORU_TRACE(tracer(), 300, << "Failed to unblock system shutdown");
  }
  m_sessions.clear();
}

void ShutdownBlocker::OnServiceLocatorRegistered(GuiId session) {
  PostTask(
      [this, session] {
        // Nothing to do while unblocked: the next BlockTask asks the registry for the active
        // sessions and finds this one there.
        if (m_blocked.load() == 0) return;
        const oru::objptr_t<IUiShutdownBlock> block = SessionBlock(session);
        if (!block) return;
        ShutdownBlockReason reason;
        {
          std::lock_guard lock(state_lock());
          m_sessions[session] = block;
          // Copied under the lock, so the session can be called after the lock is released.
          reason = m_reason;
        }
        if (block->BlockShutdown(reason) < 0) ORU_TRACE(tracer(), 300, << "Failed to block systrem shutdown");
      },
      "ShutdownBlocker.OnServiceLocatorRegistered");
}

void ShutdownBlocker::OnServiceLocatorUnregistered(GuiId session) {
  PostTask(
      [this, session] {
        // While unblocked the map holds no session to remove, as UnblockTask empties it.
        if (m_blocked.load() == 0) return;
        std::lock_guard lock(state_lock());
        m_sessions.erase(session);
      },
      "ShutdownBlocker.OnServiceLocatorUnregistered");
}

}  // namespace device_modes
