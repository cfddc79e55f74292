#include "platform_utils/url.h"

namespace oru::network {
namespace {

constexpr const char* kNoAuthority = "No authority information or path present after URL scheme";
constexpr const char* kPasswordWithoutUser = "URL string can not contain password without a user name";
constexpr const char* kOpenIpv6 = "Host name is specified the IPv6 address, which is not closed by ']'";
constexpr const char* kColonWithoutPort =
    "If URL without scheme contains a colon after host it must contain a port after colon";
constexpr const char* kPortWithoutHost = "URL string can not contain port without a host name or address";
constexpr const char* kParsedUserWithoutHost =
    "URL string con not contain user information without a host name or address";
constexpr const char* kBuiltUserWithoutHost = "URL string can not contain user information without host information";
constexpr const char* kNothingAfterScheme = "URL scheme must be followed by authority or path, witch are both absent";
constexpr const char* kInconsistentLogin =
    "URL login information is not consistent, empty login flag is set with non-empty login";
constexpr const char* kInconsistentPassword =
    "URL password information is not consistent, empty password flag is set with non-empty password";
constexpr const char* kInconsistentQuery =
    "URL query information is not consistent, empty query flag is set with non-empty query";
constexpr const char* kInconsistentFragment =
    "URL fragment information is not consistent, empty fragment flag is set with non-empty fragment";

template <class CharT>
bool IsOneOf(CharT c, const char* set) noexcept {
  for (; *set != '\0'; ++set) {
    if (c == static_cast<CharT>(static_cast<unsigned char>(*set))) return true;
  }
  return false;
}

template <class CharT>
const CharT* FindFirstOf(const CharT* from, const CharT* end, const char* set) noexcept {
  while (from != end && !IsOneOf(*from, set)) ++from;
  return from;
}

template <class CharT>
const CharT* Find(const CharT* from, const CharT* end, char c) noexcept {
  while (from != end && *from != static_cast<CharT>(c)) ++from;
  return from;
}

template <class CharT>
bool IsAsciiLetter(CharT c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <class CharT>
bool IsDigit(CharT c) noexcept {
  return c >= '0' && c <= '9';
}

// Letters of `lower` match either case; other characters match exactly.
template <class CharT>
bool StartsWithNoCase(const CharT* text, const CharT* end, const char* lower) noexcept {
  for (; *lower != '\0'; ++lower, ++text) {
    if (text == end) return false;
    const CharT want = static_cast<CharT>(*lower);
    if (*text == want) continue;
    if (*lower >= 'a' && *lower <= 'z' && *text == static_cast<CharT>(*lower - 'a' + 'A')) continue;
    return false;
  }
  return true;
}

template <class CharT>
bool EqualsNoCase(const UrlRange<CharT>& range, const char* lower) noexcept {
  size_t n = 0;
  while (lower[n] != '\0') ++n;
  return range.size() == n && StartsWithNoCase(range.begin, range.end, lower);
}

template <class CharT>
bool IsSchemeName(const CharT* first, const CharT* last) noexcept {
  if (first == last || !IsAsciiLetter(*first)) return false;
  for (++first; first != last; ++first) {
    if (!IsAsciiLetter(*first) && !IsDigit(*first) && !IsOneOf(*first, "+-.")) return false;
  }
  return true;
}

template <class CharT>
void ParseAuthority(const CharT* text, const CharT* end, bool has_scheme, UrlComponents<CharT>& url) {
  if (text == end) throw UrlSyntaxError(kNoAuthority);
  const CharT* authority_end = FindFirstOf(text, end, "/?#");

  // Every "@" closes a part of user information.
  const CharT* part = text;
  for (const CharT* at = Find(part, authority_end, '@'); at != authority_end; at = Find(part, authority_end, '@')) {
    const CharT* colon = Find(part, at, ':');
    url.login = {part, colon};
    if (colon != at) {
      url.password = {colon + 1, at};
      if (url.password.empty()) url.emptyPassword = 1;
    }
    if (url.login.empty()) url.emptyLogin = 1;
    if (url.login.empty() && !url.password.empty()) throw UrlSyntaxError(kPasswordWithoutUser);
    part = at + 1;
  }

  const CharT* port_colon = authority_end;
  if (part != authority_end) {
    if (*part == '[') {
      const CharT* bracket = Find(part, authority_end, ']');
      if (bracket == authority_end) throw UrlSyntaxError(kOpenIpv6);
      url.host = {part, bracket + 1};
      // Anything after the "]" but a port is ignored.
      if (bracket + 1 != authority_end && bracket[1] == ':') port_colon = bracket + 1;
    } else {
      port_colon = Find(part, authority_end, ':');
      url.host = {part, port_colon};
    }
    if (port_colon != authority_end) {
      url.port = {port_colon + 1, authority_end};
      if (url.port.empty() && !has_scheme) throw UrlSyntaxError(kColonWithoutPort);
    }
    if (url.host.empty() && !url.port.empty()) throw UrlSyntaxError(kPortWithoutHost);
  }

  const CharT* rest = authority_end;
  if (rest != end && *rest == '/') ++rest;
  if (url.host.empty() && !url.login.empty()) throw UrlSyntaxError(kParsedUserWithoutHost);
  ParseUrlTail(rest, end, url);
}

template <class CharT>
void Parse(const CharT* text, size_t length, UrlComponents<CharT>& url) {
  url = UrlComponents<CharT>();
  if (length == 0) return;
  const CharT* end = text + length;
  if (length >= 4 && StartsWithNoCase(text, end, "url:")) {
    text += 4;
    if (text == end) return;
  }
  if (end - text >= 7 && StartsWithNoCase(text, end, "mailto:")) {
    url.scheme = {text, text + 6};
    ParseUrlTail(text + 7, end, url);
    return;
  }
  const CharT* colon = FindFirstOf(text, end, ":?/@#");
  if (colon == end || *colon != ':') return ParseAuthority(text, end, false, url);
  if (end - colon >= 3 && colon[1] == '/' && colon[2] == '/') {
    url.scheme = {text, colon};
    return ParseAuthority(colon + 3, end, true, url);
  }
  const CharT* next = FindFirstOf(colon + 1, end, ":?/@#");
  if (next == end || *next == '/') {
    bool digits = true;
    for (const CharT* c = colon + 1; c != next; ++c) digits = digits && IsDigit(*c);
    if (digits) return ParseAuthority(text, end, false, url);
  }
  if (next != end && *next == '@') return ParseAuthority(text, end, false, url);
  if (IsSchemeName(text, colon)) {
    url.scheme = {text, colon};
    ParseUrlTail(colon + 1, end, url);
    return;
  }
  ParseAuthority(text, end, false, url);
}

// An empty range counts as present only with its flag; a flag set beside a
// non-empty range is refused.
template <class CharT>
bool IsPresent(const UrlRange<CharT>& range, uint8_t flag, const char* inconsistent) {
  if (!range.empty() && flag != 0) throw UrlSyntaxError(inconsistent);
  return !range.empty() || flag != 0;
}

template <class CharT>
void Append(types::basic_string_t<CharT>& out, const UrlRange<CharT>& range) {
  out.append(range.begin, static_cast<uint32_t>(range.size()));
}

template <class CharT>
void Append(types::basic_string_t<CharT>& out, char c) {
  out.push_back(static_cast<CharT>(c));
}

}  // namespace

template <class CharT>
void ParseUrlTail(const CharT* text, const CharT* end, UrlComponents<CharT>& url) {
  const CharT* path_end = FindFirstOf(text, end, "?#");
  url.path = {text, path_end};
  if (path_end == end) return;
  const CharT* hash = path_end;
  if (*path_end == '?') {
    hash = Find(path_end + 1, end, '#');
    url.query = {path_end + 1, hash};
    if (url.query.empty()) url.emptyQuery = 1;
  }
  if (hash != end) {
    url.fragment = {hash + 1, end};
    if (url.fragment.empty()) url.emptyFragment = 1;
  }
}

void ParseUrl(const char* text, size_t length, UrlComponents<char>& url) { Parse(text, length, url); }

void ParseUrl(const char16_t* text, size_t length, UrlComponents<char16_t>& url) { Parse(text, length, url); }

template <class CharT>
types::basic_string_t<CharT> MakeUrl(const UrlComponents<CharT>& url) {
  types::basic_string_t<CharT> out;
  if (!url.scheme.empty()) {
    Append(out, url.scheme);
    Append(out, ':');
  }
  const bool tail = !url.path.empty() || IsPresent(url.query, url.emptyQuery, kInconsistentQuery) ||
                    IsPresent(url.fragment, url.emptyFragment, kInconsistentFragment);
  if (url.login.empty() && !url.password.empty()) throw UrlSyntaxError(kPasswordWithoutUser);

  if (!url.host.empty()) {
    if (!url.scheme.empty()) {
      Append(out, '/');
      Append(out, '/');
    }
    if (IsPresent(url.login, url.emptyLogin, kInconsistentLogin)) {
      if (!url.login.empty()) {
        Append(out, url.login);
        if (IsPresent(url.password, url.emptyPassword, kInconsistentPassword)) {
          Append(out, ':');
          Append(out, url.password);
        }
      }
      Append(out, '@');
    }
    const bool bracket = url.host.view().find(static_cast<CharT>(':')) != std::basic_string_view<CharT>::npos &&
                         *url.host.begin != static_cast<CharT>('[');
    if (bracket) Append(out, '[');
    Append(out, url.host);
    if (bracket) Append(out, ']');
    if (!url.port.empty()) {
      Append(out, ':');
      Append(out, url.port);
    }
  } else {
    if (!url.port.empty()) throw UrlSyntaxError(kPortWithoutHost);
    if (!url.login.empty()) throw UrlSyntaxError(kBuiltUserWithoutHost);
    if (!tail) throw UrlSyntaxError(kNothingAfterScheme);
    if (EqualsNoCase(url.scheme, "file")) {
      Append(out, '/');
      Append(out, '/');
    }
  }

  if (tail) {
    if (!EqualsNoCase(url.scheme, "mailto")) Append(out, '/');
    Append(out, url.path);
    if (IsPresent(url.query, url.emptyQuery, kInconsistentQuery)) {
      Append(out, '?');
      Append(out, url.query);
    }
    if (IsPresent(url.fragment, url.emptyFragment, kInconsistentFragment)) {
      Append(out, '#');
      Append(out, url.fragment);
    }
  }
  return out;
}

template types::basic_string_t<char> MakeUrl(const UrlComponents<char>&);
template types::basic_string_t<char16_t> MakeUrl(const UrlComponents<char16_t>&);
template void ParseUrlTail(const char*, const char*, UrlComponents<char>&);
template void ParseUrlTail(const char16_t*, const char16_t*, UrlComponents<char16_t>&);

}  // namespace oru::network
