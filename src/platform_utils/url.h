// A small, strict URL splitter and its inverse. The parser cuts a text into
// ranges without copying or decoding anything; the builder joins a record's
// ranges back into text and refuses records no text could have produced.
// Nothing is escaped, unescaped or case-folded either way. Both widths follow
// the same rules; failures are UrlSyntaxError with a fixed English message.
//
// A record points into the caller's text, which must outlive it. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "runtime/basic_string.h"

namespace oru::network {

template <class CharT>
struct UrlRange {
  const CharT* begin = nullptr;
  const CharT* end = nullptr;

  bool empty() const noexcept { return begin == end; }
  size_t size() const noexcept { return static_cast<size_t>(end - begin); }
  std::basic_string_view<CharT> view() const noexcept { return {begin, size()}; }
};

// Eight ranges and the flags that tell a present but empty part from an
// absent one. A fresh record is all empty.
template <class CharT>
struct UrlComponents {
  UrlRange<CharT> scheme;    // without ":"
  UrlRange<CharT> login;
  UrlRange<CharT> password;
  UrlRange<CharT> host;      // an IPv6 literal keeps its brackets
  UrlRange<CharT> port;      // without ":"
  UrlRange<CharT> path;      // without its leading "/"
  UrlRange<CharT> query;     // without "?"
  UrlRange<CharT> fragment;  // without "#"
  uint8_t emptyLogin = 0;     // user information present, login empty
  uint8_t emptyPassword = 0;  // a ":" introduced an empty password
  uint8_t emptyQuery = 0;     // a "?" with nothing after it
  uint8_t emptyFragment = 0;  // a "#" with nothing after it
};

class UrlSyntaxError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Fills `url` from [text, text + length) or throws UrlSyntaxError; after a
// throw the record holds what was found so far and is not to be used.
void ParseUrl(const char* text, size_t length, UrlComponents<char>& url);
void ParseUrl(const char16_t* text, size_t length, UrlComponents<char16_t>& url);

// The text of a record, of the record's width; throws UrlSyntaxError for an
// inconsistent record. Instantiated for char and char16_t.
template <class CharT>
types::basic_string_t<CharT> MakeUrl(const UrlComponents<CharT>& url);

// The path, query and fragment of [text, end) into `url` (the rules that
// follow the authority), for callers that split a relative reference.
template <class CharT>
void ParseUrlTail(const CharT* text, const CharT* end, UrlComponents<CharT>& url);

}  // namespace oru::network
