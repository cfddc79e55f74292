// NetDetector: on a thread of its own, whether the computer is on a network
// (the Network List Manager's connectivity) and whether it reaches the
// Internet (a TCP connection to one of the product's servers, or to the
// proxy of the first one), each change reported as a status code. It runs
// only while somebody listens; while the Internet is lost a timer repeats
// the probe every three minutes.
//
// The thread runs its probes under the updater's account (the owner's
// Impersonate) and reverts to its own identity before it reports, so no
// listener ever runs under that account. A connection attempt gives up after
// 10 s on the clock (select steps of 1 s), or at once when the detector
// finishes.
//
// Threading: AddSubscriber and RemoveSubscriber on any thread under the
// detector's lock; reports, the environment and the resolver are called on
// the detection thread. Finish cancels the thread's blocking calls (name
// lookups, the host's resolver among them, and the connection's select), so
// it never waits for a resolver that takes seconds without a network, nor
// for a connection attempt.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "network/public/net_detect.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/thread.h"
#include "runtime/threading_interfaces.h"
#include "win32/network/winsock.h"
#include "win32/system/clock.h"

namespace network {

inline constexpr const char* kNetDetectorSource = "bl_lib/logic/net_detect/netdetector";
inline constexpr uint32_t kInternetCheckIntervalMs = 180000;
inline constexpr uint32_t kImpersonationRefreshMs = 30000;
inline constexpr uint32_t kConnectStepMs = 1000;
inline constexpr uint32_t kConnectSteps = 10;

struct ServerAddress {
  std::string host;
  uint16_t port = 0;
};

// "scheme://[user@]host[:port][/path]": the host and port of a server (80,
// 21 for ftp, the digits after ":" kept to 16 bits); false without "://".
bool ParseServerUrl(const std::string& url, ServerAddress* out);

// The detector's events: manual-reset flags and the auto-reset change flag
// of the connectivity source, waited for on the installed clock.
class DetectorSignals {
 public:
  enum Bit : uint32_t { kTerminate = 1, kEnabled = 2, kCheckNow = 4, kChanged = 8 };

  void Set(uint32_t bits);
  void Reset(uint32_t bits);
  bool IsSet(uint32_t bit) const;
  // The first of `bits` that is set (kChanged is taken), or 0 after
  // `timeout_ms` (INFINITE: none).
  uint32_t Wait(uint32_t bits, uint32_t timeout_ms);

 private:
  std::shared_ptr<::win32::WaitChannel> m_channel = std::make_shared<::win32::WaitChannel>();
  uint32_t m_bits = 0;
};

class VistaNetDetector;

class NetDetector {
 public:
  using Report = std::function<void(uint32_t status)>;

  // Nothing runs until the first AddSubscriber.
  NetDetector(oru::ITracer* tracer, oru::IServiceLocator* locator, Report report);
  ~NetDetector();
  NetDetector(const NetDetector&) = delete;
  NetDetector& operator=(const NetDetector&) = delete;

  // Throws oru::CheckResultFailedException when the timer or the
  // environment is missing or the thread does not start.
  // Nothing once finished.
  void AddSubscriber(bool detect_internet);
  void RemoveSubscriber(bool detect_internet);
  // Ends the detection thread and waits for it, for good: a finished
  // detector never starts again. Never called on the detection thread.
  void Finish();

 private:
  class TimerCallback;

  void Initialize();
  uint32_t DetectionThread();
  void RunDetection();
  void IsConnected();
  uint32_t CheckInternet();
  uint32_t PingServers();
  bool ConnectToServer(const std::string& host, uint16_t port);
  bool ResolveServer(const std::string& host, uint16_t port, uint32_t* address);
  bool OpenConnection(const std::string& host, uint32_t address, uint16_t port);
  int32_t CountActiveRasConnections();
  void Revert();
  void SendStatus(uint32_t status);

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
  Report m_report;

  std::mutex m_lock;
  bool m_initialized = false;
  bool m_finished = false;
  uint32_t m_network_listeners = 0;
  uint32_t m_internet_listeners = 0;
  std::atomic<bool> m_detect_internet{false};
  bool m_thread_started = false;
  oru::win32::Thread m_thread;
  DetectorSignals m_signals;
  // What Finish cancels of the detection thread's calls.
  ::win32::BlockingCallCancel m_blocking;

  // Remote-access library: 0 not asked yet, 1 unavailable.
  int m_ras_state = 0;

  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_timer_callback;
  oru::objptr_t<INetDetectEnvironment> m_environment;

  // State of the detection thread only.
  std::unique_ptr<VistaNetDetector> m_source;
  uint32_t m_net_state = 0;
  uint32_t m_connection_state = 0;
  uint32_t m_inet_state = 0;
  bool m_impersonated = false;
};

}  // namespace network
