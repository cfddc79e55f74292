#include "platform_utils/url.h"

#include <gtest/gtest.h>

#include <string>

namespace oru::network {
namespace {

// The text in the width under test (test texts are ASCII).
template <class CharT>
std::basic_string<CharT> Widen(const std::string& text) {
  return std::basic_string<CharT>(text.begin(), text.end());
}

template <class CharT>
std::string Narrow(std::basic_string_view<CharT> text) {
  std::string result;
  for (CharT c : text) result.push_back(static_cast<char>(c));
  return result;
}

// scheme|login|password|host|port|path|query|fragment|flags (login,
// password, query, fragment).
template <class CharT>
std::string Describe(const UrlComponents<CharT>& u) {
  std::string text;
  for (const UrlRange<CharT>* r : {&u.scheme, &u.login, &u.password, &u.host, &u.port, &u.path, &u.query, &u.fragment}) {
    text += Narrow(r->view()) + "|";
  }
  for (uint8_t flag : {u.emptyLogin, u.emptyPassword, u.emptyQuery, u.emptyFragment}) text += flag != 0 ? "1" : "0";
  return text;
}

struct ParseCase {
  const char* text;
  const char* parts;   // Describe() of the record, or null when it throws
  const char* error;   // the message thrown, or null
  const char* built;   // MakeUrl of the record, or null when it is not built
};

const ParseCase kParseCases[] = {
    {"s://u:p@h:8080/a/b?x=1#f", "s|u|p|h|8080|a/b|x=1|f|0000", nullptr, "s://u:p@h:8080/a/b?x=1#f"},
    {"localhost:8080/x", "|||localhost|8080|x|||0000", nullptr, "localhost:8080/x"},
    {"host:80?x", "host|||||80|x||0000", nullptr, "host:/80?x"},
    {"news:comp.lang", "news|||||comp.lang|||0000", nullptr, "news:/comp.lang"},
    {"u:p@h", "|u|p|h|||||0000", nullptr, "u:p@h"},
    {"a:x@b@h", "|b|x|h|||||0000", nullptr, "b:x@h"},
    {"s://[::1]:443/", "s|||[::1]|443||||0000", nullptr, "s://[::1]:443"},
    {"URL:s://h/", "s|||h|||||0000", nullptr, "s://h"},
    {"URL:", "||||||||0000", nullptr, nullptr},
    {"MAILTO:me", "MAILTO|||||me|||0000", nullptr, "MAILTO:me"},
    {"x?", "|||x|||||0010", nullptr, "x/?"},
    {"x", "|||x|||||0000", nullptr, "x"},
    {"s://h/p#", "s|||h||p|||0001", nullptr, "s://h/p#"},
    {"s://@h", "s|||h|||||1000", nullptr, "s://@h"},
    {"s://u:@h", "s|u||h|||||0100", nullptr, "s://u:@h"},
    {"s://h:", "s|||h|||||0000", nullptr, "s://h"},
    {"s://", nullptr, "No authority information or path present after URL scheme", nullptr},
    {"s:", nullptr, "If URL without scheme contains a colon after host it must contain a port after colon", nullptr},
    {"s://[::1/", nullptr, "Host name is specified the IPv6 address, which is not closed by ']'", nullptr},
    {":p@h", nullptr, "URL string can not contain password without a user name", nullptr},
    {"s://:80", nullptr, "URL string can not contain port without a host name or address", nullptr},
    {"u@/x", nullptr, "URL string con not contain user information without a host name or address", nullptr},
};

template <class CharT>
void RunParseCases() {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    const std::basic_string<CharT> text = Widen<CharT>(c.text);
    UrlComponents<CharT> url;
    if (c.error != nullptr) {
      try {
        ParseUrl(text.data(), text.size(), url);
        ADD_FAILURE() << "no exception";
      } catch (const UrlSyntaxError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      continue;
    }
    ParseUrl(text.data(), text.size(), url);
    EXPECT_EQ(Describe(url), c.parts);
    if (c.built != nullptr) {
      const auto built = MakeUrl(url);
      EXPECT_EQ(Narrow(built.view()), c.built);
    }
  }
}

TEST(UrlTest, ParsesAndBuildsEightBitText) { RunParseCases<char>(); }

TEST(UrlTest, ParsesAndBuildsSixteenBitTextByTheSameRules) { RunParseCases<char16_t>(); }

// Records no text parses into, in the width under test.
template <class CharT>
void RunBuildCases() {
  const std::basic_string<CharT> file = Widen<CharT>("file");
  const std::basic_string<CharT> mailto = Widen<CharT>("MailTo");
  const std::basic_string<CharT> s = Widen<CharT>("s");
  const std::basic_string<CharT> h = Widen<CharT>("h");
  const std::basic_string<CharT> v6 = Widen<CharT>("::1");
  const std::basic_string<CharT> port = Widen<CharT>("443");
  const std::basic_string<CharT> path = Widen<CharT>("c:/a");
  const std::basic_string<CharT> me = Widen<CharT>("me");
  const std::basic_string<CharT> x = Widen<CharT>("x");
  const std::basic_string<CharT> bracketed = Widen<CharT>("[fe80::1]");
  const auto range = [](const std::basic_string<CharT>& t) { return UrlRange<CharT>{t.data(), t.data() + t.size()}; };

  struct Case {
    const char* name;
    UrlComponents<CharT> url;
    const char* built;  // or the message thrown
    bool throws;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, auto fill, const char* expected, bool throws) {
    UrlComponents<CharT> u;
    fill(u);
    cases.push_back(Case{name, u, expected, throws});
  };
  add("empty", [](auto&) {}, "URL scheme must be followed by authority or path, witch are both absent", true);
  add("scheme only", [&](auto& u) { u.scheme = range(s); },
      "URL scheme must be followed by authority or path, witch are both absent", true);
  add("file path", [&](auto& u) { u.scheme = range(file); u.path = range(path); }, "file:///c:/a", false);
  add("mailto path", [&](auto& u) { u.scheme = range(mailto); u.path = range(me); }, "MailTo:me", false);
  add("empty login", [&](auto& u) { u.scheme = range(s); u.host = range(h); u.emptyLogin = 1; }, "s://@h", false);
  add("ipv6 with port", [&](auto& u) { u.scheme = range(s); u.host = range(v6); u.port = range(port); },
      "s://[::1]:443", false);
  add("scheme host path", [&](auto& u) { u.scheme = range(s); u.host = range(h); u.path = range(me); }, "s://h/me",
      false);
  add("bracketed host", [&](auto& u) { u.scheme = range(s); u.host = range(bracketed); u.port = range(port); },
      "s://[fe80::1]:443", false);
  add("empty query flag", [&](auto& u) { u.host = range(h); u.emptyQuery = 1; }, "h/?", false);
  add("port without host", [&](auto& u) { u.port = range(port); u.path = range(me); },
      "URL string can not contain port without a host name or address", true);
  add("login without host", [&](auto& u) { u.login = range(x); u.path = range(me); },
      "URL string can not contain user information without host information", true);
  add("password without login", [&](auto& u) { u.password = range(x); u.host = range(h); },
      "URL string can not contain password without a user name", true);
  add("query flag with query", [&](auto& u) { u.host = range(h); u.query = range(x); u.emptyQuery = 1; },
      "URL query information is not consistent, empty query flag is set with non-empty query", true);
  add("fragment flag with fragment", [&](auto& u) { u.host = range(h); u.fragment = range(x); u.emptyFragment = 1; },
      "URL fragment information is not consistent, empty fragment flag is set with non-empty fragment", true);
  add("login flag with login", [&](auto& u) { u.host = range(h); u.login = range(x); u.emptyLogin = 1; },
      "URL login information is not consistent, empty login flag is set with non-empty login", true);
  add("password flag with password",
      [&](auto& u) { u.host = range(h); u.login = range(me); u.password = range(x); u.emptyPassword = 1; },
      "URL password information is not consistent, empty password flag is set with non-empty password", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.throws) {
      try {
        (void)MakeUrl(c.url);
        ADD_FAILURE() << "no exception";
      } catch (const UrlSyntaxError& e) {
        EXPECT_STREQ(e.what(), c.built);
      }
    } else {
      EXPECT_EQ(Narrow(MakeUrl(c.url).view()), c.built);
    }
  }
}

TEST(UrlTest, BuilderRefusesRecordsNoTextCouldGive) {
  RunBuildCases<char>();
  RunBuildCases<char16_t>();
}

}  // namespace
}  // namespace oru::network
