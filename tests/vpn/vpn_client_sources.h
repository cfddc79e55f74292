// What the VPN client's regions and state logics stand on, for their tests:
// event sources the logics subscribe to through the host's locator, the
// consent check, the internal errors (passed on to their source's sinks, as
// the dispatcher does), and the service manager's store of the VPN client
// settings. Test-owned, uncounted; thread-safe where the logics call from
// several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "agreements/public/permission_checker.h"
#include "doubles/service_manager_double.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "vpn/public/vpn_client_settings.h"
#include "vpn/public/vpn_notifications.h"

namespace vpn::test {

// A source of events E behind the subscription interface S.
template <class S, class E>
class SourceDouble final : public oru::UncountedObjectImpl<S> {
 public:
  oru::result_t Subscribe(oru::IObject* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_sinks.Unsubscribe(sink); }

  template <class F>
  void Fire(F&& deliver) {
    for (oru::IObject* sink : m_sinks.TakeSnapshot()) deliver(static_cast<E*>(sink));
  }
  size_t Sinks() const { return m_sinks.TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}

 private:
  product_platform::EventSinkList m_sinks;
};

using ErrorsSource = SourceDouble<IInternalErrorsSubscription, IInternalErrorsEvents>;

class PolicyDouble final : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t id) override {
    std::lock_guard hold(m_mutex);
    asked.push_back(id);
    return answer;
  }
  std::vector<uint32_t> Asked() {
    std::lock_guard hold(m_mutex);
    return asked;
  }
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<uint32_t> asked;
};

class InternalErrorsDouble final : public oru::UncountedObjectImpl<IInternalErrors> {
 public:
  explicit InternalErrorsDouble(ErrorsSource& source) : m_source(source) {}
  oru::result_t SendError(uint32_t component, oru::result_t result, const oru::string8_t& text) override {
    {
      std::lock_guard hold(m_mutex);
      m_sent.push_back(std::to_string(component) + " " + std::to_string(result) + " '" +
                       std::string(text.c_str(), text.size()) + "'");
    }
    m_source.Fire([&](IInternalErrorsEvents* sink) { sink->OnErrorOccurred(component, result, text); });
    return oru::sOk;
  }
  std::vector<std::string> Sent() {
    std::lock_guard hold(m_mutex);
    return m_sent;
  }

 protected:
  void DeleteThis() override {}

 private:
  ErrorsSource& m_source;
  std::mutex m_mutex;
  std::vector<std::string> m_sent;
};

// The service manager keeping the VPN client settings: reads hand out a
// copy, writes replace them (or fail with `set_failure`) and are counted.
class VpnSettingsStore final : public oru::test::ServiceManagerDouble {
 public:
  VpnSettingsStore() { PutNamed(kVpnClientLogicServiceName, &stored); }
  oru::result_t SetServiceSettings(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    std::lock_guard hold(m_mutex);
    ++writes;
    if (set_failure < 0) return set_failure;
    if (name == nullptr || std::u16string(name) != kVpnClientLogicServiceName) return oru::eNotFound;
    settings->descriptor()->helper->assign(settings->value(), &stored);
    return oru::sOk;
  }
  oru::result_t GetServiceSettings(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    std::lock_guard hold(m_mutex);
    return ServiceManagerDouble::GetServiceSettings(name, settings);
  }
  using ServiceManagerDouble::GetServiceSettings;

  VpnClientSettings stored;
  uint32_t writes = 0;
  oru::result_t set_failure = oru::sOk;

 private:
  std::mutex m_mutex;
};

}  // namespace vpn::test
