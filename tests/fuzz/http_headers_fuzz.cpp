// A response head as the host's HTTP client takes it from libcurl, one line
// at a time: the headers of the last response, each trimmed, and the content
// type as the favicon code judges it.
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "oru_host/network/http_client.h"
#include "platform_utils/favicon_links.h"

namespace {

bool Space(char c) { return c == ' ' || c == '\t'; }
bool Blank(char c) { return Space(c) || c == '\r' || c == '\n'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

ZTR_FUZZ_TARGET(http_headers) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  oru::types::vector_t<HttpHeader> headers;
  while (!head.empty()) {
    const size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
    head.remove_prefix(line.size());
    if (oru_host::TakeHeaderLine(line, headers)) headers.clear();
  }
  for (const HttpHeader& header : headers) {
    const std::string_view name = header.name.view();
    const std::string_view value = header.value.view();
    if (name.find(':') != std::string_view::npos) std::abort();
    if (!name.empty() && (Space(name.front()) || Blank(name.back()))) std::abort();
    if (!value.empty() && (Space(value.front()) || Blank(value.back()))) std::abort();
    if (EqualsIgnoringCase(name, "Content-Type")) {
      (void)favicon_links::IsFaviconMimeType(value);
      (void)favicon_links::IsUtf8HtmlPage(value, "<meta charset=\"utf-8\">");
    }
  }
  return 0;
}
