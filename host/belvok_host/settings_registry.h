// The framework's settings registry in memory: keys with names and typed
// values, and its blob. Names compare without regard to ASCII case and are
// at most 255 characters; values keep their type and bytes (the size fits
// the type: 4 for 4 and 6, 8 for 5, even for 16-bit text).
//
// The blob: "MVsw", a 32-bit format version (1), then the root key: each key
// is a 16-bit name length and the name, a 32-bit value count and the values
// (16-bit name length, name, 32-bit type, 32-bit size, data), a 32-bit
// subkey count and the subkeys; little-endian, nothing after the root. A
// blob comes from an old installation or a user's file: every length and
// count is checked against the bytes left, nesting is bounded, and a bad
// blob loads nothing.
//
// A key removed from the tree is marked so that handles still holding it
// answer "not found". Not synchronised: a registry object serialises access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

namespace belvok_host {

inline constexpr uint32_t kRegistryBlobVersion = 1;
inline constexpr uint32_t kRegistryMaxDepth = 64;
inline constexpr oru::result_t kBadRegistryBlob = oru::MakeResult(0x8000005C);

struct RegistryValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct RegistryNode {
  std::string name;
  RegistryNode* parent = nullptr;
  bool removed = false;
  std::vector<RegistryValue> values;
  std::vector<std::shared_ptr<RegistryNode>> children;

  std::shared_ptr<RegistryNode> Child(std::string_view child_name) const;
  const RegistryValue* Value(std::string_view value_name) const;
  RegistryValue* Value(std::string_view value_name);
};

// ASCII letters compare without regard to case, every other byte by value.
bool SameRegistryName(std::string_view a, std::string_view b) noexcept;

// Whether the type is stored and `size` fits it.
bool IsValidRegistryValue(uint32_t type, size_t size) noexcept;

class RegistryTree {
 public:
  RegistryTree();

  const std::shared_ptr<RegistryNode>& Root() const noexcept { return m_root; }

  // The key at `path` ("\\"-separated, empty names skipped) below `base`;
  // made with its parents when `create`. 0x8000D002 when absent, 0x80000046
  // for a name over 255 characters.
  oru::result_t Open(const std::shared_ptr<RegistryNode>& base, std::string_view path, bool create,
                     std::shared_ptr<RegistryNode>* out) const;
  // Replaces or adds the value. 0x80000046 when the value does not fit its type.
  static oru::result_t SetValue(RegistryNode& key, std::string_view name, uint32_t type, const uint8_t* data,
                                size_t size);
  // Removes the subkey with everything below it.
  static oru::result_t DeleteSubkey(RegistryNode& key, std::string_view name);
  // The source's values and subkeys into the target: the source's values
  // replace same-named ones, the target's others stay. Works on a copy, so
  // a key may be copied into its own subtree.
  static void Merge(const RegistryNode& source, RegistryNode& target);
  // "\\root key\\a\\b".
  static std::string FullPath(const RegistryNode& key);

  // Test helpers: values by "\\" path, made with their keys.
  oru::result_t Set(std::string_view path, std::string_view name, uint32_t type, const std::vector<uint8_t>& data);
  oru::result_t SetText(std::string_view path, std::string_view name, std::u16string_view text);
  oru::result_t SetUInt32(std::string_view path, std::string_view name, uint32_t value);
  oru::result_t CreateKey(std::string_view path);

  // Replaces the content by the blob's; on failure the tree is left as it was.
  oru::result_t Load(const uint8_t* data, size_t size);
  std::vector<uint8_t> Save() const;

  // Same names (as written), values and subkeys in order.
  static bool Equal(const RegistryNode& a, const RegistryNode& b);

 private:
  std::shared_ptr<RegistryNode> m_root;
};

}  // namespace belvok_host
