#include "oru_host/simulations/base_product_simulation.h"

#include <string_view>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/result.h"
#include "win32/security/acl.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/events.h"

namespace oru_host {

namespace {

constexpr oru::iid_t kRemoteServiceLocatorIid = 0x84B5BC07;
constexpr oru::clsid_t kRemoteServiceLocatorClassId = 0x0C514E55;
constexpr std::string_view kTaskManagerName = "TaskManager";

std::atomic<SimulatedBaseProduct*> g_current{nullptr};

template <class T>
oru::result_t Hand(T* object, void** out) {
  object->AddRef();
  *out = static_cast<void*>(object);
  return oru::sOk;
}

oru::result_t Miss(void** out) {
  *out = nullptr;
  return oru::kInterfaceNotSupported;
}

// An object a meta-module factory makes: what the host's registries keep.
class Description final : public oru::UncountedObjectImpl<oru::IObject> {};

}  // namespace

// The remote side's tracer, whose level and channel the client aligns.
class SimulatedBaseProduct::Tracer final
    : public oru::UncountedObjectImpl<oru::ITracer, platform_utils::ITracerConfigurator> {
 public:
  oru::result_t OpenBuffer(uint32_t, char**, uint32_t) override { return oru::sFalse; }
  oru::result_t Commit(char*, uint32_t) override { return oru::sOk; }
  oru::result_t SetTracerChannel(oru::IObject* channel) override {
    std::lock_guard hold(m_mutex);
    m_channel = oru::objptr_t<oru::IObject>::share(channel);
    return oru::sOk;
  }
  oru::result_t GetTracerChannel(oru::IObject** channel) override {
    if (channel == nullptr) return oru::eInvalidArgument;
    std::lock_guard hold(m_mutex);
    *channel = m_channel.get();
    if (*channel != nullptr) (*channel)->AddRef();
    return oru::sOk;
  }
  oru::result_t SetTraceLevel(uint32_t level) override {
    m_level = level;
    return oru::sOk;
  }
  oru::result_t GetTraceLevel(uint32_t* level) override {
    if (level == nullptr) return oru::eInvalidArgument;
    *level = m_level.load();
    return oru::sOk;
  }

 private:
  std::mutex m_mutex;
  oru::objptr_t<oru::IObject> m_channel;
  std::atomic<uint32_t> m_level{0};
};

// The published "TaskManager" as one client holds it.
class SimulatedBaseProduct::Connection final : public oru::UncountedObjectImpl<platform_utils::IRemoteConnection> {
 public:
  explicit Connection(SimulatedBaseProduct& product) : m_product(product) { ++m_product.m_live_connections; }
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Refresh() override { return m_product.m_alive.load() ? oru::sOk : kGone; }

 protected:
  void DeleteThis() override {
    SimulatedBaseProduct& product = m_product;
    delete this;
    product.ConnectionGone();
  }

 private:
  SimulatedBaseProduct& m_product;
};




class SimulatedBaseProduct::OwnLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  explicit OwnLocator(SimulatedBaseProduct& product) : m_product(product) {}
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t, void** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    if (iid == oru::ITracer::iid) return Hand(static_cast<oru::ITracer*>(m_product.m_tracer.get()), out);
    if (iid == vpn::IDruFacade::iid) return m_product.FacadeFor(iid, true, out);
    return Miss(out);
  }

 private:
  SimulatedBaseProduct& m_product;
};

// The task manager's remote object: the base product's locator when asked
// for it, else a locator itself.
class SimulatedBaseProduct::RemoteObject final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  explicit RemoteObject(SimulatedBaseProduct& product) : m_product(product) {}
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    const bool answers = m_product.m_answers_locator.load();
    if (iid == kRemoteServiceLocatorIid && clsid == kRemoteServiceLocatorClassId && answers) {
      return Hand(static_cast<oru::IServiceLocator*>(m_product.m_own_locator.get()), out);
    }
    if (iid == oru::ITracer::iid) return Hand(static_cast<oru::ITracer*>(m_product.m_tracer.get()), out);
    if (iid == vpn::IDruFacade::iid && !answers) return m_product.FacadeFor(iid, false, out);
    return Miss(out);
  }

 private:
  SimulatedBaseProduct& m_product;
};

class SimulatedBaseProduct::Loader final
    : public oru::UncountedObjectImpl<platform_utils::IRemoteOruLoader, platform_utils::IRemoteConnectionSource> {
 public:
  explicit Loader(SimulatedBaseProduct& product) : m_product(product) { ++m_product.m_live_loaders; }
  ~Loader() override { --m_product.m_live_loaders; }

  oru::result_t GetServiceLocator(oru::IServiceLocator** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    m_product.m_remote_object->AddRef();
    *out = static_cast<oru::IServiceLocator*>(m_product.m_remote_object.get());
    return oru::sOk;
  }
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t GetConnectionByPublishedObjectName(const char* name,
                                                   platform_utils::IRemoteConnection** out) override {
    if (name == nullptr || out == nullptr) return oru::eInvalidArgument;
    *out = nullptr;
    if (kTaskManagerName != name) return oru::eNotFound;
    {
      std::lock_guard hold(m_product.m_mutex);
      if (!m_product.m_authorized) return kRefused;
    }
    if (!m_product.m_alive.load()) return kGone;
    *out = new Connection(m_product);
    return oru::sOk;
  }

 private:
  SimulatedBaseProduct& m_product;
};

class SimulatedBaseProduct::UiControl final : public oru::UncountedObjectImpl<vpn::IDruControl> {
 public:
  explicit UiControl(SimulatedBaseProduct& product) : m_product(product) {}
  oru::result_t Navigate(uint32_t control_id) override {
    return m_product.Record(m_product.m_navigated, control_id, DruCall::kNavigate);
  }

 private:
  SimulatedBaseProduct& m_product;
};

class SimulatedBaseProduct::Session final : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  uint32_t Refs() const { return RefCount(); }
};

class SimulatedBaseProduct::DruFacade final : public oru::UncountedObjectImpl<vpn::IDruFacade> {
 public:
  explicit DruFacade(SimulatedBaseProduct& product) : m_product(product) {}

  oru::result_t RegisterFacade(vpn::IVantFacade* facade, uint32_t version, uint32_t* cookie,
                               oru::IObject** session) override {
    oru::objptr_t<vpn::IVantFacade> previous;
    if (const oru::result_t rc = m_product.Record(m_product.m_versions, version, DruCall::kRegisterFacade); rc < 0) {
      return rc;
    }
    if (facade == nullptr || cookie == nullptr || session == nullptr) return oru::eInvalidArgument;
    {
      std::lock_guard hold(m_product.m_mutex);
      previous = std::exchange(m_product.m_registered, oru::objptr_t<vpn::IVantFacade>::share(facade));
      *cookie = ++m_product.m_next_cookie;
    }
    m_product.m_session->AddRef();
    *session = m_product.m_session.get();
    return oru::sOk;  // `previous` goes outside the lock
  }

  oru::result_t GetUiControl(vpn::IDruControl** control) override {
    if (control == nullptr) return oru::eInvalidArgument;
    *control = nullptr;
    if (const oru::result_t rc = m_product.Failure(DruCall::kGetUiControl); rc < 0) return rc;
    m_product.m_ui->AddRef();
    *control = m_product.m_ui.get();
    return oru::sOk;
  }

  oru::result_t Notify(uint32_t event) override {
    return m_product.Record(m_product.m_notified, event, DruCall::kNotify);
  }

 private:
  SimulatedBaseProduct& m_product;
};

class SimulatedBaseProduct::Factory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t, void** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    *out = static_cast<oru::IObject*>(new Description());
    return oru::sOk;
  }
};

SimulatedBaseProduct::SimulatedBaseProduct(std::u16string authorization, std::u16string sync_event_name)
    : m_expected_authorization(std::move(authorization)),
      m_sync_event_name(std::move(sync_event_name)),
      m_remote_object(new RemoteObject(*this)),
      m_own_locator(new OwnLocator(*this)),
      m_facade(new DruFacade(*this)),
      m_ui(new UiControl(*this)),
      m_session(new Session()),
      m_tracer(new Tracer()) {
  for (auto& failure : m_failures) failure = oru::sOk;
  g_current = this;
}

SimulatedBaseProduct::~SimulatedBaseProduct() {
  LetGo(false);
  SimulatedBaseProduct* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

SimulatedBaseProduct* SimulatedBaseProduct::Current() { return g_current.load(); }

oru::result_t SimulatedBaseProduct::GetRemoteOruLoader(const void* folder, const uint8_t* product_guid,
                                                       platform_utils::IRemoteOruLoader** out) {
  SimulatedBaseProduct* product = Current();
  if (product == nullptr) return kNoBaseProduct;
  if (folder == nullptr || product_guid == nullptr || out == nullptr) return oru::eInvalidArgument;
  {
    const auto& text = *static_cast<const oru::string16_t*>(folder);
    std::lock_guard hold(product->m_mutex);
    product->m_folder.assign(text.c_str(), text.size());
    for (size_t i = 0; i < product->m_class_id.size(); ++i) product->m_class_id[i] = product_guid[i];
  }
  *out = new Loader(*product);
  return oru::sOk;
}

oru::result_t SimulatedBaseProduct::SetAuthorizationData(const void* authorization_data) {
  SimulatedBaseProduct* product = Current();
  if (product == nullptr) return kNoBaseProduct;
  const auto* text = static_cast<const char16_t*>(authorization_data);
  std::u16string given = text != nullptr ? std::u16string(text) : std::u16string();
  std::lock_guard hold(product->m_mutex);
  product->m_authorized = !given.empty() && given == product->m_expected_authorization;
  product->m_authorizations.push_back(std::move(given));
  return oru::sOk;
}

oru::result_t SimulatedBaseProduct::GetObjectFactory(oru::IServiceLocator*, oru::clsid_t clsid,
                                                     oru::IObjectFactory** out) {
  SimulatedBaseProduct* product = Current();
  if (product == nullptr) return kNoBaseProduct;
  if (out == nullptr) return oru::eInvalidArgument;
  {
    std::lock_guard hold(product->m_mutex);
    product->m_factories_asked.push_back(clsid);
  }
  *out = new Factory();
  return oru::sOk;
}

void SimulatedBaseProduct::SetAlive(bool alive) {
  m_alive = alive;
  // A base product that is gone holds nothing of its clients.
  if (!alive) LetGo(false);
}

void SimulatedBaseProduct::SetAnswersServiceLocator(bool answers) { m_answers_locator = answers; }

void SimulatedBaseProduct::SetFailure(DruCall call, oru::result_t rc) {
  m_failures[static_cast<size_t>(call)] = rc;
}

oru::result_t SimulatedBaseProduct::Failure(DruCall call) const {
  if (!m_alive.load()) return kGone;
  return m_failures[static_cast<size_t>(call)].load();
}

oru::result_t SimulatedBaseProduct::Record(std::vector<uint32_t>& calls, uint32_t argument, DruCall call) {
  {
    std::lock_guard hold(m_mutex);
    calls.push_back(argument);
  }
  return Failure(call);
}

oru::result_t SimulatedBaseProduct::FacadeFor(oru::iid_t, bool own, void** out) {
  if (!m_alive.load()) {
    *out = nullptr;
    return kGone;
  }
  ++(own ? m_from_own : m_from_remote);
  return Hand(m_facade.get(), out);
}

void SimulatedBaseProduct::ConnectionGone() {
  // The last client connection went: the remote layer drops what it held.
  if (--m_live_connections == 0) LetGo(false);
}

bool SimulatedBaseProduct::Signal() {
  const win32::HANDLE event =
      win32::OpenEventW(win32::SYNCHRONIZE | win32::EVENT_MODIFY_STATE, win32::kFalse, m_sync_event_name.c_str());
  if (event == nullptr) return false;
  const bool set = win32::SetEvent(event) != win32::kFalse;
  win32::CloseHandle(event);
  return set;
}

bool SimulatedBaseProduct::LetGo(bool tell) {
  oru::objptr_t<vpn::IVantFacade> facade;
  {
    std::lock_guard hold(m_mutex);
    facade = std::move(m_registered);
  }
  if (!facade) return false;
  if (tell) facade->OnDisconnect();
  return true;
}

template <class T>
T SimulatedBaseProduct::Locked(const T& value) const {
  std::lock_guard hold(m_mutex);
  return value;
}

oru::objptr_t<vpn::IVantFacade> SimulatedBaseProduct::Facade() {
  std::lock_guard hold(m_mutex);
  return m_registered;
}

std::vector<uint32_t> SimulatedBaseProduct::RegisteredVersions() const { return Locked(m_versions); }

std::vector<uint32_t> SimulatedBaseProduct::Notified() const { return Locked(m_notified); }

std::vector<uint32_t> SimulatedBaseProduct::Navigated() const { return Locked(m_navigated); }

std::u16string SimulatedBaseProduct::LoaderFolder() const { return Locked(m_folder); }

std::array<uint8_t, 16> SimulatedBaseProduct::LoaderClassId() const { return Locked(m_class_id); }

std::vector<std::u16string> SimulatedBaseProduct::Authorizations() const { return Locked(m_authorizations); }

std::vector<oru::clsid_t> SimulatedBaseProduct::FactoriesAsked() const { return Locked(m_factories_asked); }

uint32_t SimulatedBaseProduct::SessionReferences() const { return m_session->Refs() - 1; }

}  // namespace oru_host
