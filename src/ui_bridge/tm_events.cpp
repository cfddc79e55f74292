#include "ui_bridge/tm_events.h"

#include "core/framework/fire_event.h"

namespace ui_bridge {

namespace {

constexpr uint32_t kExclusive[] = {ITmEvents::iid, 0};
constexpr uint32_t kFired[] = {ITaskSettingsChangedEvents::iid, 0};

}  // namespace

const product_platform::LogicRegistration kTmEventsRegistration = {
    kTmEventsClassId, nullptr, nullptr,
    kExclusive,       nullptr, nullptr,
    nullptr,          kFired,  &product_platform::CreateLogic<TmEvents>,
    nullptr,
};

oru::result_t TmEvents::OnSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                          uint32_t extra) {
  if (settings == nullptr) return oru::eInvalidArgument;
  if (kind == 4 || kind == 7) return oru::sOk;
  const char* name = profile != nullptr ? profile : "";
  product_platform::FireEvent(m_settings_changed.Get(locator(), ITaskSettingsChangedEvents::iid),
                              &ITaskSettingsChangedEvents::OnTaskSettingsChanged, name, settings, level, kind, extra);
  return oru::sOk;
}

}  // namespace ui_bridge
