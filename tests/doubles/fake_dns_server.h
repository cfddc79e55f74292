// A name server for tests on 127.0.0.1 and an ephemeral UDP port: it answers
// the A and AAAA records scripted for a name, "no such name" for any other,
// or, while silent, reads every query and answers none (a server that never
// answers, as one behind a dead network). Every query is recorded.
//
// ScopedNameServers makes the layer's resolver ask only this server, with a
// time-out per attempt of an hour by default, so that no test can pass by
// waiting one out; the system's configuration comes back after it.
//
// Thread-safe; the destructor stops the server's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oru::test {

class FakeDnsServer {
 public:
  FakeDnsServer();
  ~FakeDnsServer();
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;

  uint16_t port() const noexcept { return m_port; }
  // "127.0.0.1:port", as win32::UseNameServers takes it.
  std::string Address() const;

  // `name` (any case) answers these addresses (texts) from now on.
  void Script(const std::string& name, std::vector<std::string> ipv4, std::vector<std::string> ipv6 = {});
  void SetSilent(bool silent);

  // The queries received, as "name A" or "name AAAA" (names lower-cased).
  std::vector<std::string> Queries() const;
  // Blocks until `count` queries have come.
  void AwaitQueries(size_t count) const;

 private:
  struct Records {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
  };
  void Serve();
  std::vector<uint8_t> AnswerTo(const uint8_t* query, size_t size);

  int m_socket = -1;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<std::string, Records> m_records;
  bool m_silent = false;
  std::vector<std::string> m_queries;
};

class ScopedNameServers {
 public:
  explicit ScopedNameServers(const FakeDnsServer& server, uint32_t timeout_ms = 3'600'000);
  ~ScopedNameServers();
  ScopedNameServers(const ScopedNameServers&) = delete;
  ScopedNameServers& operator=(const ScopedNameServers&) = delete;
};

}  // namespace oru::test
