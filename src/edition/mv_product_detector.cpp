#include "edition/mv_product_detector.h"

#include <cctype>
#include <vector>

#include "core/framework/logic_declaration.h"
#include "core/public/host_registry_service.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/registry/registry.h"

namespace edition {
namespace {

constexpr const char* kUpgradeCodesPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";
constexpr const char16_t* kUpgradeCodesPath16 = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";
constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE\\";
constexpr ::win32::REGSAM kWatchAccess = ::win32::KEY_NOTIFY | ::win32::KEY_WOW64_64KEY;

// The maker's installers, products 0 to 5.
constexpr const char* kBracedUpgradeCodes[] = {
    "{6C3F1A2E-4B7D-4E91-9A35-0D82F1C4B7E6}", "{A14E7C93-2F58-4B0D-8E61-5C7A93D2F048}",
    "{3D9B0E57-C6A1-4F2E-B784-E1F06A25C93D}", "{F25A8D1C-7E43-49B6-A0C2-6B9E4D71F358}",
    "{8E07C4B2-95D6-4A1F-B3E8-27C5F0A96D14}", "{4B61E9F0-D2A8-4C73-8F15-9A3E06B7C2D8}",
};

constexpr const char* kIdNames[] = {"Dru", "Twq2", "Tamblo1", "Vant", "Lumo", "Zub", "Hov"};

oru::string16_t Widen(const std::string& text) {
  oru::string16_t wide;
  for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

bool IsKnownState(uint32_t state) {
  return state == static_cast<uint32_t>(mv_product::state::NotInstalled) ||
         state == static_cast<uint32_t>(mv_product::state::Installed);
}

}  // namespace

constinit const product_platform::LogicRegistration kMvProductDetectorRegistration =
    product_platform::DeclareLogic<MvProductDetector>({.clsid = kMvProductDetectorLogicId});

const char* BracedUpgradeCode(mv_product::id id) {
  const auto index = static_cast<uint32_t>(id);
  return index < 6 ? kBracedUpgradeCodes[index] : nullptr;
}

std::string PackedUpgradeCode(const std::string& braced) {
  std::string hex;
  for (const char c : braced) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
      hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  if (hex.size() != 32) return std::string();
  // The first three groups read backwards, each later byte with its digits swapped.
  std::string packed(hex.rbegin() + 24, hex.rend());
  packed.append(hex.rbegin() + 20, hex.rbegin() + 24);
  packed.append(hex.rbegin() + 16, hex.rbegin() + 20);
  for (size_t i = 16; i < 32; i += 2) {
    packed.push_back(hex[i + 1]);
    packed.push_back(hex[i]);
  }
  return packed;
}

std::string UpgradeCodeKeyPath(mv_product::id id) {
  const char* braced = BracedUpgradeCode(id);
  if (braced == nullptr) return std::string();
  return std::string(kMachineRoot) + kUpgradeCodesPath + "\\" + PackedUpgradeCode(braced);
}

std::string ProductIdText(uint32_t id) {
  const std::string name = id < mv_product::kProductCount ? kIdNames[id] : "Unknown";
  return name + " (" + std::to_string(id) + ")";
}

std::string ProductStateText(uint32_t state) {
  const char* name = "Unknown";
  if (state == static_cast<uint32_t>(mv_product::state::NotInstalled)) name = "NotInstalled";
  if (state == static_cast<uint32_t>(mv_product::state::Installed)) name = "Installed";
  return std::string(name) + " (" + std::to_string(state) + ")";
}

MvProductDetector::MvProductDetector(product_platform::LogicContext* context)
    : LogicImpl(context, "MvProductDetector"), m_watcher(tracer()) {
  for (uint32_t& entry : m_cache) entry = mv_product::kUnknownState;
}

MvProductDetector::~MvProductDetector() {
  std::lock_guard hold(m_watcherLock);
  try {
    m_watcher.Stop();
  } catch (...) {
    ManageCurrentException();
  }
}

uint32_t MvProductDetector::CheckProduct(uint32_t id) {
  if (id == static_cast<uint32_t>(mv_product::id::Hov)) {
    ORU_TRACE(tracer(), 800, << "mv_product::id::Hov not supported yet");
    return static_cast<uint32_t>(mv_product::state::NotInstalled);
  }
  if (id >= mv_product::kProductCount) {
    throw oru::InvalidArgumentException(kMvProductDetectorSource, 120,
                                        Widen("Invalid product id: " + std::to_string(id)));
  }
  const std::string full = UpgradeCodeKeyPath(static_cast<mv_product::id>(id));
  oru::objptr_t<IHostRegistryService> registry;
  const oru::result_t found = oru::GetInterface<IHostRegistryService>(locator(), registry.put());
  if (oru::Failed(found)) throw oru::CheckResultFailedException(kMvProductDetectorSource, 129, found);
  const uint8_t read_only = 1;
  oru::objptr_t<oru::IObject> key;
  const oru::result_t opened = registry->OpenKey(full.c_str(), &read_only, 0, key.put());
  if (opened == kRegistryKeyNotFound || opened == kRegistryPathNotFound) {
    return static_cast<uint32_t>(mv_product::state::NotInstalled);
  }
  if (oru::Failed(opened)) {
    throw oru::CheckResultFailedException(kMvProductDetectorSource, 133, opened,
                                          Widen("Failed to open registry key " + full));
  }
  return static_cast<uint32_t>(mv_product::state::Installed);
}

oru::result_t MvProductDetector::GetProductState(uint32_t id, uint32_t* state) {
  std::lock_guard hold(state_lock());
  try {
    if (id < mv_product::kProductCount && !IsKnownState(m_cache[id])) {
      m_cache[id] = CheckProduct(id);
      ORU_TRACE(tracer(), 700, << ProductIdText(id) << " state is " << ProductStateText(m_cache[id]));
    } else if (id >= mv_product::kProductCount) {
      CheckProduct(id);
    }
    if (state != nullptr) *state = m_cache[id];
  } catch (...) {
    ManageCurrentException();
    if (state != nullptr) *state = static_cast<uint32_t>(mv_product::state::NotInstalled);
  }
  return oru::sOk;
}

oru::result_t MvProductDetector::Subscribe(IProductDetectorEvents* sink) {
  try {
    {
      std::lock_guard hold(m_sinksLock);
      for (oru::IObject* present : m_sinks.TakeSnapshot()) {
        if (present == static_cast<oru::IObject*>(sink)) return oru::eAlreadyDone;
      }
      const oru::result_t added = m_sinks.Subscribe(sink);
      if (oru::Failed(added)) return added;
    }
  } catch (...) {
    return oru::eUnexpected;
  }
  bool first = false;
  {
    std::lock_guard hold(state_lock());
    first = ++m_subscribers == 1;
    if (first) m_watchWanted = true;
  }
  if (!first) return oru::sOk;
  const oru::result_t started = UpdateWatching();
  if (oru::Failed(started)) {
    {
      std::lock_guard hold(state_lock());
      if (--m_subscribers == 0) m_watchWanted = false;
    }
    std::lock_guard hold(m_sinksLock);
    m_sinks.Unsubscribe(sink);
    return started;
  }
  return oru::sOk;
}

oru::result_t MvProductDetector::Unsubscribe(IProductDetectorEvents* sink) {
  {
    std::lock_guard hold(m_sinksLock);
    if (oru::Failed(m_sinks.Unsubscribe(sink))) return oru::sFalse;
  }
  bool last = false;
  {
    std::lock_guard hold(state_lock());
    last = m_subscribers > 0 && --m_subscribers == 0;
    if (last) m_watchWanted = false;
  }
  if (last) UpdateWatching();
  return oru::sOk;
}

void MvProductDetector::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "OnGoingToStop, stop watching registry");
  {
    std::lock_guard hold(state_lock());
    m_watchWanted = false;
  }
  UpdateWatching();
}

oru::result_t MvProductDetector::UpdateWatching() {
  std::lock_guard watching(m_watcherLock);
  try {
    bool wanted = false;
    {
      std::lock_guard hold(state_lock());
      wanted = m_watchWanted;
      if (wanted && !m_watcher.IsRunning()) {
        for (uint32_t id = 0; id < mv_product::kProductCount; ++id) {
          if (IsKnownState(m_cache[id])) continue;
          m_cache[id] = CheckProduct(id);
          ORU_TRACE(tracer(), 700, << ProductIdText(id) << " state is " << ProductStateText(m_cache[id]));
        }
      }
    }
    if (wanted && !m_watcher.IsRunning()) {
      m_watcher.Start(::win32::HKEY_LOCAL_MACHINE, kUpgradeCodesPath16, kWatchAccess, [this] { OnRegistryChanged(); });
    } else if (!wanted) {
      m_watcher.Stop();
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void MvProductDetector::OnRegistryChanged() {
  try {
    std::lock_guard hold(state_lock());
    for (uint32_t id = 0; id < mv_product::kProductCount; ++id) {
      const uint32_t found = CheckProduct(id);
      if (found == m_cache[id]) continue;
      m_cache[id] = found;
      std::lock_guard queue(m_queueLock);
      m_queue.emplace_back(id, found);
    }
  } catch (...) {
    ManageCurrentException();
  }
  // Also after a failed pass: what was queued before the failure is delivered.
  DrainChanges();
}

void MvProductDetector::DrainChanges() {
  {
    std::lock_guard queue(m_queueLock);
    if (m_draining || m_queue.empty()) return;
    m_draining = true;
  }
  for (;;) {
    std::pair<uint32_t, uint32_t> change;
    {
      std::lock_guard queue(m_queueLock);
      if (m_queue.empty()) {
        m_draining = false;
        return;
      }
      change = m_queue.front();
      m_queue.pop_front();
    }
    ORU_TRACE(tracer(), 700, << ProductIdText(change.first) << " state changed to " << ProductStateText(change.second));
    for (oru::IObject* sink : m_sinks.TakeSnapshot()) {
      try {
        static_cast<IProductDetectorEvents*>(sink)->OnProductStateChanged(change.first, change.second);
      } catch (...) {
        ManageCurrentException();
      }
    }
  }
}

}  // namespace edition
