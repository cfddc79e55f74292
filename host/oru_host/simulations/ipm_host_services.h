// Two services of the host's in-product message component as tests drive
// them and production starts them:
//
// HostContentSubscription (IHostContentSubscription 0x3D2F83D5): keeps the
// callbacks registered per content type (with a reference each) and pushes
// raw contents to the callbacks of a type on a thread of its own. Subscribe
// fails on demand.
//
// ParamsManagerSimulation (IParamsManager 0x2A5F042C): Invalidate re-reads
// every name through the filtering parameters (0x12716F76 GetParam, asked
// of the locator on each call) and answers 0x00300000 when one of them
// changed since its last reading, else 0. Fails on demand.
//
// HostObjectRegistry (IHostObjectRegistry 0x8E3F07A2): objects by class id,
// each with the interface ids it was registered for, held with a reference;
// the host's components find them with Find.
//
// All record every call. Host objects, not counted in the module object
// count; the locator is borrowed. Thread-safe; no lock is held while the
// module is called.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ipm/public/content_updates.h"
#include "ipm/public/https_certificate_handler.h"
#include "ipm/public/ipm_component.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/variant.h"

namespace oru_host {

class HostContentSubscription final : public oru::UncountedObjectImpl<ipm::IHostContentSubscription> {
 public:
  struct Call {
    std::string operation;  // "Subscribe" or "Unsubscribe"
    oru::types::serid_t serid = 0;
    std::u16string locale;
    friend bool operator==(const Call&, const Call&) = default;
  };

  static oru::objptr_t<HostContentSubscription> Create();

  oru::result_t Subscribe(oru::types::serid_t serid, const char16_t* locale,
                          ipm::IHostContentUpdateCallback* callback) override;
  oru::result_t Unsubscribe(ipm::IHostContentUpdateCallback* callback) override;

  // Calls OnContentUpdated of every callback of the type, in subscription
  // order, on a thread of the process's pool, and returns when it has
  // finished; the number of callbacks called (0 when no thread was had).
  size_t Push(oru::types::serid_t serid, const ipm::RawContentVector& contents);
  // 0 ends the failure.
  void FailSubscribe(oru::result_t result);
  std::vector<Call> Calls() const;
  size_t Subscribers() const;

 private:
  HostContentSubscription() = default;
  ~HostContentSubscription() override = default;

  struct Entry {
    oru::types::serid_t serid;
    oru::objptr_t<ipm::IHostContentUpdateCallback> callback;
  };

  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;
  std::vector<Call> m_calls;
  oru::result_t m_failure = 0;
};

class ParamsManagerSimulation final : public oru::UncountedObjectImpl<ipm::IParamsManager> {
 public:
  static oru::objptr_t<ParamsManagerSimulation> Create(oru::IServiceLocator* locator);

  oru::result_t Invalidate(const oru::types::vector_t<oru::string8_t>& names) override;

  // 0 ends the failure.
  void FailInvalidate(oru::result_t result);
  // The names of every Invalidate call, joined by ",".
  std::vector<std::string> Calls() const;

 private:
  explicit ParamsManagerSimulation(oru::IServiceLocator* locator) : m_locator(locator) {}
  ~ParamsManagerSimulation() override = default;

  oru::IServiceLocator* const m_locator;
  mutable std::mutex m_lock;
  std::map<std::string, oru::variant_t> m_readings;
  std::vector<std::string> m_calls;
  oru::result_t m_failure = 0;
};

class HostObjectRegistry final : public oru::UncountedObjectImpl<ipm::IHostObjectRegistry> {
 public:
  static oru::objptr_t<HostObjectRegistry> Create();

  // 0x80000046 for a null object or range.
  oru::result_t RegisterObject(oru::clsid_t clsid, const oru::iid_t* first, const oru::iid_t* last,
                               oru::IObject* object) override;
  // 0x8000004C when nothing was registered for the class.
  oru::result_t UnregisterObject(oru::clsid_t clsid) override;

  // The object of `clsid` asked for `iid` (one of its registered ids), with
  // a reference; null when there is none.
  oru::objptr_t<oru::IObject> Find(oru::clsid_t clsid, oru::iid_t iid) const;
  // Every call, as "RegisterObject <clsid hex>" or "UnregisterObject <clsid hex>".
  std::vector<std::string> Calls() const;
  // 0 ends the failure of RegisterObject.
  void FailRegister(oru::result_t result);

 private:
  HostObjectRegistry() = default;
  ~HostObjectRegistry() override = default;

  struct Entry {
    std::vector<oru::iid_t> iids;
    oru::objptr_t<oru::IObject> object;
  };
  mutable std::mutex m_lock;
  std::map<oru::clsid_t, Entry> m_objects;
  std::vector<std::string> m_calls;
  oru::result_t m_failure = 0;
};

// Registers the subscription, the parameters manager and the object registry with the locator; `subscription` and `params` (when given)
// and `registry` (when given) receive them. 0, or the first registration's
// failure.
oru::result_t RegisterIpmHostServices(ServiceLocator& locator, oru::objptr_t<HostContentSubscription>* subscription = nullptr,
                                      oru::objptr_t<ParamsManagerSimulation>* params = nullptr,
                                      oru::objptr_t<HostObjectRegistry>* registry = nullptr);

}  // namespace oru_host
