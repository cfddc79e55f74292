#include "edition/registry_watcher.h"

#include <string>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/threads.h"
#include "win32/system/hex_text.h"

namespace edition {
namespace {

constexpr bool kWatchSubtree = false;
constexpr ::win32::DWORD kNotifyFilter = ::win32::REG_NOTIFY_CHANGE_NAME;

oru::string16_t Widen(const std::string& text) {
  oru::string16_t wide;
  for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string Hex(uint32_t value) { return ::win32::text::HexNumberText(value, ::win32::text::HexCase::kLower); }

void CreateEvent(oru::win32::Event& event, uint32_t line) {
  const oru::result_t rc = event.Create(true);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kRegistryWatcherSource, line, rc);
}

[[noreturn]] void FailedToStart(uint32_t line, oru::result_t rc) {
  throw oru::CheckResultFailedException(kRegistryWatcherSource, line, oru::Failed(rc) ? rc : oru::eUnexpected,
                                        Widen("Failed to start worker thread"));
}

}  // namespace

RegistryWatcher::RegistryWatcher(oru::ITracer* tracer) : m_tracer(tracer) {
  CreateEvent(m_goAndStop, 35);
  CreateEvent(m_started, 36);
  CreateEvent(m_changed, 37);
}

RegistryWatcher::~RegistryWatcher() {
  try {
    Stop();
    // The worker must be gone before its watcher is, whichever thread this is.
    if (m_running) Join();
  } catch (...) {
    oru::ManageException(m_tracer, "winreg: ");
  }
}

void RegistryWatcher::Start(::win32::HKEY root, const char16_t* path, ::win32::REGSAM access, Callback callback) {
  // A worker that ended by itself is joined before a new one starts; its own
  // callback cannot join it and finds the watcher still running.
  if (m_running && m_ended.load() && !OnWorker()) Join();
  oru::Check(!m_running, kRegistryWatcherSource, 62);
  ::win32::HKEY key = nullptr;
  const ::win32::LSTATUS opened = ::win32::RegOpenKeyExW(root, path, 0, access, &key);
  if (opened != 0) {
    throw oru::CheckResultFailedException(kRegistryWatcherSource, 66,
                                          oru::windows::ResultFromWin32Error(static_cast<uint32_t>(opened)),
                                          Widen("Failed to open key, error 0x" + Hex(static_cast<uint32_t>(opened))));
  }
  ::win32::ResetEvent(m_goAndStop.get());
  m_registration = 0;
  m_ended = false;
  m_stopRequested = false;
  m_key = key;
  m_callback = std::move(callback);
  const oru::result_t started = m_thread.Start(new oru::win32::MemberThreadProcedure<RegistryWatcher, &RegistryWatcher::Work>(this));
  if (oru::Failed(started)) {
    ::win32::RegCloseKey(m_key);
    m_key = nullptr;
    FailedToStart(76, started);
  }
  m_running = true;
  const oru::result_t waited = m_started.Wait();
  if (oru::Failed(waited)) {
    // The worker waits for its go signal; let it go and end it.
    Stop();
    FailedToStart(81, waited);
  }
  ::win32::SetEvent(m_goAndStop.get());
  const ::win32::LSTATUS registration = m_registration.load();
  if (registration != 0) {
    Join();
    throw oru::RuntimeError(kRegistryWatcherSource, 88,
                            Widen("Failed to start worker thread, error 0x" + Hex(static_cast<uint32_t>(registration))));
  }
}

void RegistryWatcher::Stop() {
  if (!m_running) return;
  m_stopRequested = true;
  ::win32::SetEvent(m_goAndStop.get());
  // Asked from the worker's own callback (a sink letting go while it is told
  // of a change): the worker ends once the callback returns, and the next
  // start or stop joins it.
  if (OnWorker()) {
    m_ended = true;
    return;
  }
  Join();
}

bool RegistryWatcher::OnWorker() const noexcept { return m_thread.id() == ::win32::GetCurrentThreadId(); }

void RegistryWatcher::Join() {
  const oru::result_t waited = oru::win32::Event::Wait(m_thread.handle());
  m_running = false;
  const oru::result_t closed = m_thread.Close();
  m_callback = nullptr;
  if (oru::Failed(waited)) throw oru::CheckResultFailedException(kRegistryWatcherSource, 103, waited);
  if (oru::Failed(closed)) throw oru::CheckResultFailedException(kRegistryWatcherSource, 104, closed);
}

uint32_t RegistryWatcher::Work() {
  const ::win32::HKEY key = m_key;
  const ::win32::LSTATUS registered =
      ::win32::RegNotifyChangeKeyValue(key, kWatchSubtree, kNotifyFilter, m_changed.get(), ::win32::kTrue);
  m_registration = registered;
  if (registered != 0) {
    m_ended = true;
    ::win32::RegCloseKey(key);
    ::win32::SetEvent(m_started.get());
    return 1;
  }
  ::win32::SetEvent(m_started.get());
  oru::win32::Event::Wait(m_goAndStop.get());
  if (m_stopRequested.load()) {
    ::win32::RegCloseKey(key);
    return 0;
  }
  const ::win32::HANDLE handles[] = {m_goAndStop.get(), m_changed.get()};
  for (;;) {
    const ::win32::DWORD waited = ::win32::WaitForMultipleObjects(2, handles, ::win32::kFalse, ::win32::INFINITE);
    if (waited == ::win32::WAIT_OBJECT_0) break;
    if (waited == ::win32::WAIT_FAILED) {
      // Waiting again would only spin.
      ORU_TRACE(m_tracer, 300, << "winreg: waiting for registry changes failed, stop watching");
      m_ended = true;
      break;
    }
    // Armed again before the callback looks, so that a change made while it
    // looks is told by the next round rather than lost; without the
    // notification no later change would be seen, so the watch ends.
    const ::win32::LSTATUS again =
        ::win32::RegNotifyChangeKeyValue(key, kWatchSubtree, kNotifyFilter, m_changed.get(), ::win32::kTrue);
    if (waited == ::win32::WAIT_OBJECT_0 + 1) {
      try {
        m_callback();
      } catch (...) {
        oru::ManageException(m_tracer, "winreg: ");
      }
    }
    if (again != 0) {
      ORU_TRACE(m_tracer, 300,
                << "winreg: failed to register for registry changes, error 0x" << std::hex
                << static_cast<uint32_t>(again) << ", stop watching");
      m_ended = true;
      break;
    }
  }
  ::win32::RegCloseKey(key);
  return 0;
}

}  // namespace edition
