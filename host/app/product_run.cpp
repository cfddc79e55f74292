/*
 * Takes the business-logic core from creation to destruction, in an order each step depends on.
 * Start links the core to the root's task manager and configuration objects, starts it, hands it
 * the profile's settings and sends the start-up messages; Stop walks the way back. Handlers
 * installed on the root run on the framework's calls and meet this class only through the atomics
 * in Shared. An early return from Start can leave the core standing, so Stop is what frees it in
 * every case. Both waits run in short slices so that a stop request is noticed soon.
 */
#include "product_run.h"

#include <cstdio>

#include "belvok_host/root_services.h"
#include "core/public/bl_core_object.h"
#include "core/public/bl_settings.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "oru_host/ui_transport/secure_desktop_host.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace ztr_app {

namespace {

// Passed as a pair, A before B; the log lines in Start spell them out as "(43,34)" and do not
// follow a change made here.
constexpr uint32_t kCoreClassA = 43;
constexpr uint32_t kCoreClassB = 34;
constexpr uint32_t kLifeCycleMessageClass = 0xA4094CA0;
constexpr uint32_t kStartupMessage = 0x384E7D1C;
constexpr uint32_t kStartupFinishedMessage = 0x75A544A4;
constexpr uint32_t kPrepareToStopMessage = 0xCDF441E7;
constexpr uint32_t kReleaseMessage = 0x3E82504E;
// What the product answers a start-up it interrupts for its first-start work.
constexpr oru::result_t kStartupInterrupted = oru::MakeResult(0x8000004B);
// SETTINGS_CHANGED: the product's settings changed in place.
constexpr uint32_t kSettingsChangedClass = 0x214EBCA6;
constexpr uint32_t kSettingsChangedId = 0;
// Configuration-object operation 0 with this word: the product completes the
// task manager's initialisation.
constexpr uint32_t kOpCompleteInit = 0;
constexpr uintptr_t kCompleteInitWord = 0x1521;
// The framework's own task-manager object: a profile's settings read by name.
constexpr uint32_t kTmObjectReadSettings = 2;
constexpr char kProductProfile[] = "Product";

using TmObjectOp = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// The operation answers in a full machine word. Cutting it to 32 bits before the signed cast keeps
// an error an error: 0x8000004B becomes a negative result_t, where the 64-bit word would be a
// large positive number.
oru::result_t CallTmObject(belvok_host::BelvokRoot& root, uint32_t slot, const char* name, cSerializable* record) {
  belvok::ObjectRef* ref = root.TaskManagerObject().Ref();
  const auto op = belvok::ObjectOperation<TmObjectOp>(ref, slot);
  return static_cast<oru::result_t>(static_cast<uint32_t>(
      op(ref, reinterpret_cast<uintptr_t>(name), reinterpret_cast<uintptr_t>(record), 0, 0, 0, 0)));
}

// The slot decides the direction: with kTmGetSettings the record is filled by the core, with
// kTmSetSettings it is read by it.
oru::result_t CallCoreSettings(void* core, uint32_t slot, cBLSettings* settings) {
  belvok::ObjectRef* ref = belvok_host::FrameworkRef(core);
  return belvok::ObjectOperation<belvok::TmSettingsOp>(ref, slot)(ref, static_cast<void*>(settings));
}

}  // namespace

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string DescribeCode(oru::result_t rc) {
  return Hex(static_cast<uint32_t>(rc)) + " (" + std::string(oru::detail::GetResultText(rc)) + ")";
}

oru::result_t ProductRun::Deliver(belvok::ObjectRef* target, uint32_t message_id, const char* what) {
  const oru::result_t rc = m_root.Deliver(target, kLifeCycleMessageClass, message_id);
  m_say(std::string(what) + " " + Hex(message_id) + " -> " + DescribeCode(rc));
  return rc;
}

// Returns early with `ok` false when the core cannot be created or started. Later failures clear
// `ok` but let the remaining stages run.
ProductRun::Started ProductRun::Start(const StopCheck& stop) {
  Started result;
  m_core = m_root.CreateFrameworkObject(kCoreClassA, kCoreClassB);
  if (m_core == nullptr) {
    m_say("business-logic core (43,34) not created");
    return result;
  }
  // Set before the handlers go in and before the core starts, because a settings change reported
  // while this is null is answered with success and dropped.
  m_shared->core = m_core;
  InstallSettingsHandlers();
  const oru::result_t a = belvok_host::SetCoreProperty(m_core, belvok::kPropertyHostObjectA,
                                                       reinterpret_cast<uintptr_t>(m_root.TaskManagerObject().Ref()));
  const oru::result_t b = belvok_host::SetCoreProperty(m_core, belvok::kPropertyConfigurationObject,
                                                       reinterpret_cast<uintptr_t>(m_root.ConfigurationObject().Ref()));
  m_say("business-logic core (43,34) created, properties " + Hex(belvok::kPropertyHostObjectA) + " -> " +
        DescribeCode(a) + ", " + Hex(belvok::kPropertyConfigurationObject) + " -> " + DescribeCode(b));

  const oru::result_t started = belvok_host::CallCoreOperation(m_core, belvok::kCoreOpStart);
  m_say("Start -> " + DescribeCode(started));
  // m_core stays set here, so Stop still sends its messages and destroys the core that failed to
  // start.
  if (started != oru::sOk) return result;
  result.ok = a == oru::sOk && b == oru::sOk;
  // Stores the answer in `result` as it tests it; an empty `stop` counts as "go on".
  const auto stopped = [&] { return result.stopped = stop && stop(); };
  if (stopped()) return result;

  const oru::result_t settings = HandSettings();
  m_say("settings of \"Product\" -> " + DescribeCode(settings));
  result.ok = result.ok && settings == oru::sOk;

  belvok::ObjectRef* configuration = m_root.ConfigurationObject().Ref();
  oru::result_t startup = Deliver(configuration, kStartupMessage, "start-up message");
  // Only this code leads to a second try, and only one. If the wait times out, `startup` keeps the
  // interrupted code, so `ok` becomes false while the stages below still run.
  if (startup == kStartupInterrupted) {
    const Delayed completed = WaitForInitCompletion(stop);
    if (completed == Delayed::kStopped) return result;
    if (completed == Delayed::kStarted) startup = Deliver(configuration, kStartupMessage, "start-up message");
  }
  result.ok = result.ok && startup == oru::sOk;
  if (stopped()) return result;
  // The answer is logged but does not affect `ok`.
  Deliver(configuration, kStartupFinishedMessage, "start-up finished message");
  if (stopped()) return result;

  oru::result_t delayed = oru::eNoInterface;
  void* raw = nullptr;
  delayed = m_locator.GetInterface(bl_lib::IDelayedTasksStart::iid, 0, &raw);
  if (delayed >= 0 && raw != nullptr) {
    const oru::objptr_t<bl_lib::IDelayedTasksStart> start(static_cast<bl_lib::IDelayedTasksStart*>(raw));
    delayed = start->OnStartDelayedTasks();
  }
  m_say("OnStartDelayedTasks -> " + DescribeCode(delayed));
  result.ok = result.ok && delayed == oru::sOk;
  return result;
}

// The handlers hold Shared through their own shared_ptr, so that state stays valid for as long as
// they are installed. The root is captured by reference and must outlive them.
void ProductRun::InstallSettingsHandlers() {
  belvok_host::BelvokRoot& root = m_root;
  const std::shared_ptr<Shared> shared = m_shared;
  if (const std::shared_ptr<belvok_host::RootServices> services = belvok_host::RootServicesOf(root)) {
    // A change reported by the product is read back from the core and only then written to the
    // profile; a failed read leaves the profile untouched.
    services->AddSystemMessage(kSettingsChangedClass, kSettingsChangedId, [&root, shared]() -> int32_t {
      void* core = shared->core.load();
      if (core == nullptr) return oru::sOk;
      cBLSettings changed;
      const oru::result_t read = CallCoreSettings(core, belvok::kTmGetSettings, &changed);
      if (oru::Failed(read)) return read;
      // Only the init mode: the profile's other words have writers of their
      // own through the task manager, which a stale copy must not undo.
      const uint32_t init_mode = changed.InitMode;
      oru::result_t kept = 0;
      // Two outcomes are kept apart: false from Update is answered as "not found", otherwise the
      // answer is the code Update left in `kept`.
      if (!root.Profiles().Update(
              kProductProfile,
              [init_mode](belvok_host::TaskProfile& product) { product.product_init_mode = init_mode; }, &kept)) {
        return oru::eNotFound;
      }
      return kept;
    });
  }
  root.ConfigurationObject().SetHandler(kOpCompleteInit, [shared](const belvok_host::HostObject::Words& args) -> uintptr_t {
    // The flag is never cleared, so a completion that arrives before anyone waits for it still
    // counts. Other words are answered with success and change nothing.
    if (args[0] == kCompleteInitWord) shared->init_completed = true;
    return oru::sOk;
  });
}

// Reads through the task manager and writes to the core; when the read fails, the core is not
// given the empty record.
oru::result_t ProductRun::HandSettings() {
  // As the task manager starts the product's task: with the settings the
  // "Product" profile keeps, the init mode an installer left among them.
  cBLSettings settings;
  const oru::result_t read = CallTmObject(m_root, kTmObjectReadSettings, kProductProfile, &settings);
  if (oru::Failed(read)) return read;
  return CallCoreSettings(m_core, belvok::kTmSetSettings, &settings);
}

ProductRun::Delayed ProductRun::WaitForInitCompletion(const StopCheck& stop) {
  const belvok_host::HostObject& configuration = m_root.ConfigurationObject();
  for (uint32_t waited = 0;;) {
    // The count is taken before the flag is tested. A call landing between the two has already
    // raised the count to `calls` + 1, so the wait below returns at once instead of missing it.
    const size_t calls = configuration.CallCount(kOpCompleteInit);
    if (m_shared->init_completed.load()) {
      m_say("task manager's initialisation completed");
      return Delayed::kStarted;
    }
    const uint32_t timeout_ms = kInitCompletionTimeoutMs;
    // `waited` is below the time-out whenever the loop comes round, so the subtraction cannot
    // wrap. With 30000 ms and slices of 100 ms, 300 slices without a call use up the time.
    const uint32_t slice = timeout_ms - waited < kStopCheckMs ? timeout_ms - waited : kStopCheckMs;
    // Some call came, perhaps with another word, so the flag is tested again; this slice is not
    // added to `waited`.
    if (configuration.WaitForCalls(kOpCompleteInit, calls + 1, slice)) continue;
    waited += slice;
    if (stop && stop()) return Delayed::kStopped;
    if (waited >= timeout_ms) {
      m_say("task manager's initialisation not completed");
      return Delayed::kNotStarted;
    }
  }
}

// Waits for a total of one call, so a request made before this method was entered is found at
// once. A time-out of 250 ms gives slices of 100, 100 and 50; a time-out of 0 still checks once.
ProductRun::Delayed ProductRun::WaitForDelayedTasks(uint32_t timeout_ms, const StopCheck& stop) {
  for (uint32_t waited = 0;;) {
    const uint32_t slice = timeout_ms - waited < kStopCheckMs ? timeout_ms - waited : kStopCheckMs;
    if (m_root.ConfigurationObject().WaitForCalls(belvok::kOpStartDelayedTasks, 1, slice)) {
      m_say("delayed persistent services and tasks started");
      return Delayed::kStarted;
    }
    waited += slice;
    // Asked before the time-out is tested, so a stop that coincides with the last slice is
    // reported as kStopped.
    if (stop && stop()) return Delayed::kStopped;
    if (waited >= timeout_ms) {
      m_say("delayed persistent tasks not started");
      return Delayed::kNotStarted;
    }
  }
}

void ProductRun::RemoveSessions() {
  const oru::result_t rc = oru_host::RemoveSecureDesktopSessions(m_locator);
  if (rc != 0) m_say("removing the secure-desktop sessions -> " + DescribeCode(rc));
}

// A null core marks both "never created" and "already stopped", which makes a second call do
// nothing. No answer along the way ends the sequence: each is logged and the next step follows.
void ProductRun::Stop() {
  if (m_core == nullptr) return;
  const uint32_t sinks = m_components.power ? m_components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown) : 0;
  m_say("shutdown event -> " + std::to_string(sinks) + " sink(s)");
  // A confirmation waiting for a host program that never registered waits
  // without limit once the product's timers stop: its session goes first,
  // and again after the core's stop for one asked for meanwhile.
  RemoveSessions();
  Deliver(m_root.ConfigurationObject().Ref(), kPrepareToStopMessage, "prepare-to-stop message");
  Deliver(m_root.Object(), kReleaseMessage, "release message");
  m_say("Stop -> " + DescribeCode(belvok_host::CallCoreOperation(m_core, belvok::kCoreOpStop)));
  // Cleared before the core is destroyed, so that a settings change reported from here on finds
  // null and does not reach freed memory. While the core was stopping, the handler could still
  // read from it.
  m_shared->core = nullptr;
  RemoveSessions();
  // The module's objects the host keeps go while the core they were made in
  // still stands; what its destruction asks for anew goes in the host's last
  // pass.
  m_locator.ReleaseKeptObjects();
  m_say("DestroyAndFree -> " + DescribeCode(belvok_host::CallCoreOperation(m_core, belvok::kCoreOpDestroyAndFree)));
  m_core = nullptr;
}

}  // namespace ztr_app
