// The older framework's task-profile structures: cProfileBase (a profile's
// identity), its configuration cProfileConfig with the member structures,
// and cProfile, the task manager's profile record. They are exchanged with
// the host's task manager by memory layout: field order and widths are
// binding. Defined in this header for the host too (serializable.h).
#pragma once

#include <cstdint>
#include <new>

#include "core/public/bl_settings.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"

namespace bv_oru {

// Copies of framework strings whose results are not checked.
inline void CopyStringUnchecked(cStringObj& to, const cStringObj& from) noexcept {
  static_cast<void>(CopyString(to, from));
}

}  // namespace bv_oru

// A profile's identity: its type and name texts and the numbers the task
// manager fills.
class cProfileBase : public cSerializableOf<cProfileBase, cSerializable, 0x00160C00> {
 public:
  int32_t profileId = -1;
  cStringObj sType;
  cStringObj sName;
  cStringObj sText3;
  int32_t number1 = -1;
  uint32_t number2 = 0;
  uint32_t number3 = 0;  // 0 marks a task profile
  uint32_t number4 = 0;
  uint32_t number5 = 0;
  uint32_t state = 0;
  uint32_t number6 = 0;
  uint32_t number7 = 0;

  cProfileBase() = default;
  // The text buffers go back to the root heap; without a root they stay.
  ~cProfileBase() { Clear(); }

  oru::result_t CopyFields(const cProfileBase& source) noexcept {
    profileId = source.profileId;
    bv_oru::CopyStringUnchecked(sType, source.sType);
    bv_oru::CopyStringUnchecked(sName, source.sName);
    bv_oru::CopyStringUnchecked(sText3, source.sText3);
    number1 = source.number1;
    number2 = source.number2;
    number3 = source.number3;
    number4 = source.number4;
    number5 = source.number5;
    state = source.state;
    number6 = source.number6;
    number7 = source.number7;
    return oru::sOk;
  }

  // The texts are emptied (their buffers kept) and the state reset; ids and
  // numbers stay.
  void Clear() override {
    sType.clear();
    sName.clear();
    sText3.clear();
    state = 0;
  }
};

// The schedule of a profile.
class cProfileInfo : public cSerializableOf<cProfileInfo, cSerializable, 0xE2B80200> {
 public:
  static constexpr uint32_t kScheduleModeAutomatic = 2;

  uint32_t scheduleMode = 0;
  uint32_t scheduleType = 2;
  uint32_t word3 = 0;
  uint16_t half4a = 1;
  uint16_t half4b = 1;
  uint32_t words5[2] = {1, 1};
  uint32_t words7[7] = {};
  uint32_t word14 = 1;
  uint32_t words15[9] = {};
  uint32_t words24[3] = {3, 2, 2};

  oru::result_t CopyFields(const cProfileInfo& source) noexcept {
    scheduleMode = source.scheduleMode;
    scheduleType = source.scheduleType;
    word3 = source.word3;
    half4a = source.half4a;
    half4b = source.half4b;
    for (uint32_t i = 0; i < 2; ++i) words5[i] = source.words5[i];
    for (uint32_t i = 0; i < 7; ++i) words7[i] = source.words7[i];
    word14 = source.word14;
    for (uint32_t i = 0; i < 9; ++i) words15[i] = source.words15[i];
    for (uint32_t i = 0; i < 3; ++i) words24[i] = source.words24[i];
    return oru::sOk;
  }
};

// The account a profile's task runs as.
class cProfileRunAs : public cSerializableOf<cProfileRunAs, cSerializable, 0x00161400> {
 public:
  uint32_t enabled = 0;  // 0: no account
  cStringObj userName;
  cStringObj password;  // its stored form

  oru::result_t CopyFields(const cProfileRunAs& source) noexcept {
    enabled = source.enabled;
    oru::result_t result = oru::sOk;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(userName, source.userName));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(password, source.password));
    return result;
  }
};

// One application pattern of the sleeping-mode rules.
class cSleepingModeApp : public cSerializableOf<cSleepingModeApp, cSerializable, 0x00161A00> {
 public:
  uint32_t enabled = 0;
  cStringObj pattern;
  uint32_t found = 0;  // a running process matched the pattern

  oru::result_t CopyFields(const cSleepingModeApp& source) noexcept {
    enabled = source.enabled;
    found = source.found;
    return bv_oru::CopyString(pattern, source.pattern);
  }
};

class cSleepingModeSettings : public cSerializableOf<cSleepingModeSettings, cPolicySettings, 0x00161700> {
 public:
  uint32_t words[4] = {};
  cVectorObj<cSleepingModeApp> apps;

  oru::result_t CopyFields(const cSleepingModeSettings& source) noexcept {
    cPolicySettings::CopyFields(source);
    for (uint32_t i = 0; i < 4; ++i) words[i] = source.words[i];
    return apps.AssignExact(source.apps);
  }
};

class cProfileListItem : public cSerializableOf<cProfileListItem, cSerializable, 0x00161800> {
 public:
  uint32_t value = 0;
  cStringObj text;

  oru::result_t CopyFields(const cProfileListItem& source) noexcept {
    value = source.value;
    return bv_oru::CopyString(text, source.text);
  }
};

class cProfileList : public cSerializableOf<cProfileList, cSerializable, 0x00161900> {
 public:
  cVectorObj<cProfileListItem> items;

  oru::result_t CopyFields(const cProfileList& source) noexcept { return items.AssignExact(source.items); }
};

class cProfileExtension : public cSerializableOf<cProfileExtension, cSerializable, 0x6444D279> {
 public:
  uint32_t word1 = 1;
  oru::anydescrptr_holder_t<> holders[4];
  uint32_t words[3] = {3, 2, 2};
  oru::string16_t text1;
  oru::string16_t text2;

  oru::result_t CopyFields(const cProfileExtension& source) noexcept {
    try {
      word1 = source.word1;
      for (uint32_t i = 0; i < 4; ++i) holders[i] = source.holders[i];
      for (uint32_t i = 0; i < 3; ++i) words[i] = source.words[i];
      text1 = source.text1;
      text2 = source.text2;
      return oru::sOk;
    } catch (...) {
      return oru::eOutOfMemory;
    }
  }
};

// A profile's configuration.
class cProfileConfig : public cSerializableOf<cProfileConfig, cPolicySettings, 0x00160A00> {
 public:
  static constexpr uint32_t kRevision = 151;

  // The revision is stored as given (a part mask in some callers).
  explicit cProfileConfig(uint32_t revision_ = kRevision) noexcept : revision(revision_) {}
  cProfileConfig(const cProfileConfig& source) noexcept : revision(source.revision) {
    static_cast<void>(CopyFields(source));
  }
  cProfileConfig& operator=(const cProfileConfig&) = delete;
  ~cProfileConfig() { Reset(); }

  uint32_t revision;
  uint32_t enabled = 0;
  uint32_t level = 0;  // 1: custom
  uint32_t word5 = 0;
  uint32_t word6 = 1;
  bv_oru::SerializablePtr settings;  // the task's own settings
  cProfileInfo schedule;
  cProfileRunAs runas;
  cSleepingModeSettings smode;
  cProfileList list;
  cProfileExtension extension;

  // Before destruction: not enabled, level 0, no settings.
  void Reset() noexcept {
    enabled = 0;
    level = 0;
    settings.Reset();
  }

  // The held settings are copied; a failed copy of them or of a member is
  // answered after every field was tried.
  oru::result_t CopyFields(const cProfileConfig& source) noexcept {
    cPolicySettings::CopyFields(source);
    revision = source.revision;
    enabled = source.enabled;
    level = source.level;
    word5 = source.word5;
    word6 = source.word6;
    oru::result_t result = oru::sOk;
    if (!settings.CopyFrom(source.settings)) result = oru::eOutOfMemory;
    bv_oru::KeepFirstFailure(result, schedule.CopyFields(source.schedule));
    bv_oru::KeepFirstFailure(result, runas.CopyFields(source.runas));
    bv_oru::KeepFirstFailure(result, smode.CopyFields(source.smode));
    bv_oru::KeepFirstFailure(result, list.CopyFields(source.list));
    bv_oru::KeepFirstFailure(result, extension.CopyFields(source.extension));
    return result;
  }
};

// One child slot of a profile: a profile structure the root made.
struct cProfileChild {
  bv_oru::SerializablePtr profile;

  oru::result_t CopyFields(const cProfileChild& source) noexcept {
    return profile.CopyFrom(source.profile) ? oru::sOk : oru::eOutOfMemory;
  }
};

// The task manager's profile record: the identity, the configuration and
// the child profiles in order.
class cProfile : public cSerializableOf<cProfile, cProfileBase, 0x00160D00> {
 public:
  cProfileConfig m_cfg;
  cVectorObj<cProfileChild> m_children;

  oru::result_t CopyFields(const cProfile& source) noexcept {
    oru::result_t result = cProfileBase::CopyFields(source);
    bv_oru::KeepFirstFailure(result, m_cfg.CopyFields(source.m_cfg));
    bv_oru::KeepFirstFailure(result, m_children.CopyFrom(source.m_children));
    return result;
  }
};
