#include "win32/network/name_lookups.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doubles/fake_dns_server.h"

namespace win32 {
namespace {

using oru::test::FakeDnsServer;
using oru::test::ScopedNameServers;

// Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form
// for an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
std::string Text(const LookupAddress& a) {
  char text[INET6_ADDRSTRLEN] = {};
  std::string out;
  if (a.family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr, text, sizeof(text));
    out += text;
    out += ':';
    out += std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(&a.address)->sin_port));
    return out;
  }
  ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr, text, sizeof(text));
  out += '[';
  out += text;
  out += "]:";
  out += std::to_string(ntohs(reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_port));
  return out;
}

// One lookup's answer, waited for.
class AwaitedAnswer {
 public:
  LookupDone Done() {
    return [this](NameLookupAnswer&& answer) {
      std::lock_guard lock(m_mutex);
      m_answer = std::move(answer);
      m_changed.notify_all();
    };
  }
  NameLookupAnswer Await() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_answer.has_value(); });
    return *m_answer;
  }
  bool Answered() {
    std::lock_guard lock(m_mutex);
    return m_answer.has_value();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<NameLookupAnswer> m_answer;
};

class NameLookupsTest : public ::testing::Test {
 protected:
  NameLookupsTest() {
    server_.Script("probe.ztr.test", {"127.0.0.1", "127.0.0.2"}, {"::1"});
    server_.Script("v4only.ztr.test", {"127.0.0.3"});
  }

  FakeDnsServer server_;
  ScopedNameServers servers_{server_};
};

// What the server answers is what a lookup gives, in its order, with the
// service's port; a name it does not know fails as the system's resolver
// fails it, and a numeric name needs no server.
TEST_F(NameLookupsTest, AnswersAreTheServersAddressesInOrder) {
  const struct {
    const char* node;
    const char* service;
    int family;
    int error;
    std::vector<std::string> addresses;
  } cases[] = {
      {"probe.ztr.test", "80", AF_INET, 0, {"127.0.0.1:80", "127.0.0.2:80"}},
      {"PROBE.ztr.test", "443", AF_INET6, 0, {"[::1]:443"}},
      {"v4only.ztr.test", nullptr, AF_INET, 0, {"127.0.0.3:0"}},
      {"v4only.ztr.test", "80", AF_INET6, EAI_NONAME, {}},
      {"unknown.ztr.test", "80", AF_INET, EAI_NONAME, {}},
      {"192.0.2.7", "8080", AF_INET, 0, {"192.0.2.7:8080"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.family));
    addrinfo hints{};
    hints.ai_family = c.family;
    hints.ai_socktype = SOCK_STREAM;
    AwaitedAnswer awaited;
    ASSERT_NE(StartNameLookup(c.node, c.service, &hints, awaited.Done()), 0u);
    const NameLookupAnswer answer = awaited.Await();
    EXPECT_EQ(answer.error, c.error);
    std::vector<std::string> texts;
    for (const LookupAddress& a : answer.addresses) {
      EXPECT_EQ(a.family, c.family);
      EXPECT_EQ(a.socktype, SOCK_STREAM);
      texts.push_back(Text(a));
    }
    EXPECT_EQ(texts, c.addresses);
  }
  const std::vector<std::string> queries = server_.Queries();
  EXPECT_EQ(std::count(queries.begin(), queries.end(), "192.0.2.7 A"), 0);
}

// A cancelled lookup is never answered, however long its server takes; a
// lookup answered before is not cancelled any more.
TEST_F(NameLookupsTest, ACancelledLookupIsNeverAnswered) {
  server_.SetSilent(true);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  AwaitedAnswer hanging;
  const LookupId id = StartNameLookup("probe.ztr.test", "80", &hints, hanging.Done());
  ASSERT_NE(id, 0u);
  server_.AwaitQueries(1);
  EXPECT_TRUE(CancelNameLookup(id));
  EXPECT_FALSE(CancelNameLookup(id));
  EXPECT_FALSE(hanging.Answered());

  // The resolver goes on with other lookups.
  server_.SetSilent(false);
  AwaitedAnswer next;
  const LookupId answered = StartNameLookup("v4only.ztr.test", "80", &hints, next.Done());
  EXPECT_EQ(next.Await().error, 0);
  EXPECT_FALSE(CancelNameLookup(answered));
  EXPECT_FALSE(hanging.Answered());
  EXPECT_FALSE(CancelNameLookup(0));
  EXPECT_EQ(StartNameLookup(nullptr, "80", &hints, next.Done()), 0u);
}

}  // namespace
}  // namespace win32
