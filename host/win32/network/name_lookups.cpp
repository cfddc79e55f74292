/*
 * Runs name lookups on one detached thread that drives a single c-ares channel. Start puts a
 * lookup into `m_pending` and `m_starts` under the mutex and wakes the thread through an eventfd;
 * the thread passes it to c-ares and polls the sockets until OnAnswer brings the result. Answer
 * and Cancel both take the entry out of `m_pending` under the mutex, so `done` is either called or
 * dropped, not both. A configuration change takes the same route, but its caller waits on
 * `m_changed` until the thread has tried to build the new channel.
 */
#include "win32/network/name_lookups.h"

#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace win32 {
namespace {

// The system resolver's defaults, which c-ares does not share.
constexpr int kSystemTimeoutMs = 5000;
constexpr int kSystemAttempts = 2;

// Shared by `m_pending` and `m_starts`. Once queued, only `done` changes: Cancel or Answer moves
// it out under the mutex, while Ask reads the other fields without it.
struct Lookup {
  LookupId id = 0;
  std::string node;
  std::optional<std::string> service;
  ares_addrinfo_hints hints{};
  LookupDone done;
};

// Codes not listed end as EAI_FAIL, among them ARES_ENOTINITIALIZED, which Ask passes when it has
// no channel. ARES_EDESTRUCTION is what queries get when their channel is replaced, so they end as
// EAI_AGAIN.
int EaiOf(int status) noexcept {
  switch (status) {
    case ARES_SUCCESS:
      return 0;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return EAI_NONAME;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_EDESTRUCTION:
      return EAI_AGAIN;
    case ARES_ENOMEM:
      return EAI_MEMORY;
    case ARES_ECANCELLED:
      return EAI_CANCELED;
    case ARES_EBADFAMILY:
      return EAI_FAMILY;
    case ARES_EBADFLAGS:
      return EAI_BADFLAGS;
    case ARES_ESERVICE:
      return EAI_SERVICE;
    default:
      return EAI_FAIL;
  }
}

// c-ares has flag constants of its own, so each bit is translated singly; bits without a line here
// are dropped.
int AresFlagsOf(int flags) noexcept {
  int out = 0;
  if ((flags & AI_CANONNAME) != 0) out |= ARES_AI_CANONNAME;
  if ((flags & AI_NUMERICHOST) != 0) out |= ARES_AI_NUMERICHOST;
  if ((flags & AI_PASSIVE) != 0) out |= ARES_AI_PASSIVE;
  if ((flags & AI_NUMERICSERV) != 0) out |= ARES_AI_NUMERICSERV;
  if ((flags & AI_V4MAPPED) != 0) out |= ARES_AI_V4MAPPED;
  if ((flags & AI_ALL) != 0) out |= ARES_AI_ALL;
  if ((flags & AI_ADDRCONFIG) != 0) out |= ARES_AI_ADDRCONFIG;
  return out;
}

NameLookupAnswer AnswerOf(int status, const ares_addrinfo* found) {
  NameLookupAnswer answer;
  answer.error = EaiOf(status);
  if (answer.error != 0 || found == nullptr) {
    if (answer.error == 0) answer.error = EAI_NONAME;
    return answer;
  }
  for (const ares_addrinfo_node* n = found->nodes; n != nullptr; n = n->ai_next) {
    // The size check keeps the memcpy within `a.address`.
    if (n->ai_addr == nullptr || n->ai_addrlen > sizeof(sockaddr_storage)) continue;
    LookupAddress a;
    a.family = n->ai_family;
    a.socktype = n->ai_socktype;
    a.protocol = n->ai_protocol;
    std::memcpy(&a.address, n->ai_addr, n->ai_addrlen);
    a.length = static_cast<socklen_t>(n->ai_addrlen);
    answer.addresses.push_back(a);
  }
  // Every entry may have been skipped above, and 0 must not come with an empty list.
  if (answer.addresses.empty()) answer.error = EAI_NONAME;
  return answer;
}

// Whether the system's configuration names the option itself.
bool ConfiguredOption(const char* option) {
  if (const char* env = std::getenv("RES_OPTIONS"); env != nullptr && std::strstr(env, option) != nullptr) {
    return true;
  }
  std::ifstream file("/etc/resolv.conf");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Each "options" is searched only to the end of its line: in "options ndots:1 timeout:2" the
  // cut-out part contains "timeout:", so the result is true. An unreadable file gives an empty
  // text and so false.
  for (size_t at = text.find("options"); at != std::string::npos; at = text.find("options", at + 1)) {
    const size_t end = text.find('\n', at);
    if (text.substr(at, end == std::string::npos ? std::string::npos : end - at).find(option) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The one channel and the thread that drives it. Only that thread calls
// c-ares; other threads hand it lookups through the queue and wake it.
class Resolver {
 public:
  LookupId Start(std::unique_ptr<Lookup> lookup) {
    std::unique_lock lock(m_mutex);
    if (!EnsureThread()) return 0;
    const LookupId id = m_next++;
    lookup->id = id;
    std::shared_ptr<Lookup> shared(std::move(lookup));
    // The thread takes a queued lookup that is missing from `m_pending` for a cancelled one, so
    // both entries are made under one lock.
    m_pending.emplace(id, shared);
    m_starts.push_back(std::move(shared));
    lock.unlock();
    Wake();
    return id;
  }

  bool Cancel(LookupId id) {
    std::unique_lock lock(m_mutex);
    if (const auto found = m_pending.find(id); found != m_pending.end()) {
      // Dropped here, not on the thread: once this returns, nothing of the
      // caller's runs there.
      LookupDone dropped = std::move(found->second->done);
      m_pending.erase(found);
      lock.unlock();
      // Destroyed with the mutex free, since the destructors of the caller's captures may call
      // back in here.
      dropped = nullptr;
      // The thread lets the queries go that no one waits for any more.
      Wake();
      return true;
    }
    // The id is unknown, answered or just being answered, and the wait is for the last case. On
    // the resolver thread it is skipped: a `done` cancelling its own lookup would wait for itself.
    if (std::this_thread::get_id() != m_thread_id) {
      m_changed.wait(lock, [&] { return m_calling != id; });
    }
    return false;
  }

  // Blocks until the resolver thread has applied the request, so it must not be called within a
  // `done`. The latest request wins: if 1 and 2 are both made before the thread looks, it builds
  // only the channel of 2, sets `m_config_applied` to 2, and both callers get that result.
  int UseServers(const std::string& servers, uint32_t timeout_ms) {
    std::unique_lock lock(m_mutex);
    if (!EnsureThread()) return EAI_FAIL;
    const uint64_t request = ++m_config_requested;
    m_config = Config{servers, timeout_ms};
    lock.unlock();
    Wake();
    lock.lock();
    m_changed.wait(lock, [&] { return m_config_applied >= request; });
    return m_config_result;
  }

 private:
  struct Config {
    std::string servers;
    uint32_t timeout_ms = 0;
  };

  // The callback argument for c-ares, freed by OnAnswer. It carries the id, not the lookup, which
  // may be cancelled and gone when the answer comes.
  struct Query {
    Resolver* resolver;
    LookupId id;
  };

  // Call with the mutex held. The new thread takes the same mutex before it reads shared state.
  // After a failure the eventfd is kept for the next attempt.
  bool EnsureThread() {
    if (m_thread_started) return true;
    if (m_wake < 0) m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return false;
    try {
      std::thread thread([this] { Loop(); });
      m_thread_id = thread.get_id();
      // Kept for the process, as the resolver is.
      thread.detach();
    } catch (...) {
      return false;
    }
    m_thread_started = true;
    return true;
  }

  void Wake() noexcept {
    const uint64_t one = 1;
    // The eventfd is a counter, so several wakes before the thread reads it merge into one pass. A
    // write refused because the counter is full loses nothing, as it is readable already.
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
  }

  // On the thread: a channel for `config` (none: the system's).
  void MakeChannel(const std::optional<Config>& config) {
    // ares_destroy runs OnAnswer for each open query, and with it the callers' `done`. Call this
    // without the mutex, which Answer takes.
    if (m_channel != nullptr) {
      // Its queries end now, answered as failed.
      ares_destroy(m_channel);
      m_channel = nullptr;
    }
    ares_options options{};
    int mask = 0;
    // "b" makes c-ares ask name servers only; "f" would stand for the hosts file.
    char hosts_off[] = "b";
    if (config) {
      options.timeout = static_cast<int>(config->timeout_ms);
      options.tries = kSystemAttempts;
      options.lookups = hosts_off;
      options.domains = nullptr;
      options.ndomains = 0;
      // c-ares heeds only the fields named in the mask. ARES_OPT_DOMAINS with a count of 0 thus
      // means no search domains instead of the system's.
      mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS;
    } else {
      // Options passed here override what c-ares reads itself, so a default is set only where the
      // system names no value. With "timeout:2" configured the mask lacks ARES_OPT_TIMEOUTMS and
      // the 2 s stand.
      if (!ConfiguredOption("timeout:")) {
        options.timeout = kSystemTimeoutMs;
        mask |= ARES_OPT_TIMEOUTMS;
      }
      if (!ConfiguredOption("attempts:")) {
        options.tries = kSystemAttempts;
        mask |= ARES_OPT_TRIES;
      }
    }
    if (ares_init_options(&m_channel, &options, mask) != ARES_SUCCESS) {
      // A null channel is a valid state: Ask tries to build it again for the next lookup.
      m_channel = nullptr;
      return;
    }
    if (config && ares_set_servers_ports_csv(m_channel, config->servers.c_str()) != ARES_SUCCESS) {
      ares_destroy(m_channel);
      m_channel = nullptr;
    }
  }

  static void OnAnswer(void* argument, int status, int, ares_addrinfo* found) {
    std::unique_ptr<Query> query(static_cast<Query*>(argument));
    NameLookupAnswer answer;
    try {
      answer = AnswerOf(status, found);
    } catch (...) {
      answer = NameLookupAnswer{EAI_MEMORY, {}};
    }
    if (found != nullptr) ares_freeaddrinfo(found);
    --query->resolver->m_queries;
    query->resolver->Answer(query->id, std::move(answer));
  }

  void Answer(LookupId id, NameLookupAnswer&& answer) {
    LookupDone done;
    {
      std::lock_guard lock(m_mutex);
      const auto found = m_pending.find(id);
      if (found == m_pending.end()) return;
      done = std::move(found->second->done);
      m_pending.erase(found);
      // Set in the same locked step that removes the entry, so a Cancel that no longer finds the
      // id can tell that its `done` is still running.
      m_calling = id;
    }
    try {
      done(std::move(answer));
    } catch (...) {
    }
    // The captures go before `m_calling` is cleared, because a waiting Cancel promises that
    // nothing of the caller's is left to run.
    done = nullptr;
    {
      std::lock_guard lock(m_mutex);
      m_calling = 0;
    }
    m_changed.notify_all();
  }

  void Ask(const Lookup& lookup) {
    if (m_channel == nullptr) MakeChannel(m_current);
    Query* query = nullptr;
    try {
      query = new Query{this, lookup.id};
    } catch (...) {
      Answer(lookup.id, NameLookupAnswer{EAI_MEMORY, {}});
      return;
    }
    // Counted before the call, because OnAnswer counts down and may run inside it.
    ++m_queries;
    if (m_channel == nullptr) {
      OnAnswer(query, ARES_ENOTINITIALIZED, 0, nullptr);
      return;
    }
    // May answer at once (a numeric name, the hosts file).
    ares_getaddrinfo(m_channel, lookup.node.c_str(), lookup.service ? lookup.service->c_str() : nullptr,
                     &lookup.hints, &OnAnswer, query);
  }

  void Loop() {
    ares_library_init(ARES_LIB_INIT_ALL);
    for (;;) {
      std::deque<std::shared_ptr<Lookup>> starts;
      std::optional<Config> config;
      uint64_t config_request = 0;
      bool nobody_waits = false;
      {
        std::lock_guard lock(m_mutex);
        starts.swap(m_starts);
        if (m_config_applied < m_config_requested) {
          config = std::move(m_config);
          config_request = m_config_requested;
        }
        // Part of the same snapshot: a lookup added later is still in `m_starts`, so the
        // ares_cancel below hits only queries that were cancelled.
        nobody_waits = m_pending.empty();
      }
      if (config_request != 0) {
        // An empty server list asks for the system's configuration, which MakeChannel takes as no
        // config.
        if (config->servers.empty()) config.reset();
        m_current = config;
        MakeChannel(m_current);
        {
          std::lock_guard lock(m_mutex);
          m_config_result = m_channel != nullptr ? 0 : EAI_FAIL;
          m_config_applied = config_request;
        }
        m_changed.notify_all();
      }
      for (const auto& lookup : starts) {
        bool wanted = false;
        {
          std::lock_guard lock(m_mutex);
          wanted = m_pending.count(lookup->id) != 0;
        }
        if (wanted) Ask(*lookup);
      }
      // Queries whose askers all cancelled: nothing is left to wait for.
      if (nobody_waits && starts.empty() && m_queries > 0 && m_channel != nullptr) ares_cancel(m_channel);

      pollfd polled[1 + ARES_GETSOCK_MAXNUM];
      polled[0] = pollfd{m_wake, POLLIN, 0};
      size_t count = 1;
      int timeout_ms = -1;
      if (m_channel != nullptr) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(m_channel, sockets, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
          short events = 0;
          if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
          if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
          if (events != 0) polled[count++] = pollfd{sockets[i], events, 0};
        }
        timeval wait{};
        if (const timeval* next = ares_timeout(m_channel, nullptr, &wait); next != nullptr) {
          // Rounded up to whole milliseconds: 1500 µs give (1500 + 999) / 1000 = 2. Rounding down
          // would end the poll before the time-out is due and make the loop spin.
          timeout_ms = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
        }
      }
      const int ready = ::poll(polled, count, timeout_ms);
      if (ready < 0) continue;
      // Reading resets the counter; otherwise poll would return at once every time. The queue is
      // swapped out after this, at the top of the loop, so work queued before the read is not
      // missed.
      if ((polled[0].revents & POLLIN) != 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wake, &value, sizeof(value));
      }
      if (m_channel == nullptr) continue;
      for (size_t i = 1; i < count; ++i) {
        const short got = polled[i].revents;
        if (got == 0) continue;
        // An error or hang-up is passed as readable and writable, so that c-ares uses the socket
        // and meets the failure.
        const bool readable = (got & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool writable = (got & (POLLOUT | POLLERR | POLLHUP)) != 0;
        ares_process_fd(m_channel, readable ? polled[i].fd : ARES_SOCKET_BAD,
                        writable ? polled[i].fd : ARES_SOCKET_BAD);
      }
      // Time-outs.
      ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;  // a `done` returned, or a configuration was applied
  bool m_thread_started = false;
  std::thread::id m_thread_id;
  int m_wake = -1;
  // Starts at 1 because 0 means no lookup, both as a returned id and in `m_calling`.
  LookupId m_next = 1;
  std::deque<std::shared_ptr<Lookup>> m_starts;
  std::unordered_map<LookupId, std::shared_ptr<Lookup>> m_pending;  // neither answered nor cancelled
  LookupId m_calling = 0;                                           // whose `done` runs now
  std::optional<Config> m_config;
  uint64_t m_config_requested = 0;
  uint64_t m_config_applied = 0;
  int m_config_result = 0;

  // The thread's alone.
  ares_channel m_channel = nullptr;
  std::optional<Config> m_current;
  size_t m_queries = 0;
};

Resolver& GetResolver() {
  static Resolver* const resolver = new Resolver;  // lookups may run while statics are destroyed
  return *resolver;
}

}  // namespace

// Exceptions, such as lack of memory, become 0 here.
LookupId StartNameLookup(const char* node, const char* service, const addrinfo* hints, LookupDone done) noexcept {
  if (node == nullptr || !done) return 0;
  try {
    auto lookup = std::make_unique<Lookup>();
    lookup->node = node;
    if (service != nullptr) lookup->service = std::string(service);
    if (hints != nullptr) {
      lookup->hints.ai_flags = AresFlagsOf(hints->ai_flags);
      lookup->hints.ai_family = hints->ai_family;
      lookup->hints.ai_socktype = hints->ai_socktype;
      lookup->hints.ai_protocol = hints->ai_protocol;
    } else {
      lookup->hints.ai_family = AF_UNSPEC;
    }
    lookup->done = std::move(done);
    return GetResolver().Start(std::move(lookup));
  } catch (...) {
    return 0;
  }
}

bool CancelNameLookup(LookupId id) noexcept {
  // 0 in `m_calling` means that no `done` runs, so Cancel(0) would wait until one happened to
  // start.
  if (id == 0) return false;
  try {
    return GetResolver().Cancel(id);
  } catch (...) {
    return false;
  }
}

int UseNameServers(const std::string& servers, uint32_t timeout_ms) noexcept {
  try {
    return GetResolver().UseServers(servers, timeout_ms);
  } catch (...) {
    return EAI_FAIL;
  }
}

}  // namespace win32
