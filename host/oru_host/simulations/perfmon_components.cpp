/*
 * Supplies the host objects that the performance components look up in the service locator: a
 * tracing session ledger, a value store in one registry key, a monitoring object whose references
 * can be counted, and two event sources. RegisterPerfmonComponents makes those the options choose
 * and returns them for direct control. Refusal codes planted in the ledger and the store are
 * returned by later calls until a non-failing code replaces them. The event sources copy their
 * sink lists under the mutex and notify without it, so a sink may subscribe or unsubscribe from
 * inside its callback.
 */
#include "oru_host/simulations/perfmon_components.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/result.h"
#include "win32/registry/registry.h"

namespace oru_host {
namespace {

constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);
constexpr oru::result_t kNoRoom = oru::MakeResult(0x80000041);
constexpr oru::result_t kKeyMissing = oru::MakeResult(0x80010103);

// Missing values get the same code as the other failed lookups here. Any other error keeps its low
// 16 bits under 0x80070000, so error 5 becomes 0x80070005.
oru::result_t FromWin32(win32::DWORD error) {
  if (error == 0) return oru::sOk;
  if (error == win32::SqliteRegistry::kErrorFileNotFound) return kNotFound;
  return oru::MakeResult(0x80070000u | (error & 0xFFFF));
}

// Value names are 8-bit texts; the registry keeps them as 16-bit text.
std::u16string Widen(const char* name) {
  std::u16string wide;
  // The cast stops sign extension where char is signed: byte 0xE9 becomes 0x00E9 and not 0xFFE9,
  // so equal names always reach the same value.
  for (const char* c = name; *c != '\0'; ++c) wide.push_back(static_cast<unsigned char>(*c));
  return wide;
}

}  // namespace

oru::objptr_t<PerformanceTracingHost> PerformanceTracingHost::Create() {
  return oru::objptr_t<PerformanceTracingHost>(new PerformanceTracingHost());
}

// The caller must hold m_mutex and be done with the pointer before letting go, as it points into
// m_sessions.
PerformanceTracingHost::Session* PerformanceTracingHost::Find(uint32_t id) {
  auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [id](const Session& s) { return s.id == id; });
  return found == m_sessions.end() ? nullptr : &*found;
}

oru::result_t PerformanceTracingHost::StartSession(uint32_t type, uint32_t flags, uint32_t file_size, uint32_t* id) {
  if (id == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  // Tested before m_next moves on, so a refused start uses up no id and leaves no session behind.
  if (oru::Failed(m_start_result)) return m_start_result;
  Session session;
  session.id = m_next++;
  session.type = type;
  session.flags = flags;
  session.file_size = file_size;
  m_sessions.push_back(session);
  *id = session.id;
  return oru::sOk;
}

oru::result_t PerformanceTracingHost::StopSession(uint32_t id) {
  std::lock_guard lock(m_mutex);
  if (oru::Failed(m_stop_result)) return m_stop_result;
  Session* session = Find(id);
  // A session goes from started to stopped to closed, each step once. Stopping it twice, or naming
  // an unknown id, gives kNotFound.
  if (session == nullptr || session->stopped) return kNotFound;
  session->stopped = true;
  return oru::sOk;
}

oru::result_t PerformanceTracingHost::CloseSession(uint32_t id) {
  std::lock_guard lock(m_mutex);
  Session* session = Find(id);
  // Closing needs a stop first. The record is only marked, not erased, so Sessions still lists it
  // afterwards; the planted stop refusal does not apply here.
  if (session == nullptr || !session->stopped || session->closed) return kNotFound;
  session->closed = true;
  return oru::sOk;
}

std::vector<PerformanceTracingHost::Session> PerformanceTracingHost::Sessions() const {
  std::lock_guard lock(m_mutex);
  return m_sessions;
}

void PerformanceTracingHost::RefuseStart(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_start_result = result;
}

void PerformanceTracingHost::RefuseStop(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_stop_result = result;
}

oru::objptr_t<HostPersistentStorage> HostPersistentStorage::Create(std::shared_ptr<win32::SqliteRegistry> registry,
                                                                   const std::u16string& key_path) {
  // Null comes back both for a missing registry and for a key that cannot be created; the caller
  // cannot tell which.
  if (!registry) return {};
  win32::SqliteRegistry::KeyId key = 0;
  const win32::SqliteRegistry::KeyId root = win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine);
  if (registry->CreateKey(root, key_path, &key) != 0) return {};
  return oru::objptr_t<HostPersistentStorage>(new HostPersistentStorage(std::move(registry), key));
}

// Returns a copy of the code, so that m_mutex is not held during the registry work that follows in
// Read, Write and Remove.
oru::result_t HostPersistentStorage::Refusal() const {
  std::lock_guard lock(m_mutex);
  return m_result;
}

oru::result_t HostPersistentStorage::Read(const char* name, uint8_t* data, uint32_t* size) {
  if (name == nullptr || size == nullptr) return oru::eInvalidArgument;
  if (const oru::result_t refused = Refusal(); oru::Failed(refused)) return refused;
  try {
    win32::SqliteRegistry::Value value;
    const win32::DWORD read = m_registry->GetValue(m_key, Widen(name), &value);
    if (read != 0) return FromWin32(read);
    // The caller's room is saved before size is overwritten with the full length, which is
    // reported even on failure. With room for 4 bytes and a value of 10, size becomes 10, nothing
    // is copied and kNoRoom is returned; a second call with 10 bytes succeeds. Null data with a
    // size of 0 therefore asks for the length.
    const uint32_t room = *size;
    *size = static_cast<uint32_t>(value.data.size());
    if (value.data.size() > room || (data == nullptr && !value.data.empty())) return kNoRoom;
    // An empty value may come with null data, which memcpy must not be given even for zero bytes.
    if (!value.data.empty()) std::memcpy(data, value.data.data(), value.data.size());
    return oru::sOk;
  } catch (...) {
    return oru::eUnexpected;
  }
}

oru::result_t HostPersistentStorage::Write(const char* name, const uint8_t* data, uint32_t size) {
  // Null data is accepted with a size of 0, which stores an empty value.
  if (name == nullptr || (data == nullptr && size != 0)) return oru::eInvalidArgument;
  if (const oru::result_t refused = Refusal(); oru::Failed(refused)) return refused;
  try {
    return FromWin32(m_registry->SetValue(m_key, Widen(name), win32::REG_BINARY, data, size));
  } catch (...) {
    return oru::eUnexpected;
  }
}

oru::result_t HostPersistentStorage::Remove(const char* name) {
  if (name == nullptr) return oru::eInvalidArgument;
  if (const oru::result_t refused = Refusal(); oru::Failed(refused)) return refused;
  try {
    return FromWin32(m_registry->DeleteValue(m_key, Widen(name)));
  } catch (...) {
    return oru::eUnexpected;
  }
}

// Write and Remove hand their changes to the registry at once, so nothing is pending here and only
// a planted refusal can make this fail.
oru::result_t HostPersistentStorage::Commit() { return Refusal(); }

void HostPersistentStorage::Refuse(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_result = result;
}

oru::objptr_t<MonitoringHost> MonitoringHost::Create() { return oru::objptr_t<MonitoringHost>(new MonitoringHost()); }

// Counts the references taken since MarkUnheld: a baseline of 2 and a count of 5 give 3. The
// result holds only while the references in the baseline are still there.
uint32_t MonitoringHost::Holders() const noexcept { return RefCount() - m_unheld.load(); }

void MonitoringHost::MarkUnheld() noexcept { m_unheld.store(RefCount()); }

oru::objptr_t<DnxAccessStateHost> DnxAccessStateHost::Create() {
  return oru::objptr_t<DnxAccessStateHost>(new DnxAccessStateHost());
}

oru::result_t DnxAccessStateHost::Subscribe(product::dnx::IDnxAccessStateEvents* sink) {
  if (sink == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  // Sinks are told apart by pointer. A second subscription of the same one is turned away, so each
  // is notified once and one Unsubscribe is enough.
  for (const auto& held : m_sinks) {
    if (held.get() == sink) return oru::eAlreadyDone;
  }
  m_sinks.push_back(oru::objptr_t<product::dnx::IDnxAccessStateEvents>::share(sink));
  return oru::sOk;
}

oru::result_t DnxAccessStateHost::Unsubscribe(product::dnx::IDnxAccessStateEvents* sink) {
  // Outlives the lock below, so if this was the last reference the sink is destroyed with m_mutex
  // free; its destructor could otherwise deadlock by calling back in.
  oru::objptr_t<product::dnx::IDnxAccessStateEvents> gone;
  {
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_sinks.begin(), m_sinks.end(), [sink](const auto& held) { return held.get() == sink; });
    if (found == m_sinks.end()) return kNotFound;
    gone = std::move(*found);
    m_sinks.erase(found);
  }
  return oru::sOk;
}

void DnxAccessStateHost::SetState(product::dnx::DnxAccessState state) {
  std::vector<oru::objptr_t<product::dnx::IDnxAccessStateEvents>> sinks;
  {
    std::lock_guard lock(m_mutex);
    // Copies the references too, so a sink removed during the round stays alive and may still get
    // this change.
    sinks = m_sinks;
  }
  // Every sink gets the address of the same local, valid only during the call. The state is not
  // stored, so a later subscriber is not told of it.
  for (const auto& sink : sinks) sink->OnStateChanged(&state);
}

size_t DnxAccessStateHost::SinkCount() const {
  std::lock_guard lock(m_mutex);
  return m_sinks.size();
}

oru::objptr_t<TraceSettingsHost> TraceSettingsHost::Create(oru::objptr_t<HostTracer> tracer) {
  return oru::objptr_t<TraceSettingsHost>(new TraceSettingsHost(std::move(tracer)));
}

oru::result_t TraceSettingsHost::Subscribe(product_platform::ITraceSettingsEvents* sink) {
  if (sink == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  for (const auto& held : m_sinks) {
    if (held.get() == sink) return oru::eAlreadyDone;
  }
  m_sinks.push_back(oru::objptr_t<product_platform::ITraceSettingsEvents>::share(sink));
  return oru::sOk;
}

oru::result_t TraceSettingsHost::Unsubscribe(product_platform::ITraceSettingsEvents* sink) {
  // Declared outside the locked block for the same reason as in DnxAccessStateHost.
  oru::objptr_t<product_platform::ITraceSettingsEvents> gone;
  {
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_sinks.begin(), m_sinks.end(), [sink](const auto& held) { return held.get() == sink; });
    if (found == m_sinks.end()) return kNotFound;
    gone = std::move(*found);
    m_sinks.erase(found);
  }
  return oru::sOk;
}

void TraceSettingsHost::SetTraceLevel(uint32_t level) {
  // Set before the sinks are told: OnChanged carries no level, so a sink that asks the tracer must
  // find the new one. Without a tracer only the notices go out.
  if (m_tracer) m_tracer->SetTraceLevel(level);
  std::vector<oru::objptr_t<product_platform::ITraceSettingsEvents>> sinks;
  {
    std::lock_guard lock(m_mutex);
    sinks = m_sinks;
  }
  for (const auto& sink : sinks) sink->OnChanged();
}

size_t TraceSettingsHost::SinkCount() const {
  std::lock_guard lock(m_mutex);
  return m_sinks.size();
}

oru::result_t RegisterPerfmonComponents(ServiceLocator& locator, std::shared_ptr<win32::SqliteRegistry> registry,
                                        const PerfmonComponentsOptions& options, PerfmonComponents* out) {
  // Collects the objects until every chosen one is registered. A failure returns at once and
  // leaves out untouched, but components registered earlier stay with the locator.
  PerfmonComponents made;
  if (options.tracing) {
    made.tracing = PerformanceTracingHost::Create();
    const oru::result_t rc = locator.Register(product::performance::IRazirivurarARI::iid,
                                              static_cast<product::performance::IRazirivurarARI*>(made.tracing.get()));
    if (oru::Failed(rc)) return rc;
  }
  if (options.persistent_storage) {
    // The registry is needed only for this option. A null one ends in kKeyMissing, just like a key
    // that cannot be created.
    made.persistent_storage = HostPersistentStorage::Create(std::move(registry), options.storage_key);
    if (!made.persistent_storage) return kKeyMissing;
    const oru::result_t rc =
        locator.Register(product::performance::IHostPersistentStorage::iid,
                         static_cast<product::performance::IHostPersistentStorage*>(made.persistent_storage.get()));
    if (oru::Failed(rc)) return rc;
  }
  if (options.monitoring) {
    made.monitoring = MonitoringHost::Create();
    const oru::result_t rc = locator.Register(IPerformanceMonitoring::iid,
                                              static_cast<IPerformanceMonitoring*>(made.monitoring.get()));
    if (oru::Failed(rc)) return rc;
    // Has to follow Register, so that the references held by then, including the one in made, fall
    // into the baseline and Holders starts at 0.
    made.monitoring->MarkUnheld();
  }
  if (options.dnx_access_state) {
    made.dnx_access_state = DnxAccessStateHost::Create();
    const oru::result_t rc =
        locator.Register(product::dnx::IDnxAccessStateSubscription::iid,
                         static_cast<product::dnx::IDnxAccessStateSubscription*>(made.dnx_access_state.get()));
    if (oru::Failed(rc)) return rc;
  }
  if (options.trace_settings) {
    made.trace_settings = TraceSettingsHost::Create(options.tracer);
    const oru::result_t rc =
        locator.Register(product_platform::ITraceSettingsSubscription::iid,
                         static_cast<product_platform::ITraceSettingsSubscription*>(made.trace_settings.get()));
    if (oru::Failed(rc)) return rc;
  }
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
