// The business-logic core's life in ztr-service: made through the creator of
// class (43, 34), given the task manager and the configuration object,
// started, handed the "Product" profile's settings, taken through the host's
// start-up stages, and stopped once the way the framework stops it. Each
// step is reported through `say`.
//
// The task manager's side of the product settings: what the product reports
// changed (SETTINGS_CHANGED) is read back into the "Product" profile; a
// start-up the product interrupts for its first-start work runs again once
// the product has completed the task manager's initialisation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "belvok_host/belvok_root.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/service_locator.h"

namespace ztr_app {

using Reporter = std::function<void(const std::string& line)>;
// Asked between the start-up stages: true when the program is to stop, so
// that the start-up ends there.
using StopCheck = std::function<bool()>;

class ProductRun {
 public:
  ProductRun(belvok_host::BelvokRoot& root, oru_host::ServiceLocator& locator,
             oru_host::LifeCycleComponents& components, Reporter say)
      : m_root(root), m_locator(locator), m_components(components), m_say(std::move(say)) {}

  struct Started {
    bool ok = false;       // every stage that ran answered 0
    bool stopped = false;  // `stop` asked to end the start-up before its last stage
  };
  // Creates and starts the core, hands it the "Product" profile's settings
  // and runs the start-up stages: the start-up message, the
  // start-up-finished message and OnStartDelayedTasks, asking `stop` after
  // Start and after each stage but the last. A start-up interrupted for the
  // first-start work (0x8000004b) is sent again once the product has
  // completed the task manager's initialisation, waited for up to
  // kInitCompletionTimeoutMs on the installed clock. `ok` when the core
  // exists and Start, the settings and the start-up answered 0.
  Started Start(const StopCheck& stop);
  static constexpr uint32_t kInitCompletionTimeoutMs = 30000;

  enum class Delayed { kStarted, kNotStarted, kStopped };
  // Waits (up to `timeout_ms` on the installed clock) until the host was
  // asked to start its delayed persistent tasks, asking `stop` at least
  // every kStopCheckMs meanwhile.
  Delayed WaitForDelayedTasks(uint32_t timeout_ms, const StopCheck& stop);
  static constexpr uint32_t kStopCheckMs = 100;
  // The framework's stop: the host's shutdown event, the prepare-to-stop
  // message, the release message, Stop, then DestroyAndFree. Once; nothing
  // without a core.
  void Stop();

  // The core between Start and Stop; null otherwise.
  void* core() const { return m_core; }

 private:
  oru::result_t Deliver(belvok::ObjectRef* target, uint32_t message_id, const char* what);
  // Removes the secure-desktop confirmation sessions (said only when it fails).
  void RemoveSessions();
  void InstallSettingsHandlers();
  oru::result_t HandSettings();
  // Waits until the task manager's initialisation was completed; kStopped
  // when `stop` came first, kNotStarted at the time-out.
  Delayed WaitForInitCompletion(const StopCheck& stop);

  belvok_host::BelvokRoot& m_root;
  oru_host::ServiceLocator& m_locator;
  oru_host::LifeCycleComponents& m_components;
  Reporter m_say;
  void* m_core = nullptr;
  // What the framework's handlers reach: the core while it runs, and whether
  // the product completed the task manager's initialisation.
  struct Shared {
    std::atomic<void*> core{nullptr};
    std::atomic<bool> init_completed{false};
  };
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// "0x%08x (text)" of a result code.
std::string DescribeCode(oru::result_t rc);
std::string Hex(uint32_t value);

}  // namespace ztr_app
