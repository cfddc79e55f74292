/*
 * Seeds one registry branch and makes, keeps and releases four performance-monitor objects. The
 * service and the controller come from the locator, while the two monitors made by class id go
 * through MakeByClass and the module's factory function. Start carries on past a failure and
 * counts it, so the members may be partly filled when Release runs. Release takes them down in the
 * reverse order.
 */
#include "perfmon_start.h"

#include "runtime/ishutdown.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/result.h"

namespace ztr_app {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// An object of `class_id` made through the module's dispatch.
oru::result_t MakeByClass(oru::IServiceLocator* locator, module_entry::GetObjectFactoryFn get_factory,
                          uint32_t class_id, oru::iid_t iid, void** out) {
  *out = nullptr;
  oru::IObjectFactory* raw = nullptr;
  const oru::result_t got = get_factory(locator, class_id, &raw);
  const oru::objptr_t<oru::IObjectFactory> factory(raw);
  if (oru::Failed(got)) return got;
  // A success without a factory becomes an error here, so the call below never goes through a null
  // pointer.
  if (!factory) return oru::eUnexpected;
  return factory->CreateInstance(locator, iid, out);
}

}  // namespace

win32::LSTATUS SeedRduKey(win32::RegistryStore& store) {
  const win32::LSTATUS opened = store.OpenKey(win32::HKEY_LOCAL_MACHINE, kRduKey);
  if (opened == 0) return 0;
  // Only "not found" leads to writing; an error such as denied access goes back to the caller with
  // nothing written.
  if (opened != win32::kRegErrorFileNotFound) return opened;
  // Four zero bytes are a REG_DWORD 0 in either byte order.
  const std::vector<win32::BYTE> zero(4, 0);
  for (const char16_t* name :
       {u"TraceState", u"TraceLevel", u"TraceType", u"MaximumRotationFileSizeInMb", u"TraceReady"}) {
    // Nothing creates the key separately: the loop relies on SetValue to bring the branch into
    // being.
    const win32::LSTATUS set = store.SetValue(win32::HKEY_LOCAL_MACHINE, kRduKey, name, win32::REG_DWORD, zero);
    if (set != 0) return set;
  }
  return 0;
}

int PerformanceMonitorObjects::Start(oru::IServiceLocator* locator, module_entry::GetObjectFactoryFn get_factory,
                                     const Reporter& say) {
  using namespace product::performance;
  int failures = 0;
  // Called once for each object, so the count ends between 0 and 4. A success code other than 0 is
  // not counted.
  auto report = [&](const char* what, oru::result_t rc) {
    if (oru::Succeeded(rc)) return;
    ++failures;
    say(std::string("performance monitor: ") + what + " -> " + Hex(static_cast<uint32_t>(rc)));
  };

  // The locator's shared service, the one object of its class.
  oru::result_t rc = locator->GetInterface(IPerformanceMonitorService::iid, 0, m_service.put_void());
  if (oru::Succeeded(rc) && m_service) {
    oru::objptr_t<IPerformanceMonitorServiceConstruct> construct;
    rc = m_service->QueryInterface(IPerformanceMonitorServiceConstruct::iid, construct.put_void());
    const PerfmonServiceSettings off{};
    // Construct has to succeed before Start is called. Each step runs only if the one before it
    // succeeded, so `rc` holds the first failure.
    if (oru::Succeeded(rc)) rc = construct->Construct(&off);
    if (oru::Succeeded(rc)) rc = m_service->Start();
  }
  report("the service", rc);

  rc = locator->GetInterface(IPerformanceMonitorController::iid, 0, m_controller.put_void());
  report("the controller", rc);

  rc = MakeByClass(locator, get_factory, kDnxStateMonitorClassId, IDnxStateMonitor::iid, m_dnx_state_monitor.put_void());
  report("the cloud-network state monitor", rc);

  rc = MakeByClass(locator, get_factory, kRDUManagerClassId, IRDUManager::iid, m_rdu_manager.put_void());
  report("the RDU manager", rc);
  return failures;
}

void PerformanceMonitorObjects::Release() {
  m_rdu_manager.reset();
  m_dnx_state_monitor.reset();
  m_controller.reset();
  // Started here, so stopped here: its update-events handler is subscribed
  // with the host's updater until then.
  if (m_service) {
    // This extra reference ends with the block, before m_service drops its own.
    oru::objptr_t<oru::IShutdown> shutdown;
    if (oru::Succeeded(m_service->QueryInterface(oru::IShutdown::iid, shutdown.put_void())) && shutdown) {
      shutdown->Shutdown();
    }
  }
  m_service.reset();
}

}  // namespace ztr_app
