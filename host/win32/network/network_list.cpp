/*
 * Reports the machine's network connectivity and tells registered sinks when it changes. The value
 * comes from the interfaces and the kernel's routing tables unless SetNetworkConnectivity has put
 * a fixed one in its place. Advise adds a sink and starts a Watcher thread if there is none;
 * removing the last sink stops it. Changes from the Watcher and from SetNetworkConnectivity both
 * go through NotifyIfChanged, which drops repeats. Everything shared sits in State under one
 * mutex, which must be free when a Watcher is deleted, since its thread takes it too.
 */
#include "win32/network/network_list.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/system/call_faults.h"

namespace win32 {

namespace {

constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x80040200);  // CONNECT_E_NOCONNECTION

// Error 5 becomes 0x80070005; 0, which names no error, becomes 0x80004005.
HRESULT HresultOf(DWORD error) noexcept {
  return error == 0 ? static_cast<HRESULT>(0x80004005) : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

bool Injected(const char* call, HRESULT* result) noexcept {
  DWORD error = 0;
  if (!TakeCallFailure(call, &error)) return false;
  *result = HresultOf(error);
  return true;
}

// A default route of the family in the kernel's table.
bool HasDefaultRoute(bool ipv6) {
  std::ifstream routes(ipv6 ? "/proc/net/ipv6_route" : "/proc/net/route");
  std::string line;
  if (!ipv6) std::getline(routes, line);  // the heading
  while (std::getline(routes, line)) {
    // The line starts with 32 hex digits of destination, a space and two digits of prefix length,
    // so all zeros with "00" at position 33 is ::/0. Routes on the loopback device are left out,
    // as they lead nowhere.
    if (ipv6) {
      // destination, prefix length, ... , device last.
      if (line.compare(0, 32, std::string(32, '0')) == 0 && line.compare(33, 2, "00") == 0 &&
          line.find(" lo") == std::string::npos) {
        return true;
      }
    } else {
      char device[64] = {};
      unsigned long destination = 1;
      // The second column is the destination in hex: "eth0 00000000" is a default route, "eth0
      // 0000A8C0" is not.
      if (std::sscanf(line.c_str(), "%63s %lx", device, &destination) == 2 && destination == 0) return true;
    }
  }
  return false;
}

class Watcher;

// A sink is stored with the manager that added it, under its cookie. `last_reported` means
// something only once `have_last` is true.
struct State {
  std::mutex mutex;
  std::optional<DWORD> set_value;
  DWORD last_reported = 0;
  bool have_last = false;
  std::map<DWORD, std::pair<NetworkListManager*, INetworkListManagerEvents*>> sinks;
  DWORD next_cookie = 1;
  Watcher* watcher = nullptr;
};

State& GetState() {
  static State* state = new State;  // calls may run while statics are destroyed
  return *state;
}

// Call with the mutex held. A set value of 0 is a real setting and differs from no value, which
// falls through to the system's state.
DWORD CurrentLocked(State& state) {
  return state.set_value.has_value() ? *state.set_value : SystemNetworkConnectivity();
}

// Tells every sink of a new value, outside the lock.
void NotifyIfChanged(DWORD value) {
  State& state = GetState();
  std::vector<INetworkListManagerEvents*> sinks;
  {
    std::lock_guard lock(state.mutex);
    // One change in the network can bring several netlink messages; those that lead to the same
    // value end here and the sinks hear of it once.
    if (state.have_last && state.last_reported == value) return;
    state.have_last = true;
    state.last_reported = value;
    for (const auto& [cookie, entry] : state.sinks) sinks.push_back(entry.second);
  }
  for (INetworkListManagerEvents* sink : sinks) sink->ConnectivityChanged(value);
}

// Reads the routing netlink until told to stop.
class Watcher {
 public:
  // If the socket, the bind or the eventfd fails, no thread is started and the object stays idle;
  // sinks then hear only of values from SetNetworkConnectivity.
  Watcher() {
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket >= 0) {
      sockaddr_nl address{};
      address.nl_family = AF_NETLINK;
      address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                          RTMGRP_IPV6_ROUTE;
      if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_socket);
        m_socket = -1;
      }
    }
    // Started last, because Run uses both descriptors at once.
    if (m_socket >= 0 && m_stop >= 0) m_thread = std::thread([this] { Run(); });
  }
  ~Watcher() {
    if (m_thread.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof(one));
      // The join comes before the closes: until Run has returned it may still poll both
      // descriptors.
      m_thread.join();
    }
    if (m_socket >= 0) ::close(m_socket);
    if (m_stop >= 0) ::close(m_stop);
  }

 private:
  void Run() {
    char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Looked at before the socket, so a stream of route messages cannot hold up the destructor.
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      // The message only serves as a signal. Its content is ignored and the whole state is read
      // afresh below.
      if (::recv(m_socket, buffer, sizeof(buffer), 0) <= 0) continue;
      DWORD value = 0;
      {
        State& state = GetState();
        std::lock_guard lock(state.mutex);
        // While a value is set, changes of the system are not reported.
        if (state.set_value.has_value()) continue;
        value = SystemNetworkConnectivity();
      }
      // Outside the block above because NotifyIfChanged locks the same mutex, which is not
      // recursive.
      NotifyIfChanged(value);
    }
  }

  int m_socket = -1;
  int m_stop = -1;
  std::thread m_thread;
};

}  // namespace

// Empty, as its address is all that counts: it marks which sinks belong to which manager.
class NetworkListManager {};

DWORD SystemNetworkConnectivity() noexcept {
  DWORD value = 0;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Interfaces that are down, loopback or without an address do not count as a network.
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (i->ifa_addr->sa_family == AF_INET) value |= NLM_CONNECTIVITY_IPV4_LOCALNETWORK;
    if (i->ifa_addr->sa_family == AF_INET6) value |= NLM_CONNECTIVITY_IPV6_LOCALNETWORK;
  }
  ::freeifaddrs(list);
  try {
    // The Internet bit needs both an address and a default route of the family. With IPv4 and IPv6
    // addresses but only an IPv4 default route, the result is both LOCALNETWORK bits and
    // IPV4_INTERNET.
    if ((value & NLM_CONNECTIVITY_IPV4_LOCALNETWORK) != 0 && HasDefaultRoute(false))
      value |= NLM_CONNECTIVITY_IPV4_INTERNET;
    if ((value & NLM_CONNECTIVITY_IPV6_LOCALNETWORK) != 0 && HasDefaultRoute(true))
      value |= NLM_CONNECTIVITY_IPV6_INTERNET;
  } catch (...) {
  }
  return value;
}

// An injected failure comes before the argument checks and leaves `*manager` untouched.
HRESULT CreateNetworkListManager(DWORD context, NetworkListManager** manager) noexcept {
  HRESULT injected = 0;
  if (Injected("CoCreateInstance", &injected)) return injected;
  if (manager == nullptr) return kInvalidArg;
  *manager = nullptr;
  // The lowest bit of the context must be set: 0x17 passes, 0x4 is refused.
  if ((context & 0x1) == 0) return kClassNotRegistered;
  *manager = new (std::nothrow) NetworkListManager();
  return *manager != nullptr ? 0 : static_cast<HRESULT>(0x8007000E);
}

void ReleaseNetworkListManager(NetworkListManager* manager) noexcept {
  if (manager == nullptr) return;
  // The watcher is taken out under the lock but deleted after it: its destructor joins Run, which
  // may be waiting for this mutex, so deleting it inside would deadlock.
  Watcher* stopped = nullptr;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    for (auto it = state.sinks.begin(); it != state.sinks.end();) {
      it = it->second.first == manager ? state.sinks.erase(it) : std::next(it);
    }
    if (state.sinks.empty()) std::swap(stopped, state.watcher);
  }
  delete stopped;
  delete manager;
}

HRESULT GetConnectivity(NetworkListManager* manager, DWORD* connectivity) noexcept {
  HRESULT injected = 0;
  if (Injected("GetConnectivity", &injected)) return injected;
  if (manager == nullptr || connectivity == nullptr) return kInvalidArg;
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  *connectivity = CurrentLocked(state);
  return 0;
}

HRESULT Advise(NetworkListManager* manager, INetworkListManagerEvents* sink, DWORD* cookie) noexcept {
  HRESULT injected = 0;
  if (Injected("Advise", &injected)) return injected;
  if (manager == nullptr || cookie == nullptr) return kInvalidArg;
  if (sink == nullptr) return kNoInterface;
  try {
    State& state = GetState();
    bool start = false;
    {
      std::lock_guard lock(state.mutex);
      *cookie = state.next_cookie++;
      state.sinks[*cookie] = {manager, sink};
      // The first sink fixes the baseline, so that it is told of the next change and not of the
      // value it could already read. Later sinks leave the baseline alone.
      if (!state.have_last) {
        state.have_last = true;
        state.last_reported = CurrentLocked(state);
      }
      start = state.watcher == nullptr;
    }
    if (start) {
      Watcher* made = new Watcher();
      {
        std::lock_guard lock(state.mutex);
        // The watcher was made without the lock, so another Advise may have installed one or the
        // sink may have been removed. Without this second check a watcher could be overwritten, or
        // run with no sink.
        if (state.watcher == nullptr && !state.sinks.empty()) {
          state.watcher = made;
          made = nullptr;
        }
      }
      // Another caller started one first (or the sink is gone): not needed.
      delete made;
    }
    return 0;
  } catch (...) {
    return static_cast<HRESULT>(0x8007000E);
  }
}

HRESULT Unadvise(NetworkListManager* manager, DWORD cookie) noexcept {
  HRESULT injected = 0;
  if (Injected("Unadvise", &injected)) return injected;
  if (manager == nullptr) return kInvalidArg;
  Watcher* stopped = nullptr;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    const auto found = state.sinks.find(cookie);
    // A cookie is valid only with the manager that got it; another manager's is refused like an
    // unknown one.
    if (found == state.sinks.end() || found->second.first != manager) return kNotConnected;
    state.sinks.erase(found);
    if (state.sinks.empty()) std::swap(stopped, state.watcher);
  }
  delete stopped;
  return 0;
}

// No value hands control back to the system. Sinks are told only if the resulting value differs
// from the last one reported, so setting the same value twice calls them at most once.
void SetNetworkConnectivity(std::optional<DWORD> connectivity) {
  DWORD value = 0;
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    state.set_value = connectivity;
    value = CurrentLocked(state);
  }
  NotifyIfChanged(value);
}

}  // namespace win32
