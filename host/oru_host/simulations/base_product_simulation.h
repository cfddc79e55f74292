// The installed base product as this product reaches it through the base
// product's remote-access libraries, for tests: the libraries' exports
// (which test libraries of those names forward here), the remote loader with
// its service locator and connections, the published "TaskManager" with a
// liveness the test sets, the base product's service locator (asked as
// 0x84B5BC07 with 0x0C514E55, answered or not), its facade 0x7A96CCF1
// (RegisterFacade, GetUiControl with the control's Navigate, Notify) and
// the factories of its meta-information module. It holds the facade this
// product registers until it lets go, a new registration or a dead task
// manager, calls it when told, signals the facade sync event and fails any
// facade call with the code a test gives (0x8002xxxx: the remote layer).
//
// One simulation at a time is the process's base product. Host objects: not
// part of the module object count. Thread-safe; no lock is held while the
// registered facade is called or released.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform_utils/public/remote_interfaces.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "vpn/public/base_product_facade.h"

namespace oru_host {

class SimulatedBaseProduct {
 public:
  // The facade calls a test can make fail.
  enum class DruCall : uint32_t { kRegisterFacade, kGetUiControl, kNavigate, kNotify, kCount };

  // Calls to a base product that is gone fail in the remote layer.
  static constexpr oru::result_t kGone = static_cast<oru::result_t>(0x80020001);
  // The remote endpoint refuses other authorization data.
  static constexpr oru::result_t kRefused = static_cast<oru::result_t>(0x80000045);
  // The exports while no simulation runs.
  static constexpr oru::result_t kNoBaseProduct = static_cast<oru::result_t>(0x80000040);

  // `authorization`: the GUID text the endpoint accepts; `sync_event_name`:
  // the facade sync event's name.
  SimulatedBaseProduct(std::u16string authorization, std::u16string sync_event_name);
  ~SimulatedBaseProduct();
  SimulatedBaseProduct(const SimulatedBaseProduct&) = delete;
  SimulatedBaseProduct& operator=(const SimulatedBaseProduct&) = delete;

  // --- the exports of the remote libraries and of the meta module ---
  static oru::result_t GetRemoteOruLoader(const void* folder, const uint8_t* product_guid,
                                          platform_utils::IRemoteOruLoader** out);
  static oru::result_t SetAuthorizationData(const void* authorization_data);
  static oru::result_t GetObjectFactory(oru::IServiceLocator* locator, oru::clsid_t clsid,
                                        oru::IObjectFactory** out);

  // --- what the test sets ---
  // Whether "TaskManager" answers; a dead one lets go of the facade unasked.
  void SetAlive(bool alive);
  // Whether the remote object answers 0x84B5BC07 with 0x0C514E55 (else it
  // serves as the locator itself).
  void SetAnswersServiceLocator(bool answers);
  // 0: the call succeeds.
  void SetFailure(DruCall call, oru::result_t rc);
  // Sets the facade sync event; false when nobody holds it.
  bool Signal();
  // Lets go of the registered facade, telling it first (OnDisconnect) when
  // `tell`; false when none was held.
  bool LetGo(bool tell = true);

  // --- what the test reads ---
  // The registered facade with a reference, null when none is held.
  oru::objptr_t<vpn::IVantFacade> Facade();
  std::vector<uint32_t> RegisteredVersions() const;
  std::vector<uint32_t> Notified() const;
  std::vector<uint32_t> Navigated() const;
  std::u16string LoaderFolder() const;
  std::array<uint8_t, 16> LoaderClassId() const;
  std::vector<std::u16string> Authorizations() const;
  // The class ids the meta module's factories were asked for.
  std::vector<oru::clsid_t> FactoriesAsked() const;
  // Which locator served the facade: the base product's own or the remote
  // object.
  uint32_t FacadesFromOwnLocator() const { return m_from_own.load(); }
  uint32_t FacadesFromRemoteObject() const { return m_from_remote.load(); }
  // Loaders and task-manager connections the client still holds, and
  // references on the session objects it was given beyond the simulation's.
  uint32_t LiveLoaders() const { return m_live_loaders.load(); }
  uint32_t LiveConnections() const { return m_live_connections.load(); }
  uint32_t SessionReferences() const;

 private:
  class Loader;
  class Connection;
  class RemoteObject;
  class OwnLocator;
  class DruFacade;
  class UiControl;
  class Session;
  class Tracer;
  class Factory;

  static SimulatedBaseProduct* Current();
  oru::result_t Failure(DruCall call) const;
  // Writes the call down, then answers as Failure.
  oru::result_t Record(std::vector<uint32_t>& calls, uint32_t argument, DruCall call);
  // A copy taken under the lock.
  template <class T>
  T Locked(const T& value) const;
  oru::result_t FacadeFor(oru::iid_t iid, bool own, void** out);
  void ConnectionGone();

  const std::u16string m_expected_authorization;
  const std::u16string m_sync_event_name;
  std::atomic<bool> m_alive{true};
  std::atomic<bool> m_answers_locator{true};
  std::array<std::atomic<oru::result_t>, static_cast<size_t>(DruCall::kCount)> m_failures{};
  std::atomic<uint32_t> m_from_own{0};
  std::atomic<uint32_t> m_from_remote{0};
  std::atomic<uint32_t> m_live_loaders{0};
  std::atomic<uint32_t> m_live_connections{0};

  mutable std::mutex m_mutex;
  oru::objptr_t<vpn::IVantFacade> m_registered;  // under m_mutex
  std::vector<uint32_t> m_versions;
  std::vector<uint32_t> m_notified;
  std::vector<uint32_t> m_navigated;
  std::u16string m_folder;
  std::array<uint8_t, 16> m_class_id{};
  std::vector<std::u16string> m_authorizations;
  bool m_authorized = false;
  std::vector<oru::clsid_t> m_factories_asked;
  uint32_t m_next_cookie = 0;

  // Objects of the simulation's own life; the client's references on them
  // come and go.
  oru::objptr_t<RemoteObject> m_remote_object;
  oru::objptr_t<OwnLocator> m_own_locator;
  oru::objptr_t<DruFacade> m_facade;
  oru::objptr_t<UiControl> m_ui;
  oru::objptr_t<Session> m_session;
  oru::objptr_t<Tracer> m_tracer;
};

}  // namespace oru_host
