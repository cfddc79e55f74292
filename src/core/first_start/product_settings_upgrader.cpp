#include "core/first_start/product_settings_upgrader.h"

#include <atomic>

#include "core/framework/logic_context.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"

namespace bl_lib {

namespace {

std::atomic<SettingsUpgraderMaker> g_maker{nullptr};

}  // namespace

void SetSettingsUpgraderMaker(SettingsUpgraderMaker maker) noexcept { g_maker.store(maker); }

std::shared_ptr<SettingsUpgrader> MakeSettingsUpgrader(belvok::ObjectRef* configuration) {
  const SettingsUpgraderMaker maker = g_maker.load();
  if (maker == nullptr) return nullptr;
  return maker(configuration);
}

oru::result_t ProductSettingsUpgrader::Upgrade(const oru::string16_t& path, uint32_t mode) {
  try {
    if (path.empty() || (mode != 0 && mode != 2)) return kUnsupportedUpgradeRequest;
    const std::shared_ptr<SettingsUpgrader> upgrader =
        MakeSettingsUpgrader(context()->core()->GetConfigurationObject());
    oru::Check(upgrader != nullptr, kProductSettingsUpgraderSource, 35);
    oru::CheckResult(upgrader->Upgrade(path, mode, 0), kProductSettingsUpgraderSource, 37);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "Upgrade failed");
  }
}

constinit const LogicRegistration kProductSettingsUpgraderRegistration =
    product_platform::DeclareLogic<ProductSettingsUpgrader>({.clsid = kProductSettingsUpgraderClassId});

}  // namespace bl_lib

namespace timeout {

int64_t Now() noexcept {
  uint64_t ticks = 0;
  oru::win32::GetTickCount64(ticks);
  return static_cast<int64_t>(ticks / 10000);
}

}  // namespace timeout
