// Reading a member of a settings structure known only by its serialization
// id: the structure's descriptor comes from the host's meta-information
// provider, members are found by name breadth-first through the nested
// structures and base records marked for the search, and a boolean may be a
// plain member or the value of a policy wrapper (policy_value.h).
//
// Every failure throws the framework's exceptions (source
// "oru_ser_traversal"); ReadBoolSetting answers false for a missing or
// non-boolean member and throws only for broken descriptors or a missing
// provider. Threading: stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "security/public/security_controller.h"

namespace platform::helpers {

struct StructureCursor {
  oru::objptr_t<IMetaInfoProvider> provider;
  const uint8_t* address = nullptr;
  const oru::SerObjDescriptor* descriptor = nullptr;
  uint32_t member_count = 0;
};

struct MemberCursor {
  StructureCursor structure;
  const oru::SerFieldDescriptor* member = nullptr;
};

// A plain member's value.
struct MemberValue {
  const oru::SerFieldDescriptor* type = nullptr;
  const void* address = nullptr;
  uint32_t flags = 0;
};

// Not a nested structure, not a wrapped value, and no array unless a text.
bool IsPlainValue(const oru::SerFieldDescriptor& member) noexcept;

StructureCursor MakeCursor(oru::IServiceLocator* locator,
                           const halcor_common::secure_desktop::SettingsReference& reference);
bool HasMember(const StructureCursor& cursor, std::string_view name);
MemberCursor FindMember(const StructureCursor& cursor, std::string_view name);
// The cursor of a nested structure member (by value, through its type record).
StructureCursor NestedCursor(const StructureCursor& cursor, const oru::SerFieldDescriptor& member);
MemberValue ValueOf(const MemberCursor& member);
bool ReadBool(const MemberValue& value);

bool ReadBoolSetting(oru::IServiceLocator* locator, const halcor_common::secure_desktop::SettingsReference& reference,
                     std::string_view name);

}  // namespace platform::helpers
