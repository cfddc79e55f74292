// Splits a settings path into its names at ",", "/" and "\\". An empty name
// ends the sequence, so two separators in a row end it there. A name longer
// than 255 characters is not cut: the tokenizer stops and says so, since a
// cut name would stand for another key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "settings_upgrade/belvok_framework.h"

#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

inline constexpr size_t kMaxPathComponent = 255;

class PathTokenizer final : public ITokenSource {
 public:
  explicit PathTokenizer(std::u16string_view path) : m_path(path) {}

  // The next name, null at the end or at a name too long.
  const char16_t* Next() override;
  bool too_long() const noexcept { return m_too_long; }

  static bool IsSeparator(char16_t c) noexcept { return c == u',' || c == u'/' || c == u'\\'; }

 private:
  std::u16string m_path;
  size_t m_at = 0;
  bool m_done = false;
  bool m_too_long = false;
  std::u16string m_current;
};

}  // namespace bl::upgrade

namespace bl::upgrade {

// Selection over a tree of nodes with `name` (cStringObj) and `children`
// (owning pointers), by `equal(name, text)`: the first node in pre-order
// whose name is the path's first name and below which each further name
// leads to a child (the first of that name). *found and *found_path (the
// names from the root joined by "\\") on success; 0x8000004C when nothing
// matches, 0x80000046 for a name too long.
template <class Node, class Equal>
oru::result_t SelectDepthFirst(Node& root, const std::u16string& root_path, std::u16string_view path, Equal equal,
                               Node** found, std::u16string* found_path) {
  struct Frame {
    Node* node;
    std::u16string path;
  };
  std::vector<Frame> stack{{&root, root_path}};
  bool too_long = false;
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    PathTokenizer tokens(path);
    const char16_t* first = tokens.Next();
    if (first != nullptr && equal(frame.node->name, first)) {
      Node* at = frame.node;
      std::u16string at_path = frame.path;
      for (const char16_t* name = tokens.Next(); name != nullptr && at != nullptr; name = tokens.Next()) {
        Node* child = nullptr;
        for (const auto& candidate : at->children) {
          if (equal(candidate->name, name)) {
            child = candidate.get();
            break;
          }
        }
        if (child != nullptr) {
          at_path += u'\\';
          at_path += TextOf(child->name);
        }
        at = child;
      }
      if (at != nullptr && !tokens.too_long()) {
        *found = at;
        *found_path = std::move(at_path);
        return oru::sOk;
      }
    }
    if (tokens.too_long()) too_long = true;
    for (auto it = frame.node->children.rbegin(); it != frame.node->children.rend(); ++it) {
      stack.push_back({it->get(), frame.path + u"\\" + TextOf((*it)->name)});
    }
  }
  return too_long ? oru::eInvalidArgument : oru::eNotFound;
}

// The node each further name of `tokens` leads to from `from` (through
// `Node::Child`), its names appended to *path; null with *path cleared when a
// name leads nowhere.
template <class Node, class Tokens>
Node* SelectByTokens(Node* from, Tokens& tokens, std::u16string* path) {
  Node* at = from;
  for (const char16_t* name = tokens.Next(); name != nullptr; name = tokens.Next()) {
    Node* child = at->Child(name);
    if (child == nullptr) {
      path->clear();
      return nullptr;
    }
    *path += u'\\';
    *path += TextOf(child->name);
    at = child;
  }
  return at;
}

}  // namespace bl::upgrade
