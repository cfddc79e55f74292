// Doubles around the user interfaces' service locators: the registry of
// their locators (IUiServiceLocator) answering the activity detectors it is
// given, the detectors, and the user-activities subscription whose callback
// the test fires.
//
// Not reference counted; the test owns them. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "contracts/ui/ui_service_locator.h"
#include "contracts/ui/user_activities.h"
#include "edition/public/user_activity_balloons.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace ui_bridge::test {

class DetectorDouble final : public oru::UncountedObjectImpl<IUserActivityDetector> {
 public:
  oru::result_t Start() override {
    ++starts;
    return oru::sOk;
  }
  oru::result_t Stop() override {
    ++stops;
    return oru::sOk;
  }
  std::atomic<uint32_t> starts{0};
  std::atomic<uint32_t> stops{0};

 protected:
  void DeleteThis() override {}
};

// GetActiveInterfaces (slot 5) answers the detectors for 0xEC9565BD, and
// 0x8000004C without any; every call is counted.
class UiLocatorRegistryDouble final : public oru::UncountedObjectImpl<IUiServiceLocator> {
 public:
  oru::result_t GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>*) override { return oru::eNotImplemented; }
  oru::result_t GetServiceLocator(GuiId, oru::IServiceLocator**) override { return oru::eNotImplemented; }
  oru::result_t GetActiveInterfaces(oru::iid_t iid, oru::clsid_t,
                                    oru::vector_t<oru::objptr_t<oru::IObject>>* out) override {
    std::lock_guard lock(m_mutex);
    ++m_lookups;
    if (iid != IUserActivityDetector::iid || m_detectors.empty()) return oru::eNotFound;
    for (IUserActivityDetector* d : m_detectors) out->push_back(oru::objptr_t<oru::IObject>::share(d));
    return oru::sOk;
  }
  oru::result_t GetSessionInterface(GuiId, oru::iid_t, oru::clsid_t, void**) override { return oru::eNotImplemented; }
  oru::result_t GetAllInterfaces(oru::iid_t, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>*) override {
    return oru::eNotImplemented;
  }

  void Offer(IUserActivityDetector* detector) {
    std::lock_guard lock(m_mutex);
    m_detectors.push_back(detector);
  }
  uint32_t Lookups() const {
    std::lock_guard lock(m_mutex);
    return m_lookups;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<IUserActivityDetector*> m_detectors;
  uint32_t m_lookups = 0;
};

// Keeps the last connected activity handler; Fire calls it.
class ActivitySubscriptionDouble final : public oru::UncountedObjectImpl<IUserActivitySubscription> {
 public:
  void ConnectUserActivityDetected(boost::signals2::connection* out, UserActivityHandler handler,
                                   const boost::weak_ptr<void>&) override {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
    if (out != nullptr) *out = boost::signals2::connection();
  }
  void ConnectImportantActivityChanged(boost::signals2::connection*, ImportantActivityHandler,
                                       const boost::weak_ptr<void>&) override {}
  void Fire(uint64_t time) {
    UserActivityHandler handler;
    {
      std::lock_guard lock(m_mutex);
      handler = m_handler;
    }
    if (handler) handler(time);
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  UserActivityHandler m_handler;
};

}  // namespace ui_bridge::test
