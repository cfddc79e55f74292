// The older framework's task-profile structures: cProfileBase (a profile's
// identity), its configuration cProfileConfig with the member structures,
// cProfile and cProfileEx, the task manager's profile records, with the
// child list and entries. They are exchanged with
// the host's task manager by memory layout: field order and widths are
// binding. Defined in this header for the host too (serializable.h).
#pragma once

#include <cstdint>
#include <cstring>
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

// The task manager's task-state message (0x1000) is a cProfileBase; besides
// type, name and state it carries whether the record is of a task (0) or of
// something else, and the task's error code. Null for a structure of
// another kind.
inline const cProfileBase* AsTaskStateRecord(const cSerializable* message) noexcept {
  return message != nullptr && message->IsBasedOn(cProfileBase::eIID) ? static_cast<const cProfileBase*>(message)
                                                                        : nullptr;
}
inline uint32_t TaskStateReference(const cProfileBase& record) noexcept { return record.number3; }
inline uint32_t& TaskStateReference(cProfileBase& record) noexcept { return record.number3; }
inline uint32_t TaskErrorCode(const cProfileBase& record) noexcept { return record.number5; }
inline uint32_t& TaskErrorCode(cProfileBase& record) noexcept { return record.number5; }

// The schedule of a profile.
class cProfileInfo final : public cSerializableOf<cProfileInfo, cSerializable, 0xE2B80200> {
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

class cProfileItemList : public cSerializableOf<cProfileItemList, cSerializable, 0x00161900> {
 public:
  cVectorObj<cProfileListItem> items;

  oru::result_t CopyFields(const cProfileItemList& source) noexcept { return items.AssignExact(source.items); }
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
  // The part mask that asks for the run-as account.
  static constexpr uint32_t kPartRunAs = 4;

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
  cProfileItemList list;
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

// The task manager's profile record: the identity, the configuration the
// profile query fills for the part mask, and the fields the task manager
// fills and the system only keeps and copies.
class cProfile : public cSerializableOf<cProfile, cProfileBase, 0x00160D00> {
 public:
  static constexpr uint32_t kInheritedMaskBits = 0x300;

  explicit cProfile(uint32_t part_mask = cProfileConfig::kRevision) noexcept
      : m_inheritedMask(part_mask & kInheritedMaskBits), m_cfg(part_mask) {}
  ~cProfile() { Clear(); }

  uint32_t m_inheritedMask;
  cProfileConfig m_cfg;  // its revision word holds the part mask
  bv_oru::SerializablePtr m_object;
  cStringObj m_text1;
  uint32_t m_value1 = 0;
  uint32_t m_value2 = 0;
  uint32_t m_value3 = 1;
  uint32_t m_value4 = 0;
  uint32_t m_value5 = 0;
  uint32_t m_value6 = 0;
  int32_t m_time = 0;  // seconds since 1 January 1970
  cStringObj m_text2;

  // A text or holder that cannot be copied keeps its content; the copy goes
  // on and answers 0.
  oru::result_t CopyFields(const cProfile& source) noexcept {
    static_cast<void>(cProfileBase::CopyFields(source));
    m_inheritedMask = source.m_inheritedMask;
    static_cast<void>(m_cfg.CopyFields(source.m_cfg));
    static_cast<void>(m_object.CopyFrom(source.m_object));
    bv_oru::CopyStringUnchecked(m_text1, source.m_text1);
    m_value1 = source.m_value1;
    m_value2 = source.m_value2;
    m_value3 = source.m_value3;
    m_value4 = source.m_value4;
    m_value5 = source.m_value5;
    m_value6 = source.m_value6;
    m_time = source.m_time;
    bv_oru::CopyStringUnchecked(m_text2, source.m_text2);
    return oru::sOk;
  }

  // The mask, the texts and the fourth value stay.
  void Clear() override {
    cProfileBase::Clear();
    m_cfg.Reset();
    m_cfg.schedule.Clear();
    m_object.Reset();
    m_value3 = 1;
    m_value1 = 0;
    m_value2 = 0;
    number2 = 0;
    number3 = 0;
    m_value5 = 0;
    m_value6 = 0;
    m_time = 0;
  }

  virtual bool Test() const { return false; }  // slot 12
};

// One element of a profile's entry list; made only as a copy of another.
class cProfileEntry : public cSerializableOf<cProfileEntry, cSerializable, 0x00160600> {
 public:
  // The framework's vector of 32-bit values.
  struct Values {
    uint32_t* data = nullptr;
    uint32_t used = 0;       // bytes
    uint32_t allocated = 0;  // bytes

    Values() = default;
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
    ~Values() { Free(); }

    uint32_t size() const noexcept { return used / sizeof(uint32_t); }
    void Free() noexcept {
      if (data == nullptr) return;
      if (belvok::ObjectRef* root = bv_oru::GetBelvokRoot()) {
        belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
      }
      data = nullptr;
      used = 0;
      allocated = 0;
    }
    // The source's values; on a heap refusal the list keeps its content.
    oru::result_t CopyFrom(const Values& source) noexcept {
      if (&source == this) return oru::sOk;
      if (source.used > allocated) {
        belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
        if (root == nullptr) return oru::MakeResult(0x8000006B);
        void* block = nullptr;
        const oru::result_t rc = belvok::SystemOperation<belvok::AllocOp>(root, belvok::kOpAlloc)(
            belvok::SystemOf(root), &block, source.used);
        if (oru::Failed(rc)) return rc;
        if (block == nullptr) return oru::eOutOfMemory;
        if (data != nullptr) belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
        data = static_cast<uint32_t*>(block);
        allocated = source.used;
      }
      if (source.used != 0) std::memcpy(data, source.data, source.used);
      used = source.used;
      return oru::sOk;
    }
  };

  cProfileEntry() = default;
  ~cProfileEntry() {
    m_values.Free();
    m_text3.free();
    m_text2.free();
    m_text1.free();
  }

  cStringObj m_text1;
  cStringObj m_text2;
  cStringObj m_text3;
  uint32_t m_value = 0;
  Values m_values;

  oru::result_t CopyFields(const cProfileEntry& source) noexcept {
    bv_oru::CopyStringUnchecked(m_text1, source.m_text1);
    bv_oru::CopyStringUnchecked(m_text2, source.m_text2);
    bv_oru::CopyStringUnchecked(m_text3, source.m_text3);
    m_value = source.m_value;
    static_cast<void>(m_values.CopyFrom(source.m_values));
    return oru::sOk;
  }

  // The third text stays.
  void Clear() override {
    m_text1.clear();
    m_text2.clear();
    m_value = 0xFFFFFFFF;
    m_values.Free();
  }
};

class cProfileEx;

// A child holder of a profile list: a plain holder whose assignment takes
// only records based on cProfileEx.
struct cProfileExPtr {
  static constexpr oru::result_t kNotAProfile = oru::MakeResult(0x80000046);

  bv_oru::SerializablePtr holder;

  // The held record (made first when empty) takes `source` whole; 0x80000046
  // for a source not based on cProfileEx, the root's code when it makes none.
  oru::result_t Assign(const cSerializable* source) noexcept;
  // An empty other empties this one (true); else whether Assign did not fail.
  bool CopyFrom(const cProfileExPtr& other) noexcept {
    if (!other.holder) {
      holder.Reset();
      return true;
    }
    return oru::Succeeded(Assign(other.holder.get()));
  }
};

// The children of a profile, each held and based on cProfileEx.
class cProfileList : public cSerializableOf<cProfileList, cSerializable, 0x00161000> {
 public:
  cProfileList() = default;
  ~cProfileList() { Clear(); }

  cVectorObj<cProfileExPtr> m_items;

  // Answers 0 whatever the holder list copy gave.
  oru::result_t CopyFields(const cProfileList& source) noexcept {
    static_cast<void>(CopyHolders(source.m_items));
    return oru::sOk;
  }

  // The holder list copy: the heap's code (nothing changed) when the list
  // cannot take the source's count.
  oru::result_t CopyHolders(const cVectorObj<cProfileExPtr>& source) noexcept {
    if (&source == &m_items) return oru::sOk;
    const oru::result_t reserved = m_items.Reserve(source.size());
    if (oru::Failed(reserved)) return reserved;
    const uint32_t shared = m_items.size() < source.size() ? m_items.size() : source.size();
    for (uint32_t i = 0; i < shared; ++i) static_cast<void>(m_items[i].CopyFrom(source[i]));
    for (uint32_t i = shared; i < source.size(); ++i) {
      cProfileExPtr* slot = m_items.AppendEmpty();
      if (slot == nullptr) break;
      static_cast<void>(slot->CopyFrom(source[i]));
    }
    m_items.Truncate(source.size());
    return oru::sOk;
  }

  // Every held record destroyed, the storage given back.
  void Clear() override { m_items.Free(); }
};

// A profile with its child profiles and its entries.
class cProfileEx : public cSerializableOf<cProfileEx, cProfile, 0x00160E00> {
 public:
  explicit cProfileEx(uint32_t part_mask = cProfileConfig::kRevision) noexcept {
    m_cfg.revision = part_mask;
    m_inheritedMask = part_mask & kInheritedMaskBits;
  }
  ~cProfileEx() { Clear(); }

  cProfileList m_children;
  cVectorObj<cProfileEntry> m_entries;

  // The children are made anew of this record's own id, with this record's
  // masks, and take their source child whole; a source child not based on
  // cProfileEx leaves its new child as made.
  oru::result_t CopyFields(const cProfileEx& source) noexcept {
    static_cast<void>(cProfile::CopyFields(source));
    static_cast<void>(m_entries.AssignExact(source.m_entries));
    m_children.Clear();
    const uint32_t mask = m_cfg.revision | m_inheritedMask;
    for (const cProfileExPtr& from : source.m_children.m_items) {
      cProfileExPtr* slot = m_children.m_items.AppendEmpty();
      if (slot == nullptr) break;
      if (oru::Failed(slot->holder.Create(GetSerId()))) continue;
      if (slot->holder->IsBasedOn(cProfile::eIID)) {
        auto* child = static_cast<cProfile*>(slot->holder.get());
        child->m_cfg.revision = mask;
        child->m_inheritedMask = mask & kInheritedMaskBits;
      }
      if (from.holder) static_cast<void>(slot->Assign(from.holder.get()));
    }
    return oru::sOk;
  }

  void Clear() override {
    cProfile::Clear();
    m_children.Clear();
    m_entries.Free();
  }

  // This record's test, else the first child's that is true (children's own
  // children are not asked).
  virtual bool TestWithChildren() const {  // slot 13
    if (Test()) return true;
    for (const cProfileExPtr& child : m_children.m_items) {
      if (child.holder && child.holder->IsBasedOn(cProfile::eIID) &&
          static_cast<const cProfile*>(child.holder.get())->Test()) {
        return true;
      }
    }
    return false;
  }
};

inline oru::result_t cProfileExPtr::Assign(const cSerializable* source) noexcept {
  if (source == nullptr || !source->IsBasedOn(cProfileEx::eIID)) return kNotAProfile;
  if (!holder) {
    const oru::result_t made = holder.Create(cProfileEx::eIID);
    if (oru::Failed(made)) return made;
  }
  return holder->Assign(source, false, false);
}
