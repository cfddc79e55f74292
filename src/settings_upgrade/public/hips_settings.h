// The application-control (HIPS) settings of the older framework as the
// upgrade repairs them: the resource tree with its resource data, the
// application tree and the rules that tie an application to resources.
// Registered with the host. The parent back links are the repair's own
// (pointer-sized, never copied): they are set before a walk and are valid
// only until the tree changes again.
#pragma once

#include <cstdint>

#include "core/public/bl_settings.h"
#include "runtime/serializable.h"
#include "settings_upgrade/public/parental_control_settings.h"

// ---- resource data ----

// Matched by its text.
class cHipsResourceText : public cSerializableOf<cHipsResourceText, cSerializable, 0xBF8D0000> {
 public:
  ~cHipsResourceText() { text.free(); }
  cStringObj text;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  oru::result_t CopyFields(const cHipsResourceText& s) noexcept {
    value1 = s.value1;
    value2 = s.value2;
    return bv_oru::CopyString(text, s.text);
  }
};

// Matched by both texts.
class cHipsResourceTwoTexts : public cSerializableOf<cHipsResourceTwoTexts, cSerializable, 0xBF8D0A00> {
 public:
  ~cHipsResourceTwoTexts() {
    text1.free();
    text2.free();
  }
  cStringObj text1;
  cStringObj text2;
  oru::result_t CopyFields(const cHipsResourceTwoTexts& s) noexcept {
    oru::result_t result = bv_oru::CopyString(text1, s.text1);
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text2, s.text2));
    return result;
  }
};

// Three layouts matched by their first value.
template <class Self, uint32_t Id>
class cHipsResourceValues : public cSerializableOf<Self, cSerializable, Id> {
 public:
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  oru::result_t CopyFields(const Self& s) noexcept {
    value1 = s.value1;
    value2 = s.value2;
    return oru::sOk;
  }
};
class cHipsResourceValuesC : public cHipsResourceValues<cHipsResourceValuesC, 0xBF8D0C00> {};
class cHipsResourceValuesE : public cHipsResourceValues<cHipsResourceValuesE, 0xBF8D0E00> {};
class cHipsResourceValues12 : public cHipsResourceValues<cHipsResourceValues12, 0xBF8D1200> {};

// ---- rules ----

class cHipsRule : public cSerializableOf<cHipsRule, cSerializable, 0xBF8D0600> {
 public:
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t appId = 0;        // 0: any application
  uint32_t resourceId = 0;
  uint32_t resourceId2 = 0;  // 0: none
  uint32_t value4 = 0;
  oru::result_t CopyFields(const cHipsRule& s) noexcept {
    value1 = s.value1;
    value2 = s.value2;
    value3 = s.value3;
    appId = s.appId;
    resourceId = s.resourceId;
    resourceId2 = s.resourceId2;
    value4 = s.value4;
    return oru::sOk;
  }
};

// ---- trees ----

class cHipsResource : public cSerializableOf<cHipsResource, cSerializable, 0xBF8D1400> {
 public:
  static constexpr uint32_t kKeepEmpty = 0x400;
  ~cHipsResource() { name.free(); }
  uint32_t id = 0;
  uint32_t parentId = 0;
  cVectorObj<cHipsResource> children;
  uint32_t flags = 0;
  cStringObj name;
  bv_oru::SerializablePtr data;  // may be empty
  cHipsResource* parentNode = nullptr;
  oru::result_t CopyFields(const cHipsResource& s) noexcept {
    id = s.id;
    parentId = s.parentId;
    flags = s.flags;
    oru::result_t result = children.CopyFrom(s.children);
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(name, s.name));
    if (!data.CopyFrom(s.data)) bv_oru::KeepFirstFailure(result, oru::eOutOfMemory);
    return result;
  }
};

// A negative id is an application group.
class cHipsApp : public cSerializableOf<cHipsApp, cSerializable, 0xBF8D1500> {
 public:
  static constexpr uint32_t kKeepId = 0x10000;
  static constexpr uint32_t kComposite = 0x200000;
  ~cHipsApp() { name.free(); }
  int32_t id = 0;
  int32_t parentId = 0;
  cVectorObj<cHipsApp> children;
  uint32_t flags = 0;
  cStringObj name;
  cNumberList members;  // of a composite application
  cHipsApp* parentNode = nullptr;
  oru::result_t CopyFields(const cHipsApp& s) noexcept {
    id = s.id;
    parentId = s.parentId;
    flags = s.flags;
    oru::result_t result = children.CopyFrom(s.children);
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(name, s.name));
    bv_oru::KeepFirstFailure(result, members.CopyFrom(s.members));
    return result;
  }
};

// The settings of the "hips" profile.
class cHipsSettings : public cSerializableOf<cHipsSettings, cTaskSettings, 0xBF8D1600> {
 public:
  cHipsResource resources;  // the root
  cHipsApp applications;    // the root
  cVectorObj<cHipsRule> rules;
  // 0 to 3 stand as they are; any other value names a group.
  int32_t DefaultGr = 0;
  int32_t secondGroup = 0;
  oru::result_t CopyFields(const cHipsSettings& s) noexcept {
    oru::result_t result = cTaskSettings::CopyFields(s);
    bv_oru::KeepFirstFailure(result, resources.CopyFields(s.resources));
    bv_oru::KeepFirstFailure(result, applications.CopyFields(s.applications));
    bv_oru::KeepFirstFailure(result, rules.CopyFrom(s.rules));
    DefaultGr = s.DefaultGr;
    secondGroup = s.secondGroup;
    return result;
  }
};
