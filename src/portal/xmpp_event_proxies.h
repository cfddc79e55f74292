// Subscription proxies for the push channel's events: a sink subscribed in
// its owner's place forwards each call under the reader side of its lock
// and, once revoked, answers 0 without reaching the owner, so no event
// reaches an owner that is going away. Thread-safe.
#pragma once

#include <utility>

#include "core/support/proxy_base.h"
#include "portal/public/xmpp.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace hbx::xmpp {

class ConnectionEventsProxy final : public oru::ObjectImpl<IXmppConnectionEvents> {
 public:
  explicit ConnectionEventsProxy(IXmppConnectionEvents* target) : m_proxy(target) {}
  oru::result_t OnInitialized() override {
    oru::result_t rc = oru::sOk;
    m_proxy.Forward([&](IXmppConnectionEvents& t) { rc = t.OnInitialized(); });
    return rc;
  }
  oru::result_t OnConnectionStatusChanged(bool connected) override {
    oru::result_t rc = oru::sOk;
    m_proxy.Forward([&](IXmppConnectionEvents& t) { rc = t.OnConnectionStatusChanged(connected); });
    return rc;
  }
  void Revoke() { m_proxy.Detach(); }

 private:
  ~ConnectionEventsProxy() override = default;
  product_platform::ProxyBase<IXmppConnectionEvents> m_proxy;
};

class MessageEventsProxy final : public oru::ObjectImpl<IXmppMessageEvents> {
 public:
  explicit MessageEventsProxy(IXmppMessageEvents* target) : m_proxy(target) {}
  oru::result_t OnMessage(const oru::string8_t& id, const oru::string8_t& from_jid,
                          const oru::anydescrptr_holder_t<>& message) override {
    oru::result_t rc = oru::sOk;
    m_proxy.Forward([&](IXmppMessageEvents& t) { rc = t.OnMessage(id, from_jid, message); });
    return rc;
  }
  oru::result_t OnAck(const oru::string8_t& id) override {
    oru::result_t rc = oru::sOk;
    m_proxy.Forward([&](IXmppMessageEvents& t) { rc = t.OnAck(id); });
    return rc;
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t OnResult(const oru::string8_t& id, int32_t result) override {
    oru::result_t rc = oru::sOk;
    m_proxy.Forward([&](IXmppMessageEvents& t) { rc = t.OnResult(id, result); });
    return rc;
  }
  void Revoke() { m_proxy.Detach(); }

 private:
  ~MessageEventsProxy() override = default;
  product_platform::ProxyBase<IXmppMessageEvents> m_proxy;
};

// A proxy subscribed to a source: End unsubscribes it and then revokes it;
// a second End does nothing.
template <class Proxy, class Subscription>
class ProxySubscription {
 public:
  ProxySubscription() = default;
  ProxySubscription(const ProxySubscription&) = delete;
  ProxySubscription& operator=(const ProxySubscription&) = delete;
  ~ProxySubscription() { End(); }

  // The source's answer; nothing is kept when it failed.
  template <class Target>
  oru::result_t Begin(Subscription* source, Target* target) {
    if (source == nullptr) return oru::eNoInterface;
    oru::objptr_t<Proxy> proxy(new Proxy(target));
    const oru::result_t rc = source->Subscribe(static_cast<oru::IObject*>(proxy.get()));
    if (rc < 0) {
      proxy->Revoke();
      return rc;
    }
    m_source = oru::objptr_t<Subscription>::share(source);
    m_proxy = std::move(proxy);
    return rc;
  }
  void End() {
    if (!m_proxy) return;
    m_source->Unsubscribe(static_cast<oru::IObject*>(m_proxy.get()));
    m_proxy->Revoke();
    m_proxy.reset();
    m_source.reset();
  }

 private:
  oru::objptr_t<Subscription> m_source;
  oru::objptr_t<Proxy> m_proxy;
};

}  // namespace hbx::xmpp
