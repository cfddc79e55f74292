// The common first fields of a content structure, found through its
// descriptor: the content id text and the disabled-for-show flag.
#pragma once

#include "ipm/public/content.h"
#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"

namespace ipm {

// The content id text of the held structure, or null when the holder is
// empty or its descriptor has no 8-bit text field of that name.
oru::string8_t* FindContentId(const oru::anydescrptr_holder_t<>& structure) noexcept;

// The 16 bytes of the structure's content id; throws std::runtime_error
// "Invalid GUID." for a text that is not a GUID (or a structure without one).
ContentId ContentIdOf(const oru::anydescrptr_holder_t<>& structure);

}  // namespace ipm
