#include "platform_utils/charset_utils.h"

#include <cctype>
#include <locale>
#include <optional>

namespace charset_utils {
namespace {

constexpr std::string_view kCharsetPrefix = "charset=";
constexpr std::string_view kMeta = "<meta";
constexpr std::string_view kCharsetWord = "charset";

// The regular expression's \s: the space class of the classic locale.
bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// [^\s;>"]
bool IsValueChar(char c) noexcept { return !IsSpace(c) && c != ';' && c != '>' && c != '"'; }

char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool MatchesNoCase(std::string_view page, size_t at, std::string_view lower) noexcept {
  if (page.size() - at < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (AsciiLower(page[at + i]) != lower[i]) return false;
  }
  return true;
}

// The value when the expression's part from "charset" on matches at `at`,
// inside a tag that ends at the ">" at `gt`.
std::optional<std::string_view> ValueAt(std::string_view page, size_t at, size_t gt) noexcept {
  if (!MatchesNoCase(page, at, kCharsetWord) || at + kCharsetWord.size() > gt) return std::nullopt;
  size_t p = at + kCharsetWord.size();
  while (p < gt && IsSpace(page[p])) ++p;
  if (p >= gt || page[p] != '=') return std::nullopt;
  ++p;
  while (p < gt && IsSpace(page[p])) ++p;
  if (p < gt && page[p] == '"') {
    // The opening quote must be matched by a closing one right after the
    // longest value; without the quote the value could not start here.
    const size_t first = p + 1;
    size_t end = first;
    while (end < gt && IsValueChar(page[end])) ++end;
    if (end > first && end < gt && page[end] == '"') return page.substr(first, end - first);
    return std::nullopt;
  }
  size_t end = p;
  while (end < gt && IsValueChar(page[end])) ++end;
  if (end == p) return std::nullopt;
  return page.substr(p, end - p);
}

}  // namespace

bool IsUtf8Charset(std::string_view charset) noexcept {
  std::string lower;
  if (charset.size() > 5) return false;
  for (char c : charset) lower.push_back(AsciiLower(c));
  return lower == "utf-8" || lower == "utf8";
}

oru::string8_t GetCharsetFromContentType(std::string_view content_type) {
  const size_t found = content_type.find(kCharsetPrefix);
  if (found == std::string_view::npos) return oru::string8_t();
  std::string_view value = content_type.substr(found + kCharsetPrefix.size());
  value = value.substr(0, value.find(';'));
  const std::locale locale;
  while (!value.empty() && std::isspace(value.front(), locale)) value.remove_prefix(1);
  while (!value.empty() && std::isspace(value.back(), locale)) value.remove_suffix(1);
  oru::string8_t result(value.data(), static_cast<uint32_t>(value.size()));
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

oru::string8_t GetCharsetFromHtml(std::string_view page) {
  // A tag's match ends at the first ">" after "<meta" and a blank, and
  // whether "charset" at some place matches depends only on the text from
  // there to that ">". The greedy [^>]* takes the last such place. Tags that
  // share their ">" share their places, so each stretch is looked at once.
  size_t evaluated_gt = std::string_view::npos;
  for (size_t p = 0; p + kMeta.size() < page.size(); ++p) {
    if (page[p] != '<' || !MatchesNoCase(page, p, kMeta) || !IsSpace(page[p + kMeta.size()])) continue;
    const size_t region = p + kMeta.size() + 1;
    const size_t gt = page.find('>', region);
    if (gt == std::string_view::npos) return oru::string8_t();
    if (gt == evaluated_gt) continue;
    evaluated_gt = gt;
    for (size_t at = gt; at-- > region;) {
      if (AsciiLower(page[at]) != 'c') continue;
      if (const auto value = ValueAt(page, at, gt)) {
        return oru::string8_t(value->data(), static_cast<uint32_t>(value->size()));
      }
    }
  }
  return oru::string8_t();
}

}  // namespace charset_utils
