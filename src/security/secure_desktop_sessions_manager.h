// The secure-desktop sessions manager (class id 0xCB314CFD): one record per
// Windows session with pending confirmations. The first request of a session
// has the host program started there; requests of the session get the host's
// session object one at a time, in arrival order; the host's registration
// and pings keep the record alive under a 120 s time-out; the last request's
// end closes the host. A host that ends before it registers ends the
// request that started it, without a host. The same object is the controller's manager
// (0xD77CC4F0) and the host programs' registry (0x8E9FEBA8).
//
// Only the process started for a record may register, ping or unregister
// for it: the registry compares the calling client's pid (the transport's
// call context) with the pid of that start.
//
// Threading: one lock guards the record list and every record; no wait,
// process start, time-out cancellation or call into a host session happens
// under it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"
#include "security/public/secure_desktop.h"
#include "security/secure_desktop_helpers.h"
#include "security/secure_desktop_host_process.h"
#include "win32/system/types.h"

namespace halcor_common::secure_desktop {

class SecureDesktopSessionsManager final
    : public oru::LocatorObjectImpl<ISecureDesktopSessionManager, ISecureDesktopSessionRegistry> {
 public:
  // oru::GetInterfaceException without the timer or the product extension.
  explicit SecureDesktopSessionsManager(oru::IServiceLocator* locator);
  ~SecureDesktopSessionsManager() override;

  oru::result_t Create(ISecureDesktopSession** session) override;
  oru::result_t RemoveSession(uint64_t session_id) override;
  oru::result_t RemoveSessions() override;

  oru::result_t RegisterSession(ISecureDesktopSession* session) override;
  oru::result_t Ping() override;
  oru::result_t UnregisterSession() override;

  class ConfirmationSession;
  class ScopedSecureDesktopSession;
  struct Waiter;

 private:
  friend class ConfirmationSession;
  friend class ScopedSecureDesktopSession;

  // What leaves the lock to be done after it.
  struct AfterLock {
    oru::objptr_t<ISecureDesktopSession> cancelled;
    win32::HANDLE process = nullptr;
    oru::objptr_t<ConfirmationSession> cancel_timeout;
  };

  ConfirmationSession* FindSessionLocked(uint32_t session_id);
  oru::objptr_t<ConfirmationSession> AddSessionRequest(uint32_t session_id, Waiter* waiter);
  oru::objptr_t<ISecureDesktopSession> AcquireHostSession(const win32::ScopedRevertToSelf& scope,
                                                         ConfirmationSession* record, Waiter* waiter);
  void RemoveSessionRequest(ConfirmationSession* record, Waiter* waiter);
  void OnSessionTimeout(ConfirmationSession* record);
  // 0x80000045 unless the caller is the process started for the record.
  oru::result_t CheckCaller(const ConfirmationSession* record) const;
  void CancelAndDropHostLocked(ConfirmationSession* record, AfterLock& after);
  void SignalHeadLocked(ConfirmationSession* record);
  void UnlinkLocked(ConfirmationSession* record);
  void Finish(AfterLock& after);

  std::mutex m_lock;
  std::list<ConfirmationSession*> m_records;  // not held: each request holds its record
  HostProgram m_host;
  oru::objptr_t<ITimer> m_timer;
  std::shared_ptr<ISecureDesktopHelpers> m_helpers;
};

}  // namespace halcor_common::secure_desktop
