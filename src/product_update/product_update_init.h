// The product update's init machine: it holds every outside notification
// back until the product's start-up and a user interface were both seen,
// then initialises the delivery once and from then on forwards the
// notifications to the main machine. Before that it answers the updater's
// and migrations' try-start requests itself.
//
// Any thread may post; the machine runs on the thread whose post found it
// idle. A try-start request blocks its caller until a machine answers, so it
// is made only from other logics' threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/persistence/persistent_storage.h"
#include "product_update/state_machine.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "win32/system/types.h"

namespace bl::product_update {

namespace Event {
struct OnStartup {
  bool wasStartup = false;
};
struct GuiReady {};
struct SilentBalloonMode {
  bool silent = false;
};
struct InstallAllowed {
  bool allowed = false;
};
struct TracesEnabled {};
struct UpdaterFinished {};
}  // namespace Event

// A try-start request: the machine that takes it sets the answer and
// signals the event.
struct TryStartRequest {
  oru::result_t answer;
  win32::HANDLE event = nullptr;
  explicit TryStartRequest(oru::result_t preset);
  ~TryStartRequest();
  TryStartRequest(const TryStartRequest&) = delete;
  TryStartRequest& operator=(const TryStartRequest&) = delete;
  void Answer(oru::result_t code);
};
struct UpdaterTryStartData {
  std::shared_ptr<TryStartRequest> request;
};
struct MigrationTryStartData {
  std::shared_ptr<TryStartRequest> request;
};

class ProductUpdateInit {
 public:
  enum InitState : uint32_t { NotInitialized = 0, Initializing = 1, Initialized = 2 };

  static constexpr oru::result_t kUpdaterRefused = static_cast<oru::result_t>(0x80000051);
  static constexpr oru::result_t kMigrationRefused = static_cast<oru::result_t>(0x80000066);

  struct Hooks {
    // The delivery's initialisation, once, when both were seen.
    std::function<void()> initialize;
    // Hands a notification to the main machine once initialised.
    std::function<void(StateMachine::EventValue)> forward;
    // Traces the delivery's state.
    std::function<void()> traceState;
  };

  // The persistent storage holds FirstStartupTime (node "ProductUpdate").
  // `tracer` is the owning logic's, held counted; null traces nothing.
  ProductUpdateInit(IPersistentStorage* storage, oru::ITracer* tracer, Hooks hooks);

  template <class E>
  void Post(E event) {
    m_machine.Post(std::move(event));
  }

  // The try-start protocol; 0 allows the start.
  oru::result_t TryStartUpdater();
  oru::result_t TryStartMigration();
  // The task preprocess-start notification: "Updater" asks, any other task
  // may start at once.
  oru::result_t OnTaskPreprocessStart(const char* task_name);

  static const char* InitStateName(uint32_t state) noexcept;
  uint32_t currentState() const noexcept { return m_machine.currentState(); }

  bool silentBalloonMode() const noexcept { return m_silentBalloonMode; }
  void setSilentBalloonMode(bool silent) noexcept { m_silentBalloonMode = silent; }
  bool updaterRunning() const noexcept { return m_updaterRunning; }
  bool migrationRunning() const noexcept { return m_migrationRunning; }
  bool installAllowed() const noexcept { return m_installAllowed; }

 private:
  void Build();
  void StoreFirstStartupTime();
  template <class Data>
  oru::result_t TryStart(oru::result_t preset, const char* wait_trace, const char* answer_trace);

  oru::objptr_t<oru::ITracer> m_tracer;
  Hooks m_hooks;
  oru::objptr_t<IPersistentValue> m_firstStartupTime;
  bool m_startupReceived = false;
  bool m_guiReady = false;
  std::atomic<bool> m_silentBalloonMode{false};
  std::atomic<bool> m_updaterRunning{false};
  std::atomic<bool> m_migrationRunning{false};
  std::atomic<bool> m_installAllowed{true};
  StateMachine m_machine{NotInitialized};
};

}  // namespace bl::product_update
