/*
 * Finds a member of a settings structure by name at run time, using descriptors from a metadata
 * provider, and reads it as a bool. MakeCursor pairs the value's address with its descriptor,
 * Search walks from there through structures nested by value, and ValueOf turns the hit into an
 * address. ReadBoolSetting chains these steps and answers false for a setting that is missing or
 * not a plain bool, while a null address or incomplete metadata throws. Cursors point into the
 * caller's value, which must outlive them.
 */
#include "security/settings_field_lookup.h"

#include <cstdio>
#include <deque>
#include <string>

#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace platform::helpers {
namespace {

constexpr const char* kSource = "oru_ser_traversal";
constexpr oru::result_t kInvalidType = static_cast<oru::result_t>(0x8000005D);
constexpr uint32_t kIgnoredFlag = 0x1000;
constexpr uint32_t kArrayKinds = oru::ser_flags::kVector | oru::ser_flags::kArray;
constexpr uint32_t kTextArray = 15;
constexpr uint32_t kWrapped = oru::ser_flags::kStruct | oru::ser_flags::kTypeRecord;
constexpr const char* kPolicyValueMember = "MVBVSS_Val";

void Check(bool condition, uint32_t line) {
  if (!condition) throw oru::CheckFailedException(kSource, line);
}

// Messages name members as given; a byte beyond ASCII stands for itself.
oru::string16_t Wide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  // The step through unsigned char prevents sign extension: where char is signed, byte 0xE9 would
  // otherwise become 0xFFE9 instead of 0x00E9.
  for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return oru::string16_t(wide.c_str());
}

// Relies on the end record that closes a member table; the record itself is not counted.
uint32_t CountMembers(const oru::SerFieldDescriptor* fields) noexcept {
  uint32_t count = 0;
  if (fields == nullptr) return 0;
  while (!fields[count].is_end()) ++count;
  return count;
}

// Flags of 0x1000 pass, flags of 0x1001 do not. ReadBool applies the same mask, so a member
// accepted here does not fail its check.
bool IsPlainBool(const oru::SerFieldDescriptor& member) noexcept {
  return IsPlainValue(member) && member.type == oru::ser_type::kBool && (member.flags & ~kIgnoredFlag) == 0;
}

// The member of that name, breadth-first; null when there is none.
const oru::SerFieldDescriptor* Search(const StructureCursor& start, std::string_view name, StructureCursor* found) {
  std::deque<StructureCursor> queue;
  // The queue makes the shallowest match win: if a structure has members inner and b, and inner
  // has a b as well, the outer b is returned without inner being opened.
  queue.push_back(start);
  while (!queue.empty()) {
    // The reference stays valid while nested structures are queued, because push_back on a deque
    // does not move its elements; a vector would break this.
    const StructureCursor& head = queue.front();
    const oru::SerFieldDescriptor* fields = head.descriptor->fields;
    for (uint32_t i = 0; i < head.member_count; ++i) {
      if (fields[i].name != nullptr && name == fields[i].name) {
        *found = head;
        return &fields[i];
      }
    }
    for (uint32_t i = 0; i < head.member_count; ++i) {
      // NestedCursor computes an address by adding an offset, which works only for a structure
      // stored inside its parent, so other members are not entered.
      if ((fields[i].flags & oru::ser_flags::kStructByValue) == 0) continue;
      Check(fields[i].type != 0, 123);
      Check((fields[i].flags & oru::ser_flags::kTypeRecord) != 0, 124);
      queue.push_back(NestedCursor(head, fields[i]));
    }
    queue.pop_front();
  }
  return nullptr;
}

}  // namespace

bool IsPlainValue(const oru::SerFieldDescriptor& member) noexcept {
  if ((member.flags & (oru::ser_flags::kTypeRecord | oru::ser_flags::kStruct)) != 0) return false;
  // An array is not a plain value, except one whose type is kTextArray.
  return (member.flags & kArrayKinds) == 0 || member.type == kTextArray;
}

StructureCursor MakeCursor(oru::IServiceLocator* locator,
                           const halcor_common::secure_desktop::SettingsReference& reference) {
  StructureCursor cursor;
  cursor.provider = oru::GetInterfaceChecked<IMetaInfoProvider>(locator);
  Check(cursor.provider.get() != nullptr, 28);
  const oru::result_t rc = cursor.provider->GetMetaInfo(reference.serid, &cursor.descriptor);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, 29, rc);
  Check(cursor.descriptor != nullptr, 30);
  // A null value is accepted here and rejected later by HasMember and FindMember.
  cursor.address = static_cast<const uint8_t*>(reference.value);
  cursor.member_count = CountMembers(cursor.descriptor->fields);
  return cursor;
}

StructureCursor NestedCursor(const StructureCursor& cursor, const oru::SerFieldDescriptor& member) {
  const oru::SerFieldDescriptor* nested = member.GetNestedDescriptor();
  Check(nested != nullptr, 126);
  const oru::SerObjDescriptor* descriptor = nested->descriptor_slot != nullptr ? *nested->descriptor_slot : nullptr;
  Check(descriptor != nullptr, 127);
  const uint32_t count = CountMembers(descriptor->fields);
  // A nested structure without members is an error, although MakeCursor accepts an empty outer
  // one.
  Check(count != 0, 128);
  StructureCursor inner;
  inner.provider = cursor.provider;
  // Offsets are relative to the enclosing structure: a member at 8 in a structure at 16 lies 24
  // bytes from the outer address.
  inner.address = cursor.address + member.offset;
  inner.descriptor = descriptor;
  inner.member_count = count;
  return inner;
}

bool HasMember(const StructureCursor& cursor, std::string_view name) {
  Check(cursor.address != nullptr, 648);
  StructureCursor found;
  return Search(cursor, name, &found) != nullptr;
}

MemberCursor FindMember(const StructureCursor& cursor, std::string_view name) {
  Check(cursor.address != nullptr, 664);
  MemberCursor member;
  // Search stores the structure that holds the member, which may be a nested one; ValueOf needs
  // that address, not the one the search began from.
  member.member = Search(cursor, name, &member.structure);
  if (member.member == nullptr) {
    oru::string16_t message = Wide("Invalid field `");
    message.append(Wide(name));
    message.append(u"'");
    throw oru::RuntimeError(kSource, 676, message);
  }
  return member;
}

MemberValue ValueOf(const MemberCursor& member) {
  const oru::SerFieldDescriptor& record = *member.member;
  if (!IsPlainValue(record)) {
    // The text takes 10 characters and a terminator, so 16 bytes are enough.
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%08x", record.flags);
    throw oru::CheckResultFailedException(kSource, 565, kInvalidType,
                                          Wide(std::string("field type not value, flags = ") + flags));
  }
  return MemberValue{&record, member.structure.address + record.offset, record.flags};
}

bool ReadBool(const MemberValue& value) {
  Check(value.type != nullptr && value.type->type == oru::ser_type::kBool && (value.flags & ~kIgnoredFlag) == 0, 308);
  return *static_cast<const uint8_t*>(value.address) != 0;
}

bool ReadBoolSetting(oru::IServiceLocator* locator, const halcor_common::secure_desktop::SettingsReference& reference,
                     std::string_view name) {
  const StructureCursor cursor = MakeCursor(locator, reference);
  // FindMember throws on an unknown name, so the name is tested first to get a plain false.
  if (!HasMember(cursor, name)) return false;
  MemberCursor member = FindMember(cursor, name);
  // Both flags must be set for a wrapper. Its inner value then replaces the member, and the bool
  // test below applies to that value.
  if ((member.member->flags & kWrapped) == kWrapped) {
    const StructureCursor wrapper = NestedCursor(member.structure, *member.member);
    if (!HasMember(wrapper, kPolicyValueMember)) return false;
    member = FindMember(wrapper, kPolicyValueMember);
  }
  // Tested beforehand because ValueOf and ReadBool throw on a member of another kind.
  if (!IsPlainBool(*member.member)) return false;
  return ReadBool(ValueOf(member));
}

}  // namespace platform::helpers
