// The module's own threads. A Thread starts a thread procedure object on a
// new thread; the thread calls Run, then Destroy, and ends with Run's value as
// its exit code. Join by waiting on handle() (Event::Wait), then Close it.
//
//   m_stop.Create(false);
//   m_thread.Start(new MemberThreadProcedure<Watcher, &Watcher::Loop>(this));
//   ...
//   SetEvent(m_stop.get()); Event::Wait(m_thread.handle()); m_thread.Close();
//
// Ownership: the procedure object owns itself once given to Start; the owner
// never frees it (a failed start destroys it at once).
// Threading: the wrapper is not synchronised; its owner guards it.
#pragma once

#include <cstdint>

#include "runtime/handle.h"
#include "runtime/iobject.h"

namespace oru::win32 {

// What a thread runs. Slots: 0 Run, 1 Destroy. Run should end in the
// runtime's boundary catch-all; what escapes it anyway is classified untraced
// and its result code becomes the exit code.
class ThreadProcedure {
 public:
  // On the new thread; the thread's exit code.
  virtual uint32_t Run() = 0;
  // On the new thread after Run (or on the starting thread when the start
  // failed): frees the object.
  virtual void Destroy() = 0;

 protected:
  ~ThreadProcedure() = default;
};

// A procedure object running Method of its owner.
template <class Owner, uint32_t (Owner::*Method)()>
class MemberThreadProcedure final : public ThreadProcedure {
 public:
  explicit MemberThreadProcedure(Owner* owner) noexcept : m_owner(owner) {}
  uint32_t Run() override { return (m_owner->*Method)(); }
  void Destroy() override { delete this; }

 private:
  ~MemberThreadProcedure() = default;
  Owner* m_owner;
};

class Thread {
 public:
  // Starts `procedure` on a new thread. The handle held before is closed
  // (that thread runs on). On failure the procedure is destroyed before the
  // call returns, the handle is null and the answer is the converted last
  // error; a null procedure answers 0x80000046.
  result_t Start(ThreadProcedure* procedure) noexcept;

  uint32_t id() const noexcept { return m_id; }
  ::win32::HANDLE handle() const noexcept { return m_handle.get(); }
  // Closes the thread's handle; the thread is not stopped.
  result_t Close() noexcept { return m_handle.Close(); }

 private:
  uint32_t m_id = 0;
  Handle m_handle;
};

}  // namespace oru::win32
