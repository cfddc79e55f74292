/*
 * Emulates the runtime's network information on top of one process-wide cost setting. Data flows
 * by copy: the factory gives a profile holding a copy of the setting, the profile gives a cost
 * holding a copy of that, and the getters read the last copy. SetConnectionCost replaces the
 * setting and then calls the added handlers. The setting and the handler map share one mutex,
 * which is not held while a handler's Invoke or Release runs.
 */
#include "win32/network/network_information.h"

#include <map>
#include <mutex>
#include <vector>

#include "win32/processes/threads.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {

class ConnectionProfile {
 public:
  explicit ConnectionProfile(const ConnectionCostSetting& setting) : cost(setting) {}
  ConnectionCostSetting cost;
};

// Has its own copy of the values, so it stays usable after its profile is released and does not
// follow later changes of the setting.
class ConnectionCost {
 public:
  explicit ConnectionCost(const ConnectionCostSetting& setting) : cost(setting) {}
  ConnectionCostSetting cost;
};

// Empty because the factory has no state; callers only pass its address back, and the calls check
// it for null.
class NetworkInformationStatics {};

namespace {

constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

// Packs a Win32 error into an HRESULT: 126 (0x7E) becomes 0x8007007E. Error 0 would give a code
// that names no error, so it becomes the general failure 0x80004005.
HRESULT HresultOf(DWORD error) noexcept {
  return error == 0 ? static_cast<HRESULT>(0x80004005) : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// True when the named call is to fail now, with `*result` set; otherwise `*result` is left alone.
bool Injected(const char* call, HRESULT* result) noexcept {
  DWORD error = 0;
  if (!TakeCallFailure(call, &error)) return false;
  *result = HresultOf(error);
  return true;
}

struct State {
  std::mutex mutex;
  ConnectionCostSetting cost;
  std::map<int64_t, INetworkStatusChangedEventHandler*> handlers;  // one reference each
  int64_t next_token = 1;
};

State& TheState() {
  static State* state = new State();  // handlers may outlive static destruction
  return *state;
}

NetworkInformationStatics* TheStatics() {
  static NetworkInformationStatics statics;
  return &statics;
}

// Static storage whose addresses are the built-in modules' handles.
char g_runtime_modules[2];

// Folds only A to Z. The loop stops at the first terminator, and the last comparison demands that
// both strings ended: "ab" and "abc" leave 0 against 'c', so they differ. Neither argument may be
// null.
bool SameName(const char16_t* a, const char16_t* b) noexcept {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// Shared body of the four getters; the member pointer picks the field. On any failure `*out` is
// left unwritten.
template <class T>
HRESULT Read(const char* call, ConnectionCost* cost, T* out, T ConnectionCostSetting::*field) noexcept {
  if (cost == nullptr || out == nullptr) return kPointer;
  HRESULT injected = 0;
  if (Injected(call, &injected)) return injected;
  *out = cost->cost.*field;
  return 0;
}

}  // namespace

HMODULE LoadRuntimeModule(const char16_t* name) noexcept {
  if (FailOnDemand("LoadLibraryW")) return nullptr;
  if (name != nullptr && SameName(name, kWinRtModule)) return &g_runtime_modules[0];
  if (name != nullptr && SameName(name, kWinRtStringModule)) return &g_runtime_modules[1];
  SetLastError(kErrorModNotFound);
  return nullptr;
}

// Keeps no count, so RoUninitialize has nothing to undo and the type is ignored.
HRESULT RoInitialize(uint32_t) noexcept {
  HRESULT injected = 0;
  if (Injected("RoInitialize", &injected)) return injected;
  return 0;
}

void RoUninitialize() noexcept {}

HRESULT RoGetActivationFactory(const char16_t* class_id, NetworkInformationStatics** factory) noexcept {
  if (factory == nullptr) return kPointer;
  *factory = nullptr;
  // The result was set to null first, so an injected failure leaves the caller no stale pointer.
  HRESULT injected = 0;
  if (Injected("RoGetActivationFactory", &injected)) return injected;
  if (class_id == nullptr || !SameName(class_id, kNetworkInformationClass)) return kClassNotRegistered;
  *factory = TheStatics();
  return 0;
}

HRESULT GetInternetConnectionProfile(NetworkInformationStatics* statics, ConnectionProfile** profile) noexcept {
  if (statics == nullptr || profile == nullptr) return kPointer;
  *profile = nullptr;
  HRESULT injected = 0;
  if (Injected("GetInternetConnectionProfile", &injected)) return injected;
  const ConnectionCostSetting cost = CurrentConnectionCost();
  // No profile is a success with a null result, so callers must test the pointer as well as the
  // HRESULT.
  if (!cost.hasProfile) return 0;
  try {
    *profile = new ConnectionProfile(cost);
  } catch (...) {
    return static_cast<HRESULT>(0x8007000E);
  }
  return 0;
}

// Null is accepted, as delete ignores it.
void ReleaseConnectionProfile(ConnectionProfile* profile) noexcept { delete profile; }

HRESULT GetConnectionCost(ConnectionProfile* profile, ConnectionCost** cost) noexcept {
  if (profile == nullptr || cost == nullptr) return kPointer;
  *cost = nullptr;
  HRESULT injected = 0;
  if (Injected("GetConnectionCost", &injected)) return injected;
  try {
    *cost = new ConnectionCost(profile->cost);
  } catch (...) {
    return static_cast<HRESULT>(0x8007000E);
  }
  return 0;
}

void ReleaseConnectionCost(ConnectionCost* cost) noexcept { delete cost; }

HRESULT get_NetworkCostType(ConnectionCost* cost, uint32_t* type) noexcept {
  return Read("get_NetworkCostType", cost, type, &ConnectionCostSetting::networkCostType);
}
HRESULT get_Roaming(ConnectionCost* cost, bool* value) noexcept {
  return Read("get_Roaming", cost, value, &ConnectionCostSetting::roaming);
}
HRESULT get_OverDataLimit(ConnectionCost* cost, bool* value) noexcept {
  return Read("get_OverDataLimit", cost, value, &ConnectionCostSetting::overDataLimit);
}
HRESULT get_ApproachingDataLimit(ConnectionCost* cost, bool* value) noexcept {
  return Read("get_ApproachingDataLimit", cost, value, &ConnectionCostSetting::approachingDataLimit);
}

HRESULT add_NetworkStatusChanged(NetworkInformationStatics* statics, INetworkStatusChangedEventHandler* handler,
                                 int64_t* token) noexcept {
  if (statics == nullptr || handler == nullptr || token == nullptr) return kPointer;
  HRESULT injected = 0;
  if (Injected("add_NetworkStatusChanged", &injected)) return injected;
  State& state = TheState();
  // The reference is taken before the handler enters the map, so SetConnectionCost finds only
  // handlers the layer holds. A handler added twice gets two tokens and is called twice per
  // change.
  handler->AddRef();
  std::lock_guard lock(state.mutex);
  *token = state.next_token++;
  state.handlers.emplace(*token, handler);
  return 0;
}

HRESULT remove_NetworkStatusChanged(NetworkInformationStatics* statics, int64_t token) noexcept {
  if (statics == nullptr) return kPointer;
  State& state = TheState();
  INetworkStatusChangedEventHandler* handler = nullptr;
  {
    std::lock_guard lock(state.mutex);
    const auto found = state.handlers.find(token);
    if (found == state.handlers.end()) return kNotFound;
    handler = found->second;
    state.handlers.erase(found);
  }
  // Released after the lock: this may be the last reference, and a destructor that calls back in
  // here would deadlock on the mutex.
  handler->Release();
  return 0;
}

// Calls the handlers on each call, even when the new cost equals the old one.
void SetConnectionCost(const ConnectionCostSetting& cost) {
  State& state = TheState();
  std::vector<INetworkStatusChangedEventHandler*> handlers;
  {
    std::lock_guard lock(state.mutex);
    state.cost = cost;
    for (const auto& [token, handler] : state.handlers) {
      // The extra reference keeps the handler alive through its Invoke even if it is removed
      // meanwhile; such a handler can thus still be called once after its removal.
      handler->AddRef();
      handlers.push_back(handler);
    }
  }
  // Captures the local vector by reference, so the work has to be finished before this function
  // returns.
  const auto call = [&handlers] {
    for (INetworkStatusChangedEventHandler* handler : handlers) {
      handler->Invoke();
      handler->Release();
    }
  };
  // Windows calls the handlers on a thread of its own, never the changer's;
  // without a pool thread to be had they are still told.
  if (!RunWorkItem(call)) call();
}

ConnectionCostSetting CurrentConnectionCost() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.cost;
}

size_t NetworkStatusChangedHandlerCount() noexcept {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.handlers.size();
}

}  // namespace win32
