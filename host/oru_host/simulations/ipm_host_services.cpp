/*
 * Gives the in-product message module three host objects, reached through the service locator: one
 * keeps content callbacks, one re-reads filtering parameters, one holds objects by class id. Each
 * guards its state with one mutex and lets go of it before calling OnContentUpdated, GetParam or
 * QueryInterface, so those may call back in. References given up by a removal or replacement move
 * to a local declared ahead of the lock, and so are released after it. A planted failure code
 * takes effect only while negative, and calls are recorded only if KeepsCallRecords says so.
 */
#include "oru_host/simulations/ipm_host_services.h"

#include <cstdio>
#include <new>
#include <utility>

#include "ipm/public/filtering_params.h"
#include "ipm/public/ipm_user_preferences_settings.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "oru_host/framework/call_records.h"
#include "win32/processes/threads.h"

namespace oru_host {

namespace {

// The in-product message service keeps its users' news switches in the
// host's storages, which find the nested structures by serid.
[[maybe_unused]] const oru::SerDescriptorPublication kIpmNewsSettings(&ipm::IpmNewsSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmUserNewsSettings(
    &ipm::IpmUserNewsSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kIpmUserPreferencesSettings(
    &ipm::IpmUserPreferencesSettings_SerObjTraits::descriptor);

// Positive, so a caller that tests for rc < 0 takes it as a success, yet it differs from sOk.
constexpr oru::result_t kRefreshContent = static_cast<oru::result_t>(0x00300000);

}  // namespace

// --- HostContentSubscription ---

oru::objptr_t<HostContentSubscription> HostContentSubscription::Create() {
  return oru::objptr_t<HostContentSubscription>(new HostContentSubscription());
}

// The call is recorded before the planted failure and the null check, so refused calls show in
// Calls too. Duplicates are not filtered: a callback entered twice for a type holds two references
// and is called twice by Push.
oru::result_t HostContentSubscription::Subscribe(oru::types::serid_t serid, const char16_t* locale,
                                                 ipm::IHostContentUpdateCallback* callback) {
  try {
    std::lock_guard lock(m_lock);
    if (::oru_host::KeepsCallRecords()) m_calls.push_back(Call{"Subscribe", serid, locale != nullptr ? std::u16string(locale) : std::u16string()});
    if (m_failure < 0) return m_failure;
    if (callback == nullptr) return oru::eInvalidArgument;
    m_entries.push_back(Entry{serid, oru::objptr_t<ipm::IHostContentUpdateCallback>::share(callback)});
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t HostContentSubscription::Unsubscribe(ipm::IHostContentUpdateCallback* callback) {
  std::vector<Entry> removed;  // released outside the lock: the module's objects
  try {
    std::lock_guard lock(m_lock);
    if (::oru_host::KeepsCallRecords()) m_calls.push_back(Call{"Unsubscribe", 0, std::u16string()});
    std::vector<Entry> kept;
    // Splits the entries by callback alone, so one call drops the callback from every type it was
    // subscribed to. The rest keep their order, which Push follows. With entries A, B, A, removing
    // A leaves B and returns sOk; removing A again returns eNotFound.
    for (auto& entry : m_entries) (entry.callback.get() == callback ? removed : kept).push_back(std::move(entry));
    m_entries.swap(kept);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return removed.empty() ? oru::eNotFound : oru::sOk;
}

size_t HostContentSubscription::Push(oru::types::serid_t serid, const ipm::RawContentVector& contents) {
  // The matching callbacks are copied with references under the lock, so an Unsubscribe during the
  // push neither disturbs the loop nor destroys a callback about to be called. Such a callback can
  // still get this one update.
  std::vector<oru::objptr_t<ipm::IHostContentUpdateCallback>> targets;
  {
    std::lock_guard lock(m_lock);
    for (const auto& entry : m_entries)
      if (entry.serid == serid) targets.push_back(entry.callback);
  }
  // Borrows targets and contents by reference, so the work item has to be finished when
  // RunWorkItem returns. The callbacks' results are dropped: one that fails does not stop the
  // others and still counts in the returned number.
  const auto push = [&targets, &contents] {
    for (const auto& target : targets) static_cast<void>(target->OnContentUpdated(contents));
  };
  if (!win32::RunWorkItem(push)) return 0;
  return targets.size();
}

void HostContentSubscription::FailSubscribe(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_failure = result;
}

std::vector<HostContentSubscription::Call> HostContentSubscription::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

size_t HostContentSubscription::Subscribers() const {
  std::lock_guard lock(m_lock);
  return m_entries.size();
}

// --- ParamsManagerSimulation ---

oru::objptr_t<ParamsManagerSimulation> ParamsManagerSimulation::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<ParamsManagerSimulation>(new ParamsManagerSimulation(locator));
}

oru::result_t ParamsManagerSimulation::Invalidate(const oru::types::vector_t<oru::string8_t>& names) {
  try {
    std::string joined;
    for (const auto& name : names) {
      if (!joined.empty()) joined += ',';
      joined.append(name.c_str(), name.size());
    }
    {
      std::lock_guard lock(m_lock);
      if (::oru_host::KeepsCallRecords()) m_calls.push_back(joined);
      if (m_failure < 0) return m_failure;
    }
    oru::objptr_t<ipm::IFilteringParamsProvider> provider;
    // A locator that reports success but yields no provider is turned into eUnexpected, so
    // GetParam is not called on null.
    if (const oru::result_t rc = oru::GetInterface(m_locator, provider.put()); rc < 0 || !provider) {
      return rc < 0 ? rc : oru::eUnexpected;
    }
    bool changed = false;
    for (const auto& name : names) {
      oru::variant_t value;
      // A name that cannot be read counts as an empty value, so a known parameter that vanishes,
      // or turns up later, is a change like any other.
      if (provider->GetParam(name, &value) < 0) value = oru::variant_t();
      const std::string key(name.c_str(), name.size());
      std::lock_guard lock(m_lock);
      const auto it = m_readings.find(key);
      if (it == m_readings.end() || !(it->second == value)) {
        // A first reading is stored but is no change. Readings of 1, 1, 2 and 2 over four calls
        // answer sOk, sOk, kRefreshContent and sOk. The loop goes on after a change so that the
        // later names are brought up to date as well.
        changed = changed || it != m_readings.end();
        m_readings[key] = std::move(value);
      }
    }
    return changed ? kRefreshContent : oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

void ParamsManagerSimulation::FailInvalidate(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_failure = result;
}

std::vector<std::string> ParamsManagerSimulation::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

// --- HostObjectRegistry ---

oru::objptr_t<HostObjectRegistry> HostObjectRegistry::Create() {
  return oru::objptr_t<HostObjectRegistry>(new HostObjectRegistry());
}

namespace {

std::string ClassText(const char* operation, oru::clsid_t clsid) {
  // The longest text used, "UnregisterObject 0x" and eight hex digits, takes 27 characters and the
  // terminator.
  char text[48];
  std::snprintf(text, sizeof text, "%s 0x%08X", operation, static_cast<unsigned>(clsid));
  return text;
}

}  // namespace

oru::result_t HostObjectRegistry::RegisterObject(oru::clsid_t clsid, const oru::iid_t* first, const oru::iid_t* last,
                                                 oru::IObject* object) {
  Entry replaced;  // released outside the lock
  try {
    std::lock_guard lock(m_lock);
    if (::oru_host::KeepsCallRecords()) m_calls.push_back(ClassText("RegisterObject", clsid));
    if (m_failure < 0) return m_failure;
    // An empty range, first equal to last, passes; the object is then kept, but Find gives it out
    // for no id.
    if (object == nullptr || first == nullptr || last < first) return oru::eInvalidArgument;
    Entry entry{std::vector<oru::iid_t>(first, last), oru::objptr_t<oru::IObject>::share(object)};
    // Registering a class again replaces the ids and the object together. For a new class,
    // operator[] makes an empty entry, and that is what lands in replaced.
    replaced = std::exchange(m_objects[clsid], std::move(entry));
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t HostObjectRegistry::UnregisterObject(oru::clsid_t clsid) {
  Entry removed;
  try {
    std::lock_guard lock(m_lock);
    if (::oru_host::KeepsCallRecords()) m_calls.push_back(ClassText("UnregisterObject", clsid));
    const auto it = m_objects.find(clsid);
    if (it == m_objects.end()) return oru::eNotFound;
    removed = std::move(it->second);
    m_objects.erase(it);
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::objptr_t<oru::IObject> HostObjectRegistry::Find(oru::clsid_t clsid, oru::iid_t iid) const {
  oru::objptr_t<oru::IObject> object;
  {
    std::lock_guard lock(m_lock);
    const auto it = m_objects.find(clsid);
    if (it == m_objects.end()) return {};
    bool listed = false;
    // An id has to be on the registered list, even if the object itself would answer
    // QueryInterface for it.
    for (const oru::iid_t id : it->second.iids) listed = listed || id == iid;
    if (!listed) return {};
    // This reference keeps the object alive through QueryInterface if another thread unregisters
    // the class meanwhile.
    object = it->second.object;
  }
  oru::IObject* found = nullptr;
  if (object->QueryInterface(iid, reinterpret_cast<void**>(&found)) < 0 || found == nullptr) return {};
  // Takes over the reference QueryInterface handed out, where share would add a second one.
  return oru::objptr_t<oru::IObject>(found);
}

std::vector<std::string> HostObjectRegistry::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

void HostObjectRegistry::FailRegister(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_failure = result;
}

oru::result_t RegisterIpmHostServices(ServiceLocator& locator, oru::objptr_t<HostContentSubscription>* subscription,
                                      oru::objptr_t<ParamsManagerSimulation>* params,
                                      oru::objptr_t<HostObjectRegistry>* registry) {
  const auto made_subscription = HostContentSubscription::Create();
  oru::result_t rc = locator.Register(ipm::IHostContentSubscription::iid,
                                      static_cast<ipm::IHostContentSubscription*>(made_subscription.get()));
  if (rc < 0) return rc;
  const auto made_params = ParamsManagerSimulation::Create(&locator);
  rc = locator.Register(ipm::IParamsManager::iid, static_cast<ipm::IParamsManager*>(made_params.get()));
  if (rc < 0) return rc;
  const auto made_registry = HostObjectRegistry::Create();
  rc = locator.Register(ipm::IHostObjectRegistry::iid, static_cast<ipm::IHostObjectRegistry*>(made_registry.get()));
  if (rc < 0) return rc;
  // The outs are written only once all three registrations have succeeded. After a failure they
  // are untouched, while the services registered before it stay with the locator.
  if (subscription != nullptr) *subscription = made_subscription;
  if (params != nullptr) *params = made_params;
  if (registry != nullptr) *registry = made_registry;
  return oru::sOk;
}

}  // namespace oru_host
