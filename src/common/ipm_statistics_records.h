// The serializable records of the in-product message statistics:
// ContentRead (the content ids of the messages a user read, in order),
// ApplicationButton (an action button of a message shown or clicked) and
// LicenseNotification (a message shown or clicked in a place of the UI). Their
// descriptors, and each record's field form with the one-field list that
// names the field after the record, exist from load to unload (constant
// data, read from any thread). A record is a plain value: its owner locks it.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

namespace ipm {

struct ContentRead {
  oru::types::vector_t<oru::string8_t> Contents;

  ContentRead() = default;
  ContentRead(const ContentRead&) = default;
  ContentRead(ContentRead&&) noexcept = default;
  ContentRead& operator=(const ContentRead&) = default;
  // The target's ids go and it takes the source's vector, allocator and all;
  // the source is left empty.
  ContentRead& operator=(ContentRead&& source) noexcept {
    if (this != &source) {
      Contents.clear();
      Contents.swap(source.Contents);
    }
    return *this;
  }
};
ORU_SER_OBJECT(ContentRead, oru::serids::kContentRead);

struct ApplicationButton {
  oru::string8_t ActionButtonId;
  oru::string8_t Action;  // "Show" or "Click"
  oru::string8_t ContentId;
};
ORU_SER_OBJECT(ApplicationButton, oru::serids::kApplicationButton);

struct LicenseNotification {
  oru::string8_t ActionButtonId;
  oru::string8_t Action;  // "Show" or "Click"
  oru::string8_t RegionName;
  oru::string8_t ContentId;
};
ORU_SER_OBJECT(LicenseNotification, 0x8E455910);

// The field forms: kind nested structure, the record's serid, its type
// operations and its descriptor.
const oru::SerFieldDescriptor* ContentReadFieldForm() noexcept;
const oru::SerFieldDescriptor* ApplicationButtonFieldForm() noexcept;
// The one-field lists: a field named "ContentRead" / "ApplicationButton" of
// the field form, then the end record.
const oru::SerFieldDescriptor* ContentReadFieldList() noexcept;
const oru::SerFieldDescriptor* ApplicationButtonFieldList() noexcept;

}  // namespace ipm
