// Name resolution of the process (what Windows' GetAddrInfoEx is, with its
// cancel handle), over c-ares. Every lookup is answered on one resolver
// thread of the layer's, started by the first lookup and kept for the
// process; nothing starts a thread per lookup, and a lookup can be cancelled
// at once, whatever the name servers do: a stop never waits for a resolver's
// time-out. getaddrinfo (winsock.h) is built on it.
//
// The configuration is the system's: /etc/resolv.conf and the hosts file, as
// the system's resolver reads them, with its defaults where the file says
// nothing (a time-out of 5 s and 2 attempts).
//
// Threading: every call is thread-safe. A lookup's `done` runs on the
// resolver thread and must not block there.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// One address a lookup found, as the socket calls take it.
struct LookupAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

struct NameLookupAnswer {
  // 0, or the EAI code the system's getaddrinfo gives for the same failure
  // (EAI_NONAME, EAI_AGAIN for a server that did not answer, ...).
  int error = 0;
  // In the resolver's order of preference; never empty on 0.
  std::vector<LookupAddress> addresses;
};

using LookupId = uint64_t;
using LookupDone = std::function<void(NameLookupAnswer&& answer)>;

// Starts the lookup of `node` for `service` (a port number or name; null:
// port 0) with the family, socket type, protocol and flags of `hints` (null:
// any). `done` is called once, on the resolver thread, unless the lookup is
// cancelled first. 0 when no lookup could be started: `done` is never called.
LookupId StartNameLookup(const char* node, const char* service, const addrinfo* hints, LookupDone done) noexcept;

// Once it returns, the lookup's `done` has returned or is never called:
// true when the lookup was still unanswered (its `done` is dropped), false
// when it was answered or is unknown. From the resolver thread (within a
// `done`) it never waits.
bool CancelNameLookup(LookupId id) noexcept;

// Tests: lookups from now on ask only `servers` ("127.0.0.1:5300", c-ares's
// comma-separated form), with neither the hosts file nor search domains and
// with a time-out of `timeout_ms` per attempt; an empty list gives the
// system's configuration back. Lookups still unanswered then fail
// (EAI_AGAIN). 0, or EAI_FAIL when the list is refused.
int UseNameServers(const std::string& servers, uint32_t timeout_ms = 5000) noexcept;

}  // namespace win32

#pragma GCC visibility pop
