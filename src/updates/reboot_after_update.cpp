#include "updates/reboot_after_update.h"

#include <mutex>
#include <string>
#include <string_view>

#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_info.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "updates/public/patch_manager.h"
#include "win32/system/clock.h"

namespace updates {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/reboot_after_update";
constexpr uint64_t kNoTime = ~uint64_t{0};
constexpr uint64_t kUnitsPerSecond = 10'000'000;

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string Lowered(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = Lower(c);
  return out;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) { return Lowered(a) == Lowered(b); }

void Min(uint64_t& slot, uint64_t value) {
  if (slot == kNoTime || value < slot) slot = value;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

oru::string16_t Widen(const oru::string8_t& text) {
  oru::string16_t out;
  for (const char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

constinit const product_platform::LogicRegistration kRebootAfterUpdateRegistration =
    product_platform::DeclareLogic<RebootAfterUpdate, product_platform::Requires<IRebootManager>>(
        {.clsid = kRebootAfterUpdateClassId});

RebootAfterUpdate::RebootAfterUpdate(product_platform::LogicContext* context)
    : LogicImpl(context, "RebootAfterUpdate") {
  // A refusal is recorded and traced by the base; the logic then hears no run.
  SubscribeThrough<updater::IUpdateProcessEventsSubscription>(
      updater::IUpdateProcessEvents::iid, updater::IUpdateProcessEventsSubscription::iid,
      static_cast<updater::IUpdateProcessEvents*>(this));
}

void RebootAfterUpdate::AcquireDependencies() { RebootManager(); }

IRebootManager* RebootAfterUpdate::RebootManager() { return GetInterfaceLazy(m_reboot_manager); }

oru::result_t RebootAfterUpdate::IsRestartRequested(bool* requested) {
  if (requested != nullptr) *requested = m_restart_asked.load();
  return oru::sOk;
}

oru::result_t RebootAfterUpdate::OnUpdateStarted() {
  std::lock_guard lock(state_lock());
  m_requests.clear();
  return oru::sOk;
}

void RebootAfterUpdate::Evaluate(const updater::UpdatedComponent& unit, RestartRequest& r) const {
  const uint64_t now = NowUtc();
  const oru::string16_t& product = platform::ProductInfo::GetInstance().record().identifier;
  const bool product_unit = SameIgnoringCase(std::u16string_view(unit.name.data(), unit.name.size()),
                                             std::u16string_view(product.data(), product.size()));
  uint64_t service = kNoTime;
  uint64_t os = kNoTime;
  uint32_t flags = 0;
  for (const updater::UpdaterComponentRecord* record = unit.records_begin;
       record != nullptr && record != unit.records_end; ++record) {
    if (record->takes_part == 0) continue;
    const uint64_t t = now + record->restart_delay / kUnitsPerSecond * kUnitsPerSecond;
    const std::u16string action =
        record->restart_action != nullptr ? Lowered({record->restart_action, record->restart_action_length})
                                          : std::u16string();
    if (action.empty()) {
      Min(service, t);
      Min(os, t);
      if (product_unit) flags |= kRebootOs;
      continue;
    }
    if ((flags & kRestartGui) == 0 && action.find(u"restart_gui") != std::u16string::npos) flags |= kRestartGui;
    if (action.find(u"restart_service") != std::u16string::npos) flags |= kRestartService;
    if (action.find(u"restart_service_silent") != std::u16string::npos) flags |= kRestartService | kRestartSilently;
    if ((flags & kRestartService) != 0) Min(service, t);
    if (action.find(u"restart_os") != std::u16string::npos) {
      Min(os, t);
      flags |= kRebootOs;
    }
  }
  if (service != kNoTime) {
    r.service_restart_time = service;
    ORU_TRACE(tracer(), 700, << "New reboot service time: " << oru::datetime::ForTrace(service));
  }
  if (os != kNoTime) {
    r.os_reboot_time = os;
    ORU_TRACE(tracer(), 700, << "New reboot os time: " << oru::datetime::ForTrace(os));
  }
  if (flags != 0) r.flags = flags;
}

oru::result_t RebootAfterUpdate::OnComponentUpdated(const updater::UpdatedComponent* unit) {
  if (unit == nullptr) return oru::eInvalidArgument;
  try {
    ORU_TRACE(tracer(), 700, << "Component [" << unit->name << "] updated");
    RestartRequest r;
    r.name = unit->name;
    Evaluate(*unit, r);
    if (!m_restart_asked.load()) m_restart_asked = r.flags != 0;
    if ((r.flags & kRebootOs) != 0) {
      ORU_TRACE(tracer(), 700,
                << "Set next reboot OS request time for '" << r.name << "': " << oru::datetime::ForTrace(r.os_reboot_time));
    }
    if ((r.flags & kRestartService) != 0) {
      ORU_TRACE(tracer(), 700,
                << "Set next reboot service request time for '" << r.name
                << "': " << oru::datetime::ForTrace(r.service_restart_time)
                << ((r.flags & kRestartSilently) != 0 ? ", silent" : ""));
    }
    if ((r.flags & kRestartGui) != 0) ORU_TRACE(tracer(), 700, << "Gui will be restarted");
    std::lock_guard lock(state_lock());
    m_requests.push_back(std::move(r));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void RebootAfterUpdate::AddPatchRequests() {
  oru::objptr_t<IPatchManager> patches;
  if (oru::Failed(locator()->GetInterface(IPatchManager::iid, 0, patches.put_void())) || !patches) return;
  std::vector<PatchRecord> list;
  if (oru::Failed(patches->EnumDownloadedPatches(&list))) return;
  const uint64_t now = NowUtc();
  std::lock_guard lock(state_lock());
  for (const PatchRecord& patch : list) {
    RestartRequest r;
    r.name = Widen(patch.name);
    if (patch.reboot_install == kPatchInstallOnReboot) {
      r.flags = kRebootOs;
      r.os_reboot_time = now + patch.restart_delay;
    } else if (patch.reboot_install == kPatchNeedsServiceRestart) {
      r.flags = kRestartService;
      r.service_restart_time = now + patch.restart_delay;
    }
    m_requests.push_back(std::move(r));
  }
}

oru::result_t RebootAfterUpdate::OnUpdateFinished(bool) {
  try {
    AddPatchRequests();
    std::u16string names;
    uint32_t combined = 0;
    uint64_t service = kNoTime;
    uint64_t os = kNoTime;
    {
      std::lock_guard lock(state_lock());
      for (const RestartRequest& r : m_requests) {
        if (r.flags == 0) continue;
        if (!names.empty()) names += u", ";
        names.append(r.name.data(), r.name.size());
        if ((r.flags & kRestartService) != 0) {
          ORU_TRACE(tracer(), 700,
                    << "RebootStatusService, time: " << oru::datetime::ForTrace(r.service_restart_time)
                    << ", silent: " << ((r.flags & kRestartSilently) != 0 ? "yes" : "no"));
          Min(service, r.service_restart_time);
        }
        if ((r.flags & kRebootOs) != 0) {
          ORU_TRACE(tracer(), 700, << "RebootStatusOs, time: " << oru::datetime::ForTrace(r.os_reboot_time));
          Min(os, r.os_reboot_time);
        }
        combined |= r.flags;
      }
    }
    if (combined == 0) return oru::sOk;
    ORU_TRACE(tracer(), 700,
              << "Received reboot request from components: " << oru::string16_t(names.c_str())
              << " RebootStatus: " << Hex(combined));
    IRebootManager* manager = RebootManager();
    if (manager == nullptr) throw oru::ResultCodeException(kSource, 150, oru::eUnexpected);
    const uint64_t now = NowUtc();
    if (os == kNoTime || os == 0) os = now;
    if (service == kNoTime || service == 0) service = now;
    if ((combined & kRebootOs) != 0) manager->SetOsRebootTime(&os);
    if ((combined & kRestartGui) != 0) manager->NotifyRestartListeners();
    if ((combined & kRestartService) != 0) {
      // The reboot restarts the service anyway.
      if ((combined & kRebootOs) != 0 && service >= os) return oru::sOk;
      if ((combined & kRestartSilently) != 0) {
        manager->SetSilentServiceRestartTime(&service);
      } else {
        manager->SetServiceRestartTime(&service);
      }
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

std::vector<RestartRequest> RebootAfterUpdate::Requests() const {
  std::lock_guard lock(state_lock());
  return m_requests;
}

}  // namespace updates
