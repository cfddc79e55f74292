/*
 * A single worker thread finds out whether the machine has a network and whether it can reach the
 * Internet, and reports each change through m_report. AddSubscriber and RemoveSubscriber count
 * listeners under m_lock and steer the thread through the bits of DetectorSignals and the flag
 * m_detect_internet. In each round the thread takes the environment's account, reads the
 * connectivity kept by VistaNetDetector, probes a proxy or the listed servers with a bare TCP
 * connect if Internet listeners exist, and compares the results with those last reported. It then
 * sleeps until a change, a check request or a stop. Finish has to end the thread before the timer,
 * the callback and the environment are let go.
 */
#include "network/net_detector.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/boundary.h"
#include "runtime/event.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/network/network_list.h"
#include "win32/network/winsock.h"
#include "win32/processes/library_loader.h"
#include "win32/processes/modules.h"
#include "win32/registry/registry.h"
#include "win32/security/token.h"
#include "win32/system/wmi.h"

namespace network {

using oru::detail::HexValue32;

namespace {

// Bits of m_connection_state: a LAN alone gives 2, a LAN with Internet gives 3. They are not the
// values of m_net_state and m_inet_state, where 1 means on, 2 means off and 0 means not
// determined.
constexpr uint32_t kInternetFlag = 1;
constexpr uint32_t kNetworkFlag = 2;
// Without a connectivity source nothing sets kChanged, so the detection loop goes round again
// after at most this long.
constexpr uint32_t kNoSourceWaitMs = 100;

// Status texts of the remote-access library (RASCONNA and RASCONNSTATUSA).
constexpr uint32_t kRasConnSize = 720;
constexpr uint32_t kRasStatusSize = 332;
constexpr uint32_t kRasConnected = 0x2000;
// This code and the next are the two failures that make the enumeration try again with a larger
// buffer; any other one ends it.
constexpr uint32_t kRasBufferTooSmall = 603;
constexpr uint32_t kRasNotEnoughMemory = 8;

using RasEnumConnectionsProc = uint32_t (*)(void* connections, uint32_t* size, uint32_t* count);
using RasGetConnectStatusProc = uint32_t (*)(void* connection, void* status);

std::string Narrow(const oru::string8_t& s) { return std::string(s.data(), s.size()); }

}  // namespace

bool ParseServerUrl(const std::string& url, ServerAddress* out) {
  const size_t separator = url.find("://");
  if (separator == std::string::npos) return false;
  const std::string scheme = url.substr(0, separator);
  std::string host = url.substr(separator + 3);
  const size_t slash = host.find('/');
  // The path goes first, so that an '@' or ':' inside it is not taken for a user part or a port.
  if (slash != std::string::npos) host.resize(slash);
  const bool ftp = scheme == "ftp";
  // The user part must be gone before the colon is looked for, since "name:word@host" has a colon
  // of its own.
  if (ftp) {
    const size_t at = host.find('@');
    if (at != std::string::npos) host.erase(0, at + 1);
  }
  uint32_t port = 80;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    port = 0;
    for (size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
      // Masking at each digit keeps the value within 16 bits, so a long run of digits wraps
      // instead of overflowing: 65616 becomes 80. A colon with no digit after it leaves port 0.
      port = (port * 10 + static_cast<uint32_t>(host[i] - '0')) & 0xFFFF;
    }
    host.resize(colon);
  } else if (ftp) {
    port = 21;
  }
  out->host = host;
  out->port = static_cast<uint16_t>(port);
  return true;
}

// --- signals ---

void DetectorSignals::Set(uint32_t bits) {
  // The bits change under the same mutex the waiter tests them with, so a bit set just before a
  // wait begins is not missed.
  std::lock_guard lock(m_channel->mutex);
  m_bits |= bits;
  m_channel->cv.notify_all();
}

void DetectorSignals::Reset(uint32_t bits) {
  std::lock_guard lock(m_channel->mutex);
  m_bits &= ~bits;
}

bool DetectorSignals::IsSet(uint32_t bit) const {
  std::lock_guard lock(m_channel->mutex);
  return (m_bits & bit) != 0;
}

// Waits until one of the requested bits is set and returns a single bit, or 0 on time-out. Bits
// other than kChanged stay set until Reset, so waiting on kEnabled returns at once for as long as
// detection is enabled.
uint32_t DetectorSignals::Wait(uint32_t bits, uint32_t timeout_ms) {
  std::unique_lock lock(m_channel->mutex);
  ::win32::GetClock().WaitUntil(m_channel, lock, timeout_ms, [&] { return (m_bits & bits) != 0; });
  // The order is the priority: a stop wins over everything else. If kCheckNow and kChanged are
  // both set, kCheckNow is returned and kChanged stays for the next wait, which costs one extra
  // round but loses no change.
  for (const uint32_t bit : {kTerminate, kEnabled, kCheckNow, kChanged}) {
    if ((bits & bit) == 0 || (m_bits & bit) == 0) continue;
    if (bit == kChanged) m_bits &= ~kChanged;
    return bit;
  }
  return 0;
}

// --- the Network List Manager's connectivity ---

class VistaNetDetector final : public ::win32::INetworkListManagerEvents {
 public:
  // Both pointers are borrowed; the tracer and the signals must outlive this object.
  VistaNetDetector(oru::ITracer* tracer, DetectorSignals* signals) : m_tracer(tracer), m_signals(signals) {
    ORU_TRACE(m_tracer, 700, << "VistaNetDetector::ctor");
  }
  ~VistaNetDetector() {
    ORU_TRACE(m_tracer, 700, << "VistaNetDetector::~dtor");
    // Releasing the manager does not end the event subscription, so Deinitialize has to come
    // before destruction.
    if (m_manager != nullptr) ::win32::ReleaseNetworkListManager(m_manager);
  }

  // A false result can leave the manager created and even the subscription in place, so the caller
  // runs Deinitialize after a failure too.
  bool Initialize() {
    ::win32::HRESULT rc = ::win32::CreateNetworkListManager(::win32::CLSCTX_ALL, &m_manager);
    if (rc < 0) {
      ORU_TRACE(m_tracer, 300, << "VistaNetDetector cannot create instance: " << HexValue32(rc));
      return false;
    }
    // Subscribing before the first read leaves no gap in which a change would raise no event.
    rc = ::win32::Advise(m_manager, this, &m_cookie);
    if (rc < 0) {
      ORU_TRACE(m_tracer, 300, << "VistaNetDetector, advise error: " << HexValue32(rc));
      return false;
    }
    m_advised = true;
    ::win32::DWORD connectivity = 0;
    rc = ::win32::GetConnectivity(m_manager, &connectivity);
    if (rc < 0) {
      ORU_TRACE(m_tracer, 300, << "VistaNetDetector, get connectivity error: " << HexValue32(rc));
      return false;
    }
    m_connectivity.store(connectivity);
    return true;
  }

  void Deinitialize() {
    ORU_TRACE(m_tracer, 700, << "VistaNetDetector::Deinitialize");
    ::win32::HRESULT rc = 0;
    // m_advised is set only once Advise has succeeded, so this works after a half-done Initialize
    // and does nothing when called again.
    if (m_advised) rc = ::win32::Unadvise(m_manager, m_cookie);
    m_advised = false;
    ORU_TRACE(m_tracer, 700, << "VistaNetDetector::Deinitialize complete, hr = " << HexValue32(rc));
  }

  ::win32::HRESULT ConnectivityChanged(::win32::DWORD connectivity) override {
    ORU_TRACE(m_tracer, 700, << "VistaNetDetector::ConnectivityChanged: " << connectivity);
    // The value is stored before the signal, because the thread woken by kChanged reads it
    // straight away.
    m_connectivity.store(connectivity);
    m_signals->Set(DetectorSignals::kChanged);
    return 0;
  }

  uint32_t connectivity() const noexcept { return m_connectivity.load(); }

 private:
  oru::ITracer* m_tracer;
  DetectorSignals* m_signals;
  ::win32::NetworkListManager* m_manager = nullptr;
  ::win32::DWORD m_cookie = 0;
  bool m_advised = false;
  // Atomic because the event may arrive on another thread than the one that reads it.
  std::atomic<uint32_t> m_connectivity{0};
};

// --- the Internet checking timer ---

class NetDetector::TimerCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  TimerCallback(oru::ITracer* tracer, DetectorSignals* signals) : m_tracer(tracer), m_signals(signals) {}
  // Runs on the timer's side and only sets a bit; the probe itself, which can block for long,
  // stays on the detection thread. That also keeps CancelAndWait from the detection thread free of
  // deadlock.
  oru::result_t Run() override {
    ORU_TRACE(m_tracer, 700, << "Internet checking timer worked");
    m_signals->Set(DetectorSignals::kCheckNow);
    return 0;
  }

 private:
  ~TimerCallback() override = default;
  oru::ITracer* m_tracer;
  DetectorSignals* m_signals;
};

// --- the detector ---

NetDetector::NetDetector(oru::ITracer* tracer, oru::IServiceLocator* locator, Report report)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_report(std::move(report)) {}

NetDetector::~NetDetector() {
  // Must come first: until the thread has ended it still uses the environment, the timer and the
  // callback released below.
  Finish();
  m_environment.reset();
  m_timer_callback.reset();
  m_timer.reset();
}

// Called by AddSubscriber with m_lock held. On failure it undoes WSAStartup and throws with
// m_initialized still false, so the next subscriber tries again from the start.
void NetDetector::Initialize() {
  if (m_initialized) return;
  ORU_TRACE(m_tracer.get(), 700, << "Initializing...");
  m_blocking = ::win32::BlockingCallCancel();
  ::win32::WSADATA data{};
  ::win32::WSAStartup(0x0101, &data);
  ITimer* timer = nullptr;
  const oru::result_t got_timer = oru::GetInterface<ITimer>(m_locator.get(), &timer);
  // A success code with a null pointer counts as a failure too and is thrown as eUnexpected.
  if (got_timer < 0 || timer == nullptr) {
    ::win32::WSACleanup();
    throw oru::CheckResultFailedException(kNetDetectorSource, 120, got_timer < 0 ? got_timer : oru::eUnexpected);
  }
  // Held in a local until the environment has been obtained as well, so a throw below leaves
  // m_timer unset.
  oru::objptr_t<ITimer> held_timer(timer);
  INetDetectEnvironment* environment = nullptr;
  const oru::result_t got_environment = oru::GetInterface<INetDetectEnvironment>(m_locator.get(), &environment);
  if (got_environment < 0 || environment == nullptr) {
    ::win32::WSACleanup();
    throw oru::CheckResultFailedException(kNetDetectorSource, 124,
                                          got_environment < 0 ? got_environment : oru::eUnexpected);
  }
  m_environment.attach(environment);
  m_timer = std::move(held_timer);
  m_timer_callback.attach(new TimerCallback(m_tracer.get(), &m_signals));
  ORU_TRACE(m_tracer.get(), 700, << "Initialization done");
  m_initialized = true;
}

// Counts the listener, asks for a fresh report and starts the thread on first use. Later calls
// find the thread running, perhaps parked, and only wake it.
void NetDetector::AddSubscriber(bool detect_internet) {
  std::lock_guard lock(m_lock);
  // A listener that comes while the detector is being ended starts nothing.
  if (m_finished) return;
  Initialize();
  if (detect_internet) {
    ++m_internet_listeners;
  } else {
    ++m_network_listeners;
  }
  ORU_TRACE(m_tracer.get(), 700, << "New subscriber on " << (detect_internet ? "Internet" : "Net"));
  // Set before kCheckNow, so that the round this signal triggers already includes the Internet
  // check.
  if (detect_internet) m_detect_internet = true;
  // Makes the loop forget what it last reported. The current state is then sent again even if
  // nothing changed, which is how a late listener learns it.
  m_signals.Set(DetectorSignals::kCheckNow);
  ORU_TRACE(m_tracer.get(), 700, << "Starting detection...");
  // Comes after kCheckNow: a thread parked on kEnabled would otherwise begin a round that still
  // compares with the old values.
  m_signals.Set(DetectorSignals::kEnabled);
  if (!m_thread_started) {
    const oru::result_t rc =
        m_thread.Start(new oru::win32::MemberThreadProcedure<NetDetector, &NetDetector::DetectionThread>(this));
    if (rc < 0) throw oru::CheckResultFailedException(kNetDetectorSource, 150, rc);
    m_thread_started = true;
  }
}

// With one listener of each kind, removing the Internet one ends only the probing; removing the
// network one as well clears kEnabled.
void NetDetector::RemoveSubscriber(bool detect_internet) {
  std::lock_guard lock(m_lock);
  ORU_TRACE(m_tracer.get(), 700, << "Unsubscribe from " << (detect_internet ? "Internet" : "Net"));
  uint32_t& count = detect_internet ? m_internet_listeners : m_network_listeners;
  // A surplus call leaves the count at 0; decrementing would wrap the unsigned value and keep
  // detection on.
  if (count > 0) --count;
  if (m_internet_listeners == 0) {
    m_detect_internet = false;
    if (m_network_listeners == 0) {
      ORU_TRACE(m_tracer.get(), 700, << "Stopping detection...");
      // The thread is parked, not ended: it stops at its next wait for kEnabled and goes on when a
      // subscriber returns.
      m_signals.Reset(DetectorSignals::kEnabled);
    }
  }
}

// Ends the thread and the timer; a second call finds m_initialized false and returns. It waits for
// the detection thread, so it must not be called on that thread.
void NetDetector::Finish() {
  std::unique_lock lock(m_lock);
  // Set even if nothing was ever initialized, so that a later AddSubscriber is refused in that
  // case too.
  m_finished = true;
  if (!m_initialized) return;
  m_initialized = false;
  ORU_TRACE(m_tracer.get(), 700, << "Finishing...");
  const bool started = m_thread_started;
  m_thread_started = false;
  ::win32::BlockingCallCancel blocking = m_blocking;
  // The wait below runs without m_lock: a listener called from the detection thread may subscribe
  // or unsubscribe, and would block for good on a lock held here.
  lock.unlock();
  if (started) {
    // Set before the cancel, so that a call cut short finds the bit and treats its outcome as a
    // stop, not as an answer about the server.
    m_signals.Set(DetectorSignals::kTerminate);
    // A lookup or a connection under way ends now, not at its time-out.
    blocking.Cancel();
    oru::win32::Event::Wait(m_thread.handle());
    m_thread.Close();
  }
  ORU_TRACE(m_tracer.get(), 700, << "CancelInternetCheckingTimer");
  // Only after the thread has ended, since the detection loop could otherwise arm the timer again.
  if (m_timer) m_timer->CancelAndWait(m_timer_callback.get());
  ::win32::WSACleanup();
  ORU_TRACE(m_tracer.get(), 700, << "Finished");
}

uint32_t NetDetector::DetectionThread() {
  try {
    // In the multithreaded apartment the connectivity events are delivered without a message loop,
    // which this thread does not run.
    const ::win32::HRESULT com = ::win32::CoInitializeEx(nullptr, ::win32::COINIT_MULTITHREADED);
    oru::Check(com >= 0, kNetDetectorSource, 200);
    ORU_TRACE(m_tracer.get(), 700, << "DetectionThread started");
    RunDetection();
    Revert();
    ORU_TRACE(m_tracer.get(), 700, << "DetectionThread finished");
    ::win32::CoUninitialize();
  } catch (...) {
    // Leaves the updater's account before the exception is handled. If the normal path had already
    // reverted, the flag makes this a no-op.
    Revert();
    oru::ManageException(m_tracer.get(), "DetectionThread");
  }
  return 0;
}

void NetDetector::Revert() {
  if (!m_impersonated) return;
  ::win32::RevertToSelf();
  m_impersonated = false;
}

// Reverting clears m_impersonated, so the next round takes the account again. The probes of the
// current round are already done by the time this is called.
void NetDetector::SendStatus(uint32_t status) {
  // Listeners never run under the updater's account.
  Revert();
  m_report(status);
}

// The detection loop. The last_* values hold what was reported, with 0 for nothing yet; as on and
// off are 1 and 2, the first determined result differs from 0 and is sent. A network found gives 1
// against 0 and kNetworkDetected; the same result in the next round sends nothing.
void NetDetector::RunDetection() {
  const ::win32::ScopedBlockingCallCancel cancellable(m_blocking);
  m_source = std::make_unique<VistaNetDetector>(m_tracer.get(), &m_signals);
  if (!m_source->Initialize()) {
    // Needed although Initialize failed: the subscription may already exist when reading the
    // connectivity fails.
    m_source->Deinitialize();
    m_source.reset();
  }
  uint32_t last_net = 0;
  uint32_t last_connection = 0;
  uint32_t last_inet = 0;
  bool ever_impersonated = false;
  uint64_t impersonated_at = 0;
  for (;;) {
    // Parks here while there are no subscribers; a stop is noticed in this wait too.
    if (m_signals.Wait(DetectorSignals::kTerminate | DetectorSignals::kEnabled, ::win32::INFINITE) ==
        DetectorSignals::kTerminate) {
      break;
    }
    if (m_signals.IsSet(DetectorSignals::kCheckNow)) {
      // Cleared before the checks, so that a request made during the round stays set and brings
      // another round.
      m_signals.Reset(DetectorSignals::kCheckNow);
      last_net = last_connection = last_inet = 0;
    }
    const uint64_t now = ::win32::GetClock().TickCount64();
    // The account is taken again when a report dropped it or when it has been held longer than
    // kImpersonationRefreshMs.
    if (!m_impersonated || !ever_impersonated || now - impersonated_at > kImpersonationRefreshMs) {
      impersonated_at = now;
      ever_impersonated = true;
      m_environment->Impersonate();
      m_impersonated = true;
    }
    if (m_signals.IsSet(DetectorSignals::kTerminate)) break;
    IsConnected();
    // Read once, because RemoveSubscriber can clear the flag in mid-round and the check, the trace
    // and the report must agree.
    const bool detect_internet = m_detect_internet.load();
    m_inet_state = detect_internet ? CheckInternet() : 0;
    ORU_TRACE(m_tracer.get(), 700,
              << "m_NetState: " << m_net_state << ", lastNetState: " << last_net
              << ", m_ConnectionState: " << HexValue32(m_connection_state) << ", lastConnectionState: "
              << last_connection << ", m_bDetectInet: " << (detect_internet ? 1u : 0u)
              << ", m_InetState: " << m_inet_state << ", lastInetState:" << last_inet);
    // The connection bits count as well: if a LAN gains Internet access, m_net_state stays 1 but
    // the bits go from 2 to 3, and kNetworkDetected is sent again.
    if (m_net_state != last_net || m_connection_state != last_connection) {
      ORU_TRACE(m_tracer.get(), 700, << "Net state is " << (m_net_state == 1 ? "on" : "off"));
      SendStatus(m_net_state == 1 ? kNetworkDetected : kNetworkLost);
      last_net = m_net_state;
      last_connection = m_connection_state;
    }
    if (detect_internet && m_inet_state != last_inet) {
      ORU_TRACE(m_tracer.get(), 700, << "Internet state is " << (m_inet_state == 1 ? "on" : "off"));
      // The timer runs only while the Internet is lost. When it fires, kCheckNow zeroes last_inet,
      // so a result of 2 differs again: the loss is reported once more and the timer is set for
      // the next try.
      if (m_inet_state == 1) {
        m_timer->CancelAndWait(m_timer_callback.get());
      } else {
        m_timer->Set(m_timer_callback.get(), kInternetCheckIntervalMs);
      }
      SendStatus(m_inet_state == 1 ? kInternetDetected : kInternetLost);
      last_inet = m_inet_state;
    }
    if (m_source) {
      // kEnabled is left out on purpose: it stays set while there are subscribers and would make
      // the loop spin.
      m_signals.Wait(DetectorSignals::kTerminate | DetectorSignals::kCheckNow | DetectorSignals::kChanged,
                     ::win32::INFINITE);
    } else {
      m_signals.Wait(DetectorSignals::kTerminate | DetectorSignals::kCheckNow, kNoSourceWaitMs);
    }
  }
  if (m_source) {
    m_source->Deinitialize();
    m_source.reset();
  }
}

// Turns the source's connectivity bits into the two states. With no source both stay 0, so no
// network status is sent.
void NetDetector::IsConnected() {
  m_net_state = 0;
  m_connection_state = 0;
  if (m_source) {
    const uint32_t c = m_source->connectivity();
    // Any connectivity bit counts as a network, even one that promises no Internet access.
    const bool lan = c != 0;
    const bool internet =
        (c & (::win32::NLM_CONNECTIVITY_IPV4_INTERNET | ::win32::NLM_CONNECTIVITY_IPV6_INTERNET)) != 0;
    m_connection_state = (lan ? kNetworkFlag : 0) + (internet ? kInternetFlag : 0);
    m_net_state = lan ? 1 : 2;
    ORU_TRACE(m_tracer.get(), 700,
              << "IsConnected result: lan= " << (lan ? 1u : 0u) << ", internet= " << (internet ? 1u : 0u));
  }
  ORU_TRACE(m_tracer.get(), 700, << "Network " << (m_net_state == 1 ? "" : "not ") << " found");
}

// Returns 1 for reachable and 2 for not; 0 is left to the caller for "not asked".
uint32_t NetDetector::CheckInternet() {
  if (m_net_state == 2) return 2;
  bool probe = false;
  // A count of -1, when the remote-access library could not be asked, is also non-zero and lets
  // the probe go on.
  if ((m_connection_state & kInternetFlag) != 0 && CountActiveRasConnections() != 0) probe = true;
  // With no connectivity source both bits are 0, so the answer is 2 without a probe.
  if (!probe && (m_connection_state & kNetworkFlag) == 0) return 2;
  if (m_signals.IsSet(DetectorSignals::kTerminate)) return 2;
  return PingServers();
}

uint32_t NetDetector::PingServers() {
  ORU_TRACE(m_tracer.get(), 700, << "Trying to ping servers");
  TextList8 listed;
  m_environment->GetServers(&listed);
  std::vector<std::string> servers;
  for (const oru::string8_t& s : listed) {
    if (!s.empty()) servers.push_back(Narrow(s));
  }
  if (servers.empty()) {
    ORU_TRACE(m_tracer.get(), 500, << "No servers to ping");
    // With nothing to probe, the Internet counts as reachable.
    return 1;
  }
  ProxyQuery query;
  query.url = oru::string8_t(servers.front().c_str());
  m_environment->ResolveProxy(&query);
  // A proxy found for the first server stands for the whole list: its connect result is final, and
  // the servers themselves are not tried.
  if (!query.address.empty()) {
    const std::string address = Narrow(query.address);
    ORU_TRACE(m_tracer.get(), 700, << "Pinging proxy addr: " << address << " port: " << query.port);
    return ConnectToServer(address, static_cast<uint16_t>(query.port)) ? 1 : 2;
  }
  ORU_TRACE(m_tracer.get(), 700, << "Getting proxy failed for " << servers.front());
  for (const std::string& server : servers) {
    if (m_signals.IsSet(DetectorSignals::kTerminate)) {
      ORU_TRACE(m_tracer.get(), 700, << "Finish command received");
      return 2;
    }
    ServerAddress address;
    if (!ParseServerUrl(server, &address)) {
      ORU_TRACE(m_tracer.get(), 700, << "Can't extract address from " << server);
      // An entry that cannot be parsed is passed over; the others can still succeed.
      continue;
    }
    if (ConnectToServer(address.host, address.port)) return 1;
  }
  return 2;
}

// Success means that a TCP connection was opened; no data is exchanged.
bool NetDetector::ConnectToServer(const std::string& host, uint16_t port) {
  uint32_t address = 0;
  if (!ResolveServer(host, port, &address)) {
    ORU_TRACE(m_tracer.get(), 300, << "Can't resolve " << host);
    return false;
  }
  if (m_signals.IsSet(DetectorSignals::kTerminate)) return false;
  const bool connected = OpenConnection(host, address, port);
  if (connected) {
    ORU_TRACE(m_tracer.get(), 700, << "Successful connection to \"" << host << "\" is established");
  } else {
    ORU_TRACE(m_tracer.get(), 700, << "Can't establish connection to \"" << host << "\"");
  }
  return connected;
}

// Resolves in two steps: IHostResolver first, whose first address replaces the name, then
// getaddrinfo on the result. If the first step fails or returns nothing, getaddrinfo gets the
// original host. *address is set only on success, in host byte order.
bool NetDetector::ResolveServer(const std::string& host, uint16_t port, uint32_t* address) {
  if (host.empty()) {
    ORU_TRACE(m_tracer.get(), 300, << "Server name is empty");
    return false;
  }
  std::string name = host;
  IHostResolver* raw = nullptr;
  const oru::result_t got = oru::GetInterface<IHostResolver>(m_locator.get(), &raw);
  if (got < 0 || raw == nullptr) {
    ORU_TRACE(m_tracer.get(), 300, << "Failed to get IHostResolver " << HexValue32(got));
  } else {
    const oru::objptr_t<IHostResolver> resolver(raw);
    AddressList16 addresses;
    const oru::string16_t wide(oru::text::NarrowToWide(host.c_str(), static_cast<uint32_t>(host.size())));
    const oru::result_t rc = resolver->ResolveHost(wide, &addresses);
    // A stop cancelled the lookup: nothing of it counts.
    if (m_signals.IsSet(DetectorSignals::kTerminate)) return false;
    if (rc < 0) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to ResolveHost " << HexValue32(rc));
    } else if (addresses.empty()) {
      ORU_TRACE(m_tracer.get(), 300, << "ResolveHost returned empty list");
    } else {
      const oru::string8_t first = oru::text::Utf16ToMultiByte(addresses.front());
      name = Narrow(first);
      ORU_TRACE(m_tracer.get(), 300, << "DnsClient returns " << name);
    }
  }
  if (m_signals.IsSet(DetectorSignals::kTerminate)) return false;
  ORU_TRACE(m_tracer.get(), 800, << "Begin server name \"" << name << "\" resolve");
  addrinfo hints{};
  // IPv4 only, because the result is read as a sockaddr_in and carried on as 32 bits.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::win32::getaddrinfo(name.c_str(), service.c_str(), &hints, &result);
  // Tested before rc, so that a lookup cut off by Finish is not traced as an unresolved name.
  if (m_signals.IsSet(DetectorSignals::kTerminate)) {
    ::win32::freeaddrinfo(result);
    return false;
  }
  if (rc != 0 || result == nullptr) {
    ORU_TRACE(m_tracer.get(), 700, << "Server name \"" << name << "\" is not resolved");
    return false;
  }
  sockaddr_in found{};
  // The copy is bounded by both sizes, and the list may be freed right after it.
  std::memcpy(&found, result->ai_addr, std::min<size_t>(sizeof(found), result->ai_addrlen));
  ::win32::freeaddrinfo(result);
  *address = ntohl(found.sin_addr.s_addr);
  ORU_TRACE(m_tracer.get(), 700,
            << "Server \"" << name << "\" has address " << ((*address >> 24) & 0xFF) << "." << ((*address >> 16) & 0xFF)
            << "." << ((*address >> 8) & 0xFF) << "." << (*address & 0xFF));
  return true;
}

// Connects without blocking, so that a stop and a time limit of our own can end the attempt; the
// socket is closed whatever the outcome.
bool NetDetector::OpenConnection(const std::string&, uint32_t address, uint16_t port) {
  const ::win32::SOCKET s = ::win32::socket(AF_INET, SOCK_STREAM, 0);
  if (s == ::win32::INVALID_SOCKET) return false;
  bool connected = false;
  unsigned long on = 1;
  ::win32::ioctlsocket(s, ::win32::FIONBIO, &on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  const int rc = ::win32::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  // A non-blocking connect may succeed at once; otherwise WSAEWOULDBLOCK means it is under way,
  // and any other error is final.
  if (rc == 0) {
    connected = true;
  } else if (::win32::WSAGetLastError() != ::win32::WSAEWOULDBLOCK) {
    ORU_TRACE(m_tracer.get(), 300, << "TCP connection failed");
  } else {
    // Our limit: the system's own (about two minutes) is too long a wait.
    const uint64_t started = ::win32::GetClock().TickCount64();
    // Each turn waits at most one step, so a stop is seen within it. The sets are rebuilt each
    // time because select overwrites them.
    for (;;) {
      ::win32::fd_set read{};
      ::win32::fd_set write{};
      ::win32::fd_set error{};
      ::win32::FdSet(s, &read);
      ::win32::FdSet(s, &write);
      ::win32::FdSet(s, &error);
      // Whole seconds only: a kConnectStepMs below 1000 would give a zero time-out and turn this
      // into a busy loop.
      const ::win32::timeval timeout{kConnectStepMs / 1000, 0};
      const int ready = ::win32::select(0, &read, &write, &error, &timeout);
      if (m_signals.IsSet(DetectorSignals::kTerminate)) {
        ORU_TRACE(m_tracer.get(), 700, << "Terminate event signaled");
        break;
      }
      if (ready == ::win32::SOCKET_ERROR) break;
      // Winsock reports a completed connect as writable and a failed one in the error set, tested
      // below.
      if (::win32::FdIsSet(s, &read) || ::win32::FdIsSet(s, &write)) {
        connected = true;
        break;
      }
      if (::win32::FdIsSet(s, &error)) break;
      // Checked after the sets, so a connection completed in the last step still counts.
      if (::win32::GetClock().TickCount64() - started >= uint64_t{kConnectSteps} * kConnectStepMs) break;
    }
  }
  ::win32::closesocket(s);
  return connected;
}

// Returns the number of connected remote-access connections, or -1 if it cannot be told.
// m_ras_state 1 makes -1 permanent for this object; it is set by the registry switch or a failed
// load, not by a failed enumeration, which is tried afresh next time.
int32_t NetDetector::CountActiveRasConnections() {
  if (m_ras_state == 1) return -1;
  ::win32::HKEY key = nullptr;
  if (::win32::RegOpenKeyExA(::win32::HKEY_LOCAL_MACHINE, "SOFTWARE\\MorvaneLab", 0, ::win32::KEY_READ, &key) == 0) {
    ::win32::DWORD value = 0;
    ::win32::DWORD size = sizeof(value);
    ::win32::DWORD type = 0;
    const auto rc = ::win32::RegQueryValueExA(key, "#NotLoadRasApi", nullptr, &type,
                                              reinterpret_cast<::win32::BYTE*>(&value), &size);
    ::win32::RegCloseKey(key);
    // A missing value, or one larger than 4 bytes, makes the query fail and so does not switch the
    // library off.
    if (rc == 0 && value != 0) {
      ORU_TRACE(m_tracer.get(), 700, << "Forced to skip rasapi32.dll");
      m_ras_state = 1;
      return -1;
    }
  }
  ORU_TRACE(m_tracer.get(), 700, << "Loading rasapi32.dll...");
  const ::win32::HMODULE library = ::win32::LoadLibraryW(u"rasapi32.dll");
  RasEnumConnectionsProc enumerate = nullptr;
  RasGetConnectStatusProc status = nullptr;
  if (library != nullptr) {
    ORU_TRACE(m_tracer.get(), 700, << "rasapi32.dll loaded");
    enumerate = reinterpret_cast<RasEnumConnectionsProc>(::win32::GetProcAddress(library, "RasEnumConnectionsA"));
    status = reinterpret_cast<RasGetConnectStatusProc>(::win32::GetProcAddress(library, "RasGetConnectStatusA"));
  }
  // Both functions are needed; with only one of them the library is freed again.
  if (library == nullptr || enumerate == nullptr || status == nullptr) {
    if (library != nullptr) ::win32::FreeLibrary(library);
    ORU_TRACE(m_tracer.get(), 500, << "Failed to load rasapi32.dll");
    m_ras_state = 1;
    return -1;
  }
  uint32_t entries = 1;
  std::vector<uint8_t> buffer;
  uint32_t count = 0;
  // The room doubles from 1 record to 32 over attempts 0 to 5, that is from 720 to 23040 bytes; if
  // that is still too small, the count is given up.
  for (int attempt = 0;; ++attempt) {
    buffer.assign(static_cast<size_t>(entries) * kRasConnSize, 0);
    // The library expects the record size at the start of the first record. The buffer is zeroed
    // anew for each attempt, so it has to be written every time.
    std::memcpy(buffer.data(), &kRasConnSize, sizeof(kRasConnSize));
    uint32_t size = static_cast<uint32_t>(buffer.size());
    const uint32_t rc = enumerate(buffer.data(), &size, &count);
    if (rc == 0) break;
    if ((rc != kRasBufferTooSmall && rc != kRasNotEnoughMemory) || attempt >= 5) {
      ORU_TRACE(m_tracer.get(), 300, << "RasEnumConnections has failed  : " << rc);
      ::win32::FreeLibrary(library);
      return -1;
    }
    entries *= 2;
  }
  int32_t active = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> record(kRasStatusSize, 0);
    std::memcpy(record.data(), &kRasStatusSize, sizeof(kRasStatusSize));
    void* handle = nullptr;
    // The handle follows the 4-byte size field and so may be unaligned for a pointer, hence the
    // copy instead of a cast.
    std::memcpy(&handle, buffer.data() + static_cast<size_t>(i) * kRasConnSize + 4, sizeof(handle));
    const uint32_t rc = status(handle, record.data());
    if (rc != 0) {
      ORU_TRACE(m_tracer.get(), 300, << "RasGetConnectStatus has failed : " << rc);
      ::win32::FreeLibrary(library);
      // One failed query gives up the whole count, so a partial number is not returned.
      return -1;
    }
    uint32_t state = 0;
    // The connection state comes right after the record's 4-byte size field.
    std::memcpy(&state, record.data() + 4, sizeof(state));
    if (state == kRasConnected) ++active;
  }
  ::win32::FreeLibrary(library);
  ORU_TRACE(m_tracer.get(), 700, << active << " active RAS connection(s)");
  return active;
}

}  // namespace network
