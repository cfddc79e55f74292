// A local HTTP/1.1 server for tests, plain or over TLS, on 127.0.0.1 and an
// ephemeral port, started by the test that owns it; also a proxy, whose
// paths are the absolute URLs clients ask it for. Each path is scripted
// (status, headers, body, a redirect, a hold before the answer or a pause
// within the body) and every request is recorded. One connection per
// request ("Connection: close"); a path without a script answers 404 with
// an empty body.
//
// Clients reach it under a name through libcurl's connect-to entries
// (ConnectTo). Thread-safe; the destructor lets every held answer go, closes
// the connections and joins its threads.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oru::test {

struct ScriptedResponse {
  ScriptedResponse(int status_ = 200, std::vector<std::pair<std::string, std::string>> headers_ = {},
                   std::string body_ = {}, std::string location_ = {})
      : status(status_), headers(std::move(headers_)), body(std::move(body_)), location(std::move(location_)) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
  std::string body;
  std::string location;  // a "Location" header when not empty
  // Nothing is sent until Release(path).
  bool hold = false;
  // No Content-Length: the body ends where the connection does.
  bool no_length = false;
  // This many body bytes are sent, then the rest waits for Release(path).
  std::optional<size_t> pause_after;
  // As a proxy (the path is the absolute URL asked for): a request without
  // this Proxy-Authorization value gets 407 with a Proxy-Authenticate
  // header of `proxy_challenge` instead.
  std::string proxy_authorization;
  std::string proxy_challenge;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class HttpTestServer {
 public:
  struct Tls {
    std::vector<std::vector<uint8_t>> chain;  // the server's certificate first
    std::shared_ptr<EVP_PKEY> key;
  };

  explicit HttpTestServer(std::optional<Tls> tls = std::nullopt);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const noexcept { return m_port; }
  // "name:port_asked:127.0.0.1:port()".
  std::string ConnectTo(const std::string& name, uint16_t port_asked) const;

  // The answer to `path` (the target without its query) from now on.
  void Script(const std::string& path, ScriptedResponse response);
  // Lets held and paused answers of `path` go on, now and later.
  void Release(const std::string& path);
  // Blocks until `count` answers of `path` have been held or paused.
  void AwaitWaiting(const std::string& path, size_t count = 1);
  // Blocks until `count` requests were recorded.
  void AwaitRequests(size_t count);
  // Blocks until no connection is open.
  void AwaitIdle();

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount(const std::string& path) const;

 private:
  void Accept();
  void Serve(int fd);
  // Blocks while `path` is not released and the server runs.
  void Wait(const std::string& path);

  SSL_CTX* m_tls = nullptr;
  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;
  std::thread m_acceptor;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::map<std::string, ScriptedResponse> m_scripts;
  std::map<std::string, bool> m_released;
  std::map<std::string, size_t> m_waiting;
  std::vector<RecordedRequest> m_requests;
  std::vector<int> m_open;
  std::vector<std::thread> m_connections;
};

}  // namespace oru::test
