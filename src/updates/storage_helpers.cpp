/*
 * Reads names, children and 32-bit values from a storage node and turns negative results into
 * exceptions. Each public function makes its storage call and hands a failed result to Fail, which
 * builds the message and throws. Fail asks the node for its position first, and the answer decides
 * between a StorageException with row and column and a plain ResultCodeException. ReadUInt32 alone
 * lets absence pass, as a false return.
 */
#include "updates/storage_helpers.h"

#include <string>

#include "contracts/storage/packed_storage.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace storage {

namespace {

// Reported as the line of a failure, one number per kind of call, so GetChild by index (52) and by
// name (64) can be told apart; both value readers share 90.
constexpr uint32_t kChildCountLine = 40;
constexpr uint32_t kChildByIndexLine = 52;
constexpr uint32_t kChildByNameLine = 64;
constexpr uint32_t kNodeNameLine = 76;
constexpr uint32_t kValueLine = 90;

bool IsAbsent(oru::result_t rc) {
  const uint32_t code = static_cast<uint32_t>(rc);
  return code == 0x80010102u || code == 0x80010103u || code == 0x8000004Cu;
}

oru::string16_t Widen(const std::string& text) {
  oru::string16_t out;
  // The cast prevents sign extension where char is signed: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The node's name without throwing; empty when it cannot be read.
std::string NameOf(oru::IStorage* node) {
  uint32_t length = 0;
  // The first call asks for the length and the second fills the buffer; the name is then cut at
  // its first NUL, whether or not the length counted one.
  if (node->GetName(nullptr, &length) < 0 || length == 0) return {};
  std::string buffer(length, '\0');
  if (node->GetName(buffer.data(), &length) < 0) return {};
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// A failed read of child 3 under a node named items gives "3 at node items (row 4, column 7)".
[[noreturn]] void Fail(oru::IStorage* node, uint32_t line, oru::result_t rc, const std::string& what) {
  std::string message = what + " at node " + NameOf(node);
  void* raw = nullptr;
  if (node->QueryInterface(IStoragePosition::iid, &raw) >= 0 && raw != nullptr) {
    const oru::objptr_t<IStoragePosition> position(static_cast<IStoragePosition*>(raw));
    uint32_t row = 0;
    uint32_t column = 0;
    if (position->GetPosition(&row, &column) >= 0) {
      message += " (row " + std::to_string(row) + ", column " + std::to_string(column) + ")";
      throw StorageException(line, rc, Widen(message), row, column);
    }
  }
  throw oru::ResultCodeException(kStorageHelpersSource, line, rc, Widen(message));
}

}  // namespace

uint32_t GetChildCount(oru::IStorage* node) {
  uint32_t count = 0;
  const oru::result_t rc = node->GetChildCount(&count);
  if (rc < 0) Fail(node, kChildCountLine, rc, "");
  return count;
}

oru::objptr_t<oru::IStorage> GetChild(oru::IStorage* node, uint32_t index) {
  oru::objptr_t<oru::IStorage> child;
  oru::result_t rc = node->GetChild(index, child.put());
  // A success without an object becomes eUnexpected, so callers never receive a null child.
  if (rc >= 0 && !child) rc = oru::eUnexpected;
  if (rc < 0) Fail(node, kChildByIndexLine, rc, std::to_string(index));
  return child;
}

oru::objptr_t<oru::IStorage> GetChild(oru::IStorage* node, const char* name) {
  oru::objptr_t<oru::IStorage> child;
  oru::result_t rc = node->OpenChild(name, child.put());
  if (rc >= 0 && !child) rc = oru::eUnexpected;
  if (rc < 0) Fail(node, kChildByNameLine, rc, name);
  return child;
}

oru::string8_t GetNodeName(oru::IStorage* node) {
  uint32_t length = 0;
  oru::result_t rc = node->GetName(nullptr, &length);
  std::string buffer;
  if (rc >= 0) {
    buffer.assign(length, '\0');
    rc = node->GetName(buffer.data(), &length);
  }
  if (rc < 0) Fail(node, kNodeNameLine, rc, "");
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return oru::string8_t(buffer.c_str());
}

bool ReadUInt32(oru::IStorage* node, const char* name, uint32_t* value) {
  uint32_t read = 0;
  oru::variant_t target = oru::variant_t::reference(&read);
  const oru::result_t rc = node->GetValue(name, &target, 0);
  // Absence returns before the assignment below, so the caller's variable keeps whatever default
  // it held.
  if (rc < 0) {
    if (IsAbsent(rc)) return false;
    Fail(node, kValueLine, rc, name);
  }
  *value = read;
  return true;
}

uint32_t ReadOwnUInt32(oru::IStorage* node) {
  uint32_t read = 0;
  oru::variant_t target = oru::variant_t::reference(&read);
  const oru::result_t rc = node->GetValue("", &target, 0);
  if (rc < 0) Fail(node, kValueLine, rc, "");
  return read;
}

}  // namespace storage
