/*
 * Answers DNS queries over UDP on the loopback address from a scripted table. The constructor
 * binds the socket and starts a thread running Serve, which waits for a datagram, has AnswerTo
 * parse it and build the reply, and sends that back to the asker. The mutex guards the records,
 * the silent flag and the query list, which test threads set and read while the server runs. A
 * byte in the m_wake pipe ends the thread.
 */
#include "doubles/fake_dns_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "win32/network/name_lookups.h"

namespace oru::test {
namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAaaa = 28;
constexpr size_t kHeaderSize = 12;

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

FakeDnsServer::FakeDnsServer() {
  m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // No port was set, so the system picked a free one at bind; it is read back here for Address.
  socklen_t size = sizeof(address);
  ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
  m_port = ntohs(address.sin_port);
  EXPECT_EQ(::pipe2(m_wake, O_CLOEXEC), 0);
  // Started last, as Serve uses the socket and the pipe from its first step.
  m_thread = std::thread([this] { Serve(); });
}

FakeDnsServer::~FakeDnsServer() {
  const char stop = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
  // The descriptors are closed only after the join, since the thread may still be polling them.
  m_thread.join();
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  ::close(m_socket);
}

std::string FakeDnsServer::Address() const { return "127.0.0.1:" + std::to_string(m_port); }

void FakeDnsServer::Script(const std::string& name, std::vector<std::string> ipv4, std::vector<std::string> ipv6) {
  std::string lowered;
  // AnswerTo lowercases the name it is asked for, so keys must be lowercase to match. It also
  // builds names without a final dot, so script "a.test" and not "a.test.".
  for (const char c : name) lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::lock_guard lock(m_mutex);
  m_records[lowered] = Records{std::move(ipv4), std::move(ipv6)};
}

void FakeDnsServer::SetSilent(bool silent) {
  std::lock_guard lock(m_mutex);
  m_silent = silent;
}

std::vector<std::string> FakeDnsServer::Queries() const {
  std::lock_guard lock(m_mutex);
  return m_queries;
}

void FakeDnsServer::AwaitQueries(size_t count) const {
  std::unique_lock lock(m_mutex);
  // Counts every query recorded so far, including those from before this call, and waits without a
  // time limit.
  m_changed.wait(lock, [&] { return m_queries.size() >= count; });
}

void FakeDnsServer::Serve() {
  for (;;) {
    pollfd polled[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) continue;
    // Checked before the socket, so a stop wins over a query that is already waiting.
    if (polled[1].revents != 0) return;
    uint8_t query[512];
    sockaddr_storage from{};
    socklen_t from_size = sizeof(from);
    const ssize_t got = ::recvfrom(m_socket, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got <= 0) continue;
    const std::vector<uint8_t> answer = AnswerTo(query, static_cast<size_t>(got));
    if (answer.empty()) continue;
    ::sendto(m_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
  }
}

std::vector<uint8_t> FakeDnsServer::AnswerTo(const uint8_t* query, size_t size) {
  // The shortest question is 5 bytes: the zero byte ending an empty name, 2 for the type and 2 for
  // the class.
  if (size < kHeaderSize + 5) return {};
  // The one question: its labels, type and class.
  std::string name;
  size_t at = kHeaderSize;
  while (at < size && query[at] != 0) {
    const size_t length = query[at++];
    if (at + length > size) return {};
    if (!name.empty()) name.push_back('.');
    for (size_t i = 0; i < length; ++i) {
      name.push_back(static_cast<char>(std::tolower(query[at + i])));
    }
    at += length;
  }
  if (at + 5 > size) return {};
  // `at` is on the zero byte that ends the name. For "a.test" the labels take bytes 12 to 18, the
  // zero is at 19, the type at 20 and the question ends at 24.
  const size_t question_end = at + 5;
  const uint16_t type = Get16(query + at + 1);
  Records records;
  bool known = false;
  {
    std::lock_guard lock(m_mutex);
    // Recorded before the silent check, so AwaitQueries also sees queries that get no answer.
    m_queries.push_back(name + (type == kTypeAaaa ? " AAAA" : type == kTypeA ? " A" : " other"));
    m_changed.notify_all();
    if (m_silent) return {};
    const auto found = m_records.find(name);
    known = found != m_records.end();
    // Copied so that the reply can be built without holding the lock.
    if (known) records = found->second;
  }
  std::vector<std::vector<uint8_t>> data;
  for (const std::string& text : type == kTypeA ? records.ipv4 : type == kTypeAaaa ? records.ipv6
                                                                                       : std::vector<std::string>{}) {
    std::vector<uint8_t> bytes(type == kTypeA ? 4 : 16);
    // Text that does not parse as an address of the asked type is left out of the reply.
    if (::inet_pton(type == kTypeA ? AF_INET : AF_INET6, text.c_str(), bytes.data()) == 1) data.push_back(bytes);
  }
  std::vector<uint8_t> out;
  Put16(out, Get16(query));                       // id
  // A scripted name with no address of the asked type still gets 0x8180, with zero answers; only
  // an unscripted name gets 0x8183.
  Put16(out, known ? 0x8180 : 0x8183);            // a response, recursion; "no such name" when unknown
  Put16(out, 1);                                  // the question
  Put16(out, static_cast<uint16_t>(data.size()));  // answers
  Put16(out, 0);
  Put16(out, 0);
  out.insert(out.end(), query + kHeaderSize, query + question_end);
  for (const auto& bytes : data) {
    // The top two bits mark a pointer and the rest is offset 12, where the question was copied
    // right behind the header.
    Put16(out, 0xC00C);  // the question's name
    Put16(out, type);
    Put16(out, 1);  // IN
    // The TTL is a 32-bit field, written as a high half of 0 and a low half of 60.
    Put16(out, 0);
    Put16(out, 60);  // TTL
    Put16(out, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

ScopedNameServers::ScopedNameServers(const FakeDnsServer& server, uint32_t timeout_ms) {
  // Only the address text is handed over, so the server must stay alive for as long as lookups
  // should be answered.
  EXPECT_EQ(win32::UseNameServers(server.Address(), timeout_ms), 0);
}

ScopedNameServers::~ScopedNameServers() { win32::UseNameServers(""); }

}  // namespace oru::test
