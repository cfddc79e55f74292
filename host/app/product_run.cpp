#include "product_run.h"

#include <cstdio>

#include "core/public/bl_core_object.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace ztr_app {

namespace {

constexpr uint32_t kCoreClassA = 43;
constexpr uint32_t kCoreClassB = 34;
constexpr uint32_t kLifeCycleMessageClass = 0xA4094CA0;
constexpr uint32_t kStartupMessage = 0x384E7D1C;
constexpr uint32_t kStartupFinishedMessage = 0x75A544A4;
constexpr uint32_t kPrepareToStopMessage = 0xCDF441E7;
constexpr uint32_t kReleaseMessage = 0x3E82504E;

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

ProductRun::Started ProductRun::Start(const StopCheck& stop) {
  Started result;
  m_core = m_root.CreateFrameworkObject(kCoreClassA, kCoreClassB);
  if (m_core == nullptr) {
    m_say("business-logic core (43,34) not created");
    return result;
  }
  const oru::result_t a = belvok_host::SetCoreProperty(m_core, belvok::kPropertyHostObjectA,
                                                       reinterpret_cast<uintptr_t>(m_root.TaskManagerObject().Ref()));
  const oru::result_t b = belvok_host::SetCoreProperty(m_core, belvok::kPropertyConfigurationObject,
                                                       reinterpret_cast<uintptr_t>(m_root.ConfigurationObject().Ref()));
  m_say("business-logic core (43,34) created, properties " + Hex(belvok::kPropertyHostObjectA) + " -> " +
        DescribeCode(a) + ", " + Hex(belvok::kPropertyConfigurationObject) + " -> " + DescribeCode(b));

  const oru::result_t started = belvok_host::CallCoreOperation(m_core, belvok::kCoreOpStart);
  m_say("Start -> " + DescribeCode(started));
  if (started != oru::sOk) return result;
  result.ok = a == oru::sOk && b == oru::sOk;
  const auto stopped = [&] { return result.stopped = stop && stop(); };
  if (stopped()) return result;

  belvok::ObjectRef* configuration = m_root.ConfigurationObject().Ref();
  const oru::result_t startup = Deliver(configuration, kStartupMessage, "start-up message");
  result.ok = result.ok && startup == oru::sOk;
  if (stopped()) return result;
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

ProductRun::Delayed ProductRun::WaitForDelayedTasks(uint32_t timeout_ms, const StopCheck& stop) {
  for (uint32_t waited = 0;;) {
    const uint32_t slice = timeout_ms - waited < kStopCheckMs ? timeout_ms - waited : kStopCheckMs;
    if (m_root.ConfigurationObject().WaitForCalls(belvok::kOpStartDelayedTasks, 1, slice)) {
      m_say("delayed persistent services and tasks started");
      return Delayed::kStarted;
    }
    waited += slice;
    if (stop && stop()) return Delayed::kStopped;
    if (waited >= timeout_ms) {
      m_say("delayed persistent tasks not started");
      return Delayed::kNotStarted;
    }
  }
}

void ProductRun::Stop() {
  if (m_core == nullptr) return;
  const uint32_t sinks = m_components.power ? m_components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown) : 0;
  m_say("shutdown event -> " + std::to_string(sinks) + " sink(s)");
  Deliver(m_root.ConfigurationObject().Ref(), kPrepareToStopMessage, "prepare-to-stop message");
  Deliver(m_root.Object(), kReleaseMessage, "release message");
  m_say("Stop -> " + DescribeCode(belvok_host::CallCoreOperation(m_core, belvok::kCoreOpStop)));
  m_say("DestroyAndFree -> " + DescribeCode(belvok_host::CallCoreOperation(m_core, belvok::kCoreOpDestroyAndFree)));
  m_core = nullptr;
}

}  // namespace ztr_app
