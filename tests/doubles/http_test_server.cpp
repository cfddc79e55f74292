/*
 * Answers HTTP requests on a loopback socket from scripts keyed by path. An acceptor thread polls
 * the listener and a wake pipe and gives each accepted connection a thread of its own, which reads
 * one request, records it, copies the script, answers and closes. One mutex guards the scripts,
 * records, wait counts and open sockets, and one condition variable wakes both the test's Await
 * calls and the answers held in Wait(). Teardown has to stop the acceptor before it joins the
 * connection threads.
 */
#include "doubles/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace oru::test {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// One connection, plain or over TLS.
class Connection {
 public:
  // The TLS handshake runs here, on the connection's own thread, so a slow client does not hold up
  // the acceptor. A failed handshake only sets the flag: Read() then gives 0 and Write() false.
  Connection(int fd, SSL_CTX* tls) : m_fd(fd) {
    if (tls == nullptr) return;
    m_ssl = SSL_new(tls);
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, fd) != 1 || SSL_accept(m_ssl) != 1) m_failed = true;
  }
  ~Connection() {
    if (m_ssl != nullptr) {
      // OpenSSL forbids SSL_shutdown after a fatal error on the connection. SSL_free leaves the
      // descriptor open, and Serve() closes it.
      if (!m_failed) SSL_shutdown(m_ssl);
      SSL_free(m_ssl);
    }
  }
  bool failed() const { return m_failed; }

  // 0 at the end or on failure.
  size_t Read(char* buffer, size_t size) {
    if (m_failed) return 0;
    if (m_ssl != nullptr) {
      const int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    const ssize_t n = ::recv(m_fd, buffer, size, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  bool Write(const std::string& data, size_t from = 0, size_t count = std::string::npos) {
    // The default count shrinks to what is left after `from`, which must not exceed the size or
    // the subtraction wraps.
    count = std::min(count, data.size() - from);
    while (count > 0 && !m_failed) {
      // The cap keeps the length within the int that SSL_write takes. If each call takes its whole
      // chunk, 150000 bytes go out as 65536, 65536 and 18928.
      const size_t chunk = std::min<size_t>(count, 64 * 1024);
      long n = 0;
      if (m_ssl != nullptr) {
        n = SSL_write(m_ssl, data.data() + from, static_cast<int>(chunk));
      } else {
        n = ::send(m_fd, data.data() + from, chunk, MSG_NOSIGNAL);
      }
      if (n <= 0) {
        m_failed = true;
        return false;
      }
      from += static_cast<size_t>(n);
      count -= static_cast<size_t>(n);
    }
    return !m_failed;
  }

 private:
  int m_fd;
  SSL* m_ssl = nullptr;
  bool m_failed = false;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return text.substr(b, e - b);
}

// Reads one request; false when the client went away first.
bool ReadRequest(Connection& c, RecordedRequest* request) {
  std::string data;
  char buffer[16 * 1024];
  size_t header_end = std::string::npos;
  // The blank line may be split between two reads, so the search covers all the data so far.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const size_t n = c.Read(buffer, sizeof(buffer));
    if (n == 0) return false;
    data.append(buffer, n);
  }
  const std::string head = data.substr(0, header_end);
  // The last read may have gone past the blank line; those bytes are the start of the body.
  std::string body = data.substr(header_end + 4);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t space1 = request_line.find(' ');
  const size_t space2 = request_line.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) return false;
  request->method = request_line.substr(0, space1);
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4.
  request->target = request_line.substr(space1 + 1, space2 - space1 - 1);
  // line_end stands on the CR LF before the next header. The head was cut ahead of the blank line,
  // so the last header has no line end and stops the loop.
  while (line_end != std::string::npos) {
    const size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const size_t colon = line.find(':');
    // Only the first colon splits, so a value such as "host:80" stays whole. A repeated name keeps
    // its last value.
    if (colon != std::string::npos) request->headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    line_end = next;
  }
  size_t length = 0;
  if (auto found = request->headers.find("content-length"); found != request->headers.end()) {
    length = static_cast<size_t>(std::stoull(found->second));
  }
  while (body.size() < length) {
    const size_t n = c.Read(buffer, sizeof(buffer));
    if (n == 0) return false;
    body.append(buffer, n);
  }
  request->body = body.substr(0, length);
  return true;
}

}  // namespace

HttpTestServer::HttpTestServer(std::optional<Tls> tls) {
  // A client that hangs up must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls.has_value()) {
    m_tls = SSL_CTX_new(TLS_server_method());
    Require(m_tls != nullptr, "a TLS context");
    SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION);
    for (size_t i = 0; i < tls->chain.size(); ++i) {
      // d2i_X509 moves the pointer it is given, hence a local one.
      const unsigned char* p = tls->chain[i].data();
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(tls->chain[i].size()));
      Require(cert != nullptr, "decoding a certificate");
      if (i == 0) {
        Require(SSL_CTX_use_certificate(m_tls, cert) == 1, "the server's certificate");
        // The context holds its own reference to the server's certificate, so this one is dropped.
        // SSL_CTX_add_extra_chain_cert instead takes the pointer over, so a chain certificate must
        // not be freed here.
        X509_free(cert);
      } else {
        Require(SSL_CTX_add_extra_chain_cert(m_tls, cert) == 1, "a chain certificate");
      }
    }
    Require(SSL_CTX_use_PrivateKey(m_tls, tls->key.get()) == 1, "the server's key");
  }
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Require(m_listener >= 0, "a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below.
  address.sin_port = 0;
  Require(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0, "binding");
  Require(::listen(m_listener, 16) == 0, "listening");
  socklen_t size = sizeof(address);
  Require(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0, "the port");
  m_port = ntohs(address.sin_port);
  Require(::pipe2(m_wake, O_CLOEXEC) == 0, "a pipe");
  // Started last, because the thread uses the listener and the pipe at once.
  m_acceptor = std::thread(&HttpTestServer::Accept, this);
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the mutex, so that a thread in Wait() cannot miss it between testing its condition
    // and going to sleep.
    m_stopping = true;
  }
  m_changed.notify_all();
  const char stop = 1;
  (void)!::write(m_wake[1], &stop, 1);
  // Only the acceptor adds to m_open and m_connections. Once it has ended, both lists can no
  // longer grow.
  m_acceptor.join();
  {
    std::lock_guard lock(m_mutex);
    // Ends reads and writes that still block on a client, which would otherwise keep the joins
    // below waiting.
    for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the mutex, since each Serve() needs it to leave m_open.
  for (std::thread& t : m_connections) t.join();
  ::close(m_listener);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  if (m_tls != nullptr) SSL_CTX_free(m_tls);
}

std::string HttpTestServer::ConnectTo(const std::string& name, uint16_t port_asked) const {
  return name + ":" + std::to_string(port_asked) + ":127.0.0.1:" + std::to_string(m_port);
}

void HttpTestServer::Script(const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(m_mutex);
  m_scripts[path] = std::move(response);
  // A new script closes the gate again: a Release() made before this call does not count for it.
  m_released[path] = false;
}

void HttpTestServer::Release(const std::string& path) {
  {
    std::lock_guard lock(m_mutex);
    m_released[path] = true;
  }
  m_changed.notify_all();
}

void HttpTestServer::AwaitWaiting(const std::string& path, size_t count) {
  std::unique_lock lock(m_mutex);
  // The count only grows and neither Release() nor Script() resets it, so a second hold on the
  // same path is awaited with 2.
  m_changed.wait(lock, [&] { return m_waiting[path] >= count; });
}

void HttpTestServer::AwaitRequests(size_t count) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_requests.size() >= count; });
}

void HttpTestServer::AwaitIdle() {
  std::unique_lock lock(m_mutex);
  // Also true before the first connection is accepted, so wait for the request first.
  m_changed.wait(lock, [&] { return m_open.empty(); });
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

size_t HttpTestServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(), [&](const RecordedRequest& r) {
    // Without a '?' find gives npos and the whole target is compared.
    return r.target.substr(0, r.target.find('?')) == path;
  }));
}

void HttpTestServer::Accept() {
  for (;;) {
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listener, so a stop wins over clients still queued.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(m_mutex);
    // Listed before its thread starts, so that Serve() finds the number to remove.
    m_open.push_back(fd);
    m_connections.emplace_back(&HttpTestServer::Serve, this, fd);
  }
}

void HttpTestServer::Wait(const std::string& path) {
  std::unique_lock lock(m_mutex);
  ++m_waiting[path];
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return m_stopping || m_released[path]; });
}

void HttpTestServer::Serve(int fd) {
  {
    Connection connection(fd, m_tls);
    RecordedRequest request;
    if (!connection.failed() && ReadRequest(connection, &request)) {
      const std::string path = request.target.substr(0, request.target.find('?'));
      ScriptedResponse response;
      // Stays in force when the path has no script.
      response.status = 404;
      {
        std::lock_guard lock(m_mutex);
        // Recorded before any hold, so AwaitRequests() can return while the answer is still held.
        m_requests.push_back(request);
        if (auto found = m_scripts.find(path); found != m_scripts.end()) response = found->second;
      }
      if (!response.proxy_authorization.empty()) {
        const auto sent = request.headers.find("proxy-authorization");
        if (sent == request.headers.end() || sent->second != response.proxy_authorization) {
          // Replaces the whole answer, hold and pause included, so a refused request is answered
          // at once.
          response = ScriptedResponse(407, {{"Proxy-Authenticate", response.proxy_challenge}});
        }
      }
      m_changed.notify_all();
      if (response.hold) Wait(path);
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
      for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
      if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
      if (!response.no_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      head += "Connection: close\r\n\r\n";
      if (connection.Write(head)) {
        // With pause_after 4 and a body of 10 bytes, 4 go out, Wait() blocks, then 6 follow. A
        // value of 10 or more sends the body without a pause. A path already released does not
        // block.
        if (response.pause_after.has_value() && *response.pause_after < response.body.size()) {
          if (connection.Write(response.body, 0, *response.pause_after)) {
            Wait(path);
            connection.Write(response.body, *response.pause_after);
          }
        } else {
          connection.Write(response.body);
        }
      }
    }
  }
  {
    // Out of the list first: a number closed here may be reused at once.
    std::lock_guard lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  m_changed.notify_all();
}

}  // namespace oru::test
