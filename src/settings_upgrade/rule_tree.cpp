/*
 * Maps keys made of a node path and a value name to rule operations and answers which rule governs
 * a key. KeyPath brings paths to one spelling on construction, CompareFrameworkText orders them,
 * and RuleTree::Lookup relies on both: a covering node sorts before what it covers, and the
 * contents of a node sort directly after it.
 */
#include "settings_upgrade/rule_tree.h"

#include <new>
#include <stdexcept>

#include "core/public/query_profile_by_name.h"
#include "runtime/serializable.h"
#include "settings_upgrade/belvok_framework.h"

namespace bl::upgrade {

namespace {

constexpr uint32_t kOrderMode = 0x6000000;
constexpr int32_t kUtf16 = 1200;

cStringObj Store(std::u16string_view text) {
  cStringObj out;
  const std::u16string copy(text);
  if (oru::Failed(out.assign_utf16(copy.c_str()))) throw std::bad_alloc();
  return out;
}

cStringObj Duplicate(const cStringObj& from) {
  cStringObj out;
  if (oru::Failed(bv_oru::CopyString(out, from))) throw std::bad_alloc();
  return out;
}

std::u16string NormalisedPath(std::u16string_view path) {
  if (path.empty()) throw std::logic_error("key path is empty");
  std::u16string out(path);
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  // The closing backslash makes a prefix match end at a whole node name: "A\" is a prefix of
  // "A\B\" but not of "AB\", so Covers can compare plain prefixes.
  if (out.back() != u'\\') out.push_back(u'\\');
  return out;
}

}  // namespace

int CompareFrameworkText(const cStringObj& a, std::u16string_view b) {
  // A view need not end in a zero, and the comparison below is handed a bare pointer, so the text
  // is copied first.
  const std::u16string text(b);
  int32_t order = 0;
  const oru::result_t rc =
      bv_oru::CompareText(a, 0, belvok::kToEnd, text.c_str(), 0, kUtf16, kOrderMode, &order);
  if (oru::Succeeded(rc)) return order < 0 ? -1 : (order > 0 ? 1 : 0);
  const std::u16string own = TextOf(a);
  const int plain = own.compare(text);
  return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
}

bool FrameworkTextEqual(const cStringObj& a, std::u16string_view b) { return CompareFrameworkText(a, b) == 0; }

KeyPath::KeyPath(std::u16string_view path_text, std::u16string_view value)
    : path(Store(NormalisedPath(path_text))), value_name(Store(value)) {}

KeyPath::KeyPath(const cStringObj& path_text, const cStringObj& value) : KeyPath(TextOf(path_text), TextOf(value)) {}

KeyPath::KeyPath(const KeyPath& other) : path(Duplicate(other.path)), value_name(Duplicate(other.value_name)) {}

KeyPath& KeyPath::operator=(const KeyPath& other) {
  if (this != &other) {
    // The copy is made before anything is replaced: if duplicating a string throws, this key keeps
    // both old strings. The move that follows cannot throw.
    KeyPath copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::u16string KeyPath::Path() const { return TextOf(path); }
std::u16string KeyPath::ValueName() const { return TextOf(value_name); }

std::u16string KeyPath::Text() const {
  std::u16string text = Path();
  if (!IsWholeNode()) {
    text += u'.';
    text += ValueName();
  }
  return text;
}

bool KeyPath::Covers(const KeyPath& inner) const {
  const uint32_t own_length = path.data == nullptr ? 0 : path.length;
  const uint32_t inner_length = inner.path.data == nullptr ? 0 : inner.path.length;
  // A longer path cannot hold a shorter one; the test also keeps the substr below within the inner
  // path.
  if (own_length > inner_length) return false;
  if (CompareFrameworkText(inner.path, Path()) == 0) {
    return IsWholeNode() || CompareFrameworkText(inner.value_name, ValueName()) == 0;
  }
  // A key with a value name covers just that value, so it reaches nothing in a deeper path.
  if (!IsWholeNode()) return false;
  const cStringObj head = inner.path.substr(0, own_length);
  return CompareFrameworkText(head, Path()) == 0;
}

int KeyPath::Compare(const KeyPath& a, const KeyPath& b) {
  const int by_path = CompareFrameworkText(a.path, b.Path());
  if (by_path != 0) return by_path;
  return CompareFrameworkText(a.value_name, b.ValueName());
}

void RuleTree::Put(const KeyPath& key, uint32_t operation) { m_entries.insert_or_assign(key, operation); }

RuleTree::Status RuleTree::Lookup(const KeyPath& key, uint32_t* operation) const {
  const auto upper = m_entries.upper_bound(key);
  auto covering = m_entries.end();
  // Keys that cover this one sort at or before it, the deepest last, so the first hit going
  // backwards is the nearest rule. With rules on "A\" and "A\B\", a lookup of "A\B\C\" meets
  // "A\B\" first.
  for (auto it = upper; it != m_entries.begin();) {
    --it;
    if (it->first.Covers(key)) {
      covering = it;
      break;
    }
  }
  if (covering == m_entries.end()) return kNoRule;
  *operation = covering->second;
  // Rules inside the key follow it directly, so the scan ends at the first one outside. With "A\"
  // as 1 and "A\B\" as 2, a lookup of "A\" finds 1, then meets 2 and returns kMixed.
  for (auto it = upper; it != m_entries.end() && key.Covers(it->first); ++it) {
    if (it->second != *operation) return kMixed;
  }
  return kUniform;
}

}  // namespace bl::upgrade
