// The notification settings of the older framework's product settings: which
// events of which component and severity are shown, and how. A tree of
// per-component, per-severity and per-event records, the defaults table that
// cBLSettings starts from, and the plain per-event list of cBLNotifySettings.
// Defined in this header for the host too (serializable.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "runtime/serializable.h"

// Four flags of one event.
class cBLNotifySettingsSet : public cSerializableOf<cBLNotifySettingsSet, cSerializable, 0x225300> {
 public:
  uint32_t flags[4] = {};

  oru::result_t CopyFields(const cBLNotifySettingsSet& source) noexcept {
    for (size_t i = 0; i < 4; ++i) flags[i] = source.flags[i];
    return oru::sOk;
  }
};

class cBLNotifySettingsPerId : public cSerializableOf<cBLNotifySettingsPerId, cSerializable, 0x225200> {
 public:
  uint32_t componentId = 0;
  uint32_t severity = 0;
  uint32_t eventId = 0;
  cBLNotifySettingsSet set;

  oru::result_t CopyFields(const cBLNotifySettingsPerId& source) noexcept {
    componentId = source.componentId;
    severity = source.severity;
    eventId = source.eventId;
    return set.CopyFields(source.set);
  }
};

class cBLNotifySettingsPerSeverity
    : public cSerializableOf<cBLNotifySettingsPerSeverity, cSerializable, 0x225100> {
 public:
  uint32_t severity = 0;
  cVectorObj<cBLNotifySettingsPerId> ids;

  oru::result_t CopyFields(const cBLNotifySettingsPerSeverity& source) noexcept {
    severity = source.severity;
    return ids.CopyFrom(source.ids);
  }
};

class cBLNotifySettingsPerComponent
    : public cSerializableOf<cBLNotifySettingsPerComponent, cSerializable, 0x225000> {
 public:
  uint32_t componentId = 0;
  cVectorObj<cBLNotifySettingsPerSeverity> severities;

  oru::result_t CopyFields(const cBLNotifySettingsPerComponent& source) noexcept {
    componentId = source.componentId;
    return severities.CopyFrom(source.severities);
  }
};

class cBLNotifySettingsCommon : public cSerializableOf<cBLNotifySettingsCommon, cSerializable, 0x224F00> {
 public:
  cVectorObj<cBLNotifySettingsPerComponent> components;
  cBLNotifySettingsSet set;
  uint32_t word11 = 0;

  oru::result_t CopyFields(const cBLNotifySettingsCommon& source) noexcept {
    oru::result_t result = components.CopyFrom(source.components);
    set.CopyFields(source.set);
    word11 = source.word11;
    return result;
  }
};

// One record of the per-event list of the base settings: a notification by
// its number and group (its id is (group shl 16) or number), whether it shows
// in the tray and whether it sounds, and the records under it.
class cBLNotifySettingsRecord : public cSerializableOf<cBLNotifySettingsRecord, cSerializable, 0x228700> {
 public:
  uint32_t number = 0;
  uint32_t group = 0;
  uint32_t tray = 0;
  uint32_t word5 = 0;
  uint32_t sound = 0;
  uint32_t word7 = 0;
  cVectorObj<cBLNotifySettingsRecord> children;

  oru::result_t CopyFields(const cBLNotifySettingsRecord& source) noexcept {
    number = source.number;
    group = source.group;
    tray = source.tray;
    word5 = source.word5;
    sound = source.sound;
    word7 = source.word7;
    return children.CopyFrom(source.children);
  }
};

// The per-event list of the base settings.
class cBLNotifySettings : public cSerializableOf<cBLNotifySettings, cSerializable, 0x228600> {
 public:
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  uint32_t word4 = 0;  // notifications enabled
  uint32_t word5 = 0;
  uint32_t word6 = 0;  // sounds enabled
  uint32_t word7 = 0;
  cVectorObj<cBLNotifySettingsRecord> ids;

  oru::result_t CopyFields(const cBLNotifySettings& source) noexcept {
    word2 = source.word2;
    word3 = source.word3;
    word4 = source.word4;
    word5 = source.word5;
    word6 = source.word6;
    word7 = source.word7;
    return ids.CopyFrom(source.ids);
  }
};

namespace bl_settings {

// The default notification table, as a run of words: per component its id
// and the number of its severity blocks; per block the severity and the
// number of its pairs; per pair the event id and its flags (bits 0, 1, 2
// and 4 are the set's four flags).
inline constexpr uint32_t kDefaultNotifyTable[] = {
    0, 4,
      1, 5, 212, 1, 2405, 5, 207, 5, 35, 4, 36, 4,
      2, 2, 212, 5, 2407, 5,
      3, 12, 214, 5, 222, 1, 2402, 5, 2404, 5, 208, 5, 2408, 5, 2409, 5, 28, 4, 15, 0, 20, 4,
            18, 4, 2410, 5,
      4, 19, 213, 0, 221, 1, 223, 1, 217, 5, 2400, 5, 2401, 5, 115, 1, 32, 4, 29, 0, 34, 4,
            2412, 5, 2413, 5, 2414, 5, 2415, 5, 2416, 5, 2418, 5, 2419, 5, 2406, 1, 2403, 5,
    1, 3,
      1, 6, 302, 1, 312, 1, 313, 5, 317, 1, 452, 1, 453, 5,
      3, 11, 310, 5, 314, 1, 320, 1, 321, 1, 323, 5, 324, 5, 303, 1, 336, 1, 307, 5, 306, 5,
            455, 5,
      4, 10, 301, 0, 308, 1, 315, 0, 318, 0, 319, 0, 327, 1, 322, 1, 332, 1, 335, 1, 340, 1,
    2, 3,
      1, 3, 302, 1, 312, 1, 317, 1,
      3, 8, 314, 1, 303, 1, 321, 1, 336, 1, 307, 5, 306, 5, 331, 5, 342, 5,
      4, 10, 301, 0, 308, 1, 318, 0, 319, 0, 329, 0, 332, 0, 322, 0, 335, 0, 340, 0, 330, 0,
    4, 3,
      1, 7, 302, 1, 317, 1, 330, 5, 362, 5, 363, 5, 364, 5, 368, 5,
      3, 7, 303, 1, 331, 5, 341, 5, 321, 1, 365, 5, 366, 5, 367, 5,
      4, 8, 301, 0, 361, 0, 332, 0, 319, 0, 318, 0, 322, 0, 340, 0, 370, 0,
    7, 1,
      1, 1, 651, 5,
    8, 1,
      4, 3, 132, 0, 133, 1, 134, 1,
    9, 2,
      3, 2, 117, 1, 118, 1,
      4, 1, 116, 1,
    11, 3,
      1, 6, 302, 1, 312, 1, 313, 5, 317, 1, 452, 5, 453, 5,
      3, 12, 310, 5, 314, 1, 320, 1, 321, 1, 323, 5, 324, 5, 303, 1, 336, 1, 307, 5, 306, 5,
            455, 5, 403, 5,
      4, 13, 301, 0, 308, 1, 315, 0, 318, 0, 319, 0, 327, 0, 332, 0, 322, 0, 335, 1, 401, 1,
            402, 1, 403, 1, 340, 0,
    12, 3,
      1, 4, 302, 1, 313, 5, 452, 5, 453, 5,
      3, 6, 455, 5, 331, 5, 307, 5, 323, 5, 310, 1, 303, 1,
      4, 7, 457, 5, 458, 0, 459, 0, 308, 0, 329, 0, 335, 5, 330, 1,
    16, 3,
      1, 7, 302, 0, 312, 0, 313, 0, 317, 0, 452, 0, 453, 0, 602, 1,
      3, 12, 310, 0, 314, 0, 320, 0, 321, 0, 323, 0, 324, 0, 303, 0, 336, 0, 307, 0, 306, 0,
            455, 0, 403, 1,
      4, 12, 301, 0, 308, 0, 315, 0, 318, 0, 319, 0, 327, 0, 332, 0, 322, 0, 335, 0, 340, 0,
            403, 1, 601, 1,
    23, 1,
      3, 4, 2300, 5, 2301, 5, 2302, 5, 2303, 5,
    33, 0,
    34, 0,
    39, 1,
      3, 3, 112, 1, 113, 1, 114, 1,
    42, 0,
    43, 0,
    45, 3,
      1, 3, 302, 1, 2200, 5, 317, 1,
      3, 5, 2201, 5, 314, 1, 320, 1, 321, 1, 303, 1,
      4, 7, 301, 0, 315, 0, 318, 0, 319, 0, 322, 1, 332, 1, 340, 1,
    47, 1,
      4, 1, 119, 1,
    49, 3,
      1, 2, 122, 1, 2500, 5,
      3, 1, 122, 1,
      4, 3, 120, 1, 121, 1, 123, 1,
    50, 1,
      4, 8, 124, 1, 125, 5, 126, 1, 127, 1, 128, 1, 129, 1, 130, 1, 131, 1,
    51, 0,
    52, 3,
      2, 1, 140, 5,
      3, 1, 137, 5,
      4, 5, 135, 1, 136, 1, 138, 1, 139, 1, 141, 1,
    53, 1,
      4, 2, 1101, 1, 1102, 1,
    128, 3,
      1, 6, 302, 1, 312, 1, 313, 5, 317, 1, 452, 5, 453, 5,
      3, 11, 310, 5, 314, 1, 320, 1, 321, 1, 323, 1, 324, 1, 303, 1, 336, 1, 307, 1, 306, 1,
            455, 5,
      4, 12, 301, 0, 308, 1, 315, 0, 318, 0, 319, 0, 327, 1, 332, 1, 322, 1, 335, 1, 329, 1,
            340, 1, 330, 1,
    129, 3,
      1, 8, 1014, 1, 1015, 1, 1021, 1, 1011, 1, 1012, 1, 1018, 1, 1019, 1, 1023, 1,
      3, 1, 1016, 1,
      4, 13, 1001, 1, 1002, 1, 1003, 0, 1004, 0, 1005, 0, 1006, 0, 1007, 0, 1008, 1, 1009, 1, 1010, 1,
            1013, 1, 1020, 1, 1022, 1,
    132, 0,
    134, 3,
      1, 6, 302, 1, 312, 1, 313, 5, 317, 1, 452, 5, 453, 5,
      3, 11, 310, 5, 314, 1, 320, 1, 321, 1, 323, 5, 324, 5, 303, 1, 336, 1, 307, 5, 306, 5,
            455, 5,
      4, 11, 301, 0, 308, 0, 315, 1, 318, 0, 319, 0, 327, 0, 332, 0, 322, 0, 335, 0, 329, 0,
            340, 0,
    135, 0,
    0xFFFFFFF0, 4,
      1, 13, 0, 0, 1, 0, 2, 4, 3, 0, 6, 4, 9, 0, 21, 4, 64, 4, 37, 4, 45, 0,
            56, 4, 104, 4, 35, 0,
      2, 5, 0, 4, 6, 4, 8, 0, 7, 0, 9, 0,
      3, 21, 0, 4, 6, 4, 1, 0, 7, 0, 9, 0, 16, 4, 18, 0, 21, 4, 26, 4, 43, 4,
            3, 0, 37, 4, 47, 4, 48, 4, 50, 4, 57, 4, 62, 4, 44, 4, 103, 4, 107, 0,
            101, 0,
      4, 40, 0, 4, 1, 0, 6, 4, 4, 0, 5, 0, 11, 0, 8, 0, 7, 0, 64, 4, 21, 4,
            14, 4, 12, 4, 22, 4, 23, 4, 27, 4, 40, 4, 41, 4, 42, 4, 10, 0, 37, 4,
            44, 4, 46, 4, 47, 4, 51, 4, 52, 4, 53, 4, 54, 4, 55, 4, 60, 4, 59, 4,
            61, 4, 63, 0, 65, 4, 66, 4, 67, 4, 68, 0, 69, 0, 102, 4, 105, 0, 34, 0,
};

inline constexpr size_t kDefaultNotifyComponents = 29;

// Walks the table as its layout says; false when it does not end exactly at
// its end with the expected number of components.
consteval bool DefaultNotifyTableIsWellFormed() {
  constexpr size_t n = sizeof(kDefaultNotifyTable) / sizeof(kDefaultNotifyTable[0]);
  size_t at = 0;
  size_t components = 0;
  while (at < n) {
    if (at + 2 > n) return false;
    const uint32_t blocks = kDefaultNotifyTable[at + 1];
    if (blocks > 6) return false;
    at += 2;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (at + 2 > n) return false;
      const uint32_t pairs = kDefaultNotifyTable[at + 1];
      if (pairs > 50) return false;
      at += 2 + 2 * size_t{pairs};
      if (at > n) return false;
    }
    ++components;
  }
  return at == n && components == kDefaultNotifyComponents;
}
static_assert(DefaultNotifyTableIsWellFormed());

// The set's flags from a pair's flags.
constexpr void SetFlagsFromTable(cBLNotifySettingsSet& set, uint32_t flags) noexcept {
  set.flags[0] = flags & 1;
  set.flags[1] = (flags >> 1) & 1;
  set.flags[2] = (flags >> 2) & 1;
  set.flags[3] = (flags >> 4) & 1;
}

// Appends the default table to `common`: a per-component record for every
// component (in table order, also one without severity blocks), a
// per-severity record for every block, a per-id record for every pair.
// Throws std::bad_alloc when the heap refuses.
inline void FillDefaultNotifyTable(cBLNotifySettingsCommon& common) {
  constexpr size_t n = sizeof(kDefaultNotifyTable) / sizeof(kDefaultNotifyTable[0]);
  size_t at = 0;
  while (at < n) {
    cBLNotifySettingsPerComponent* component = common.components.Append();
    if (component == nullptr) throw std::bad_alloc();
    component->componentId = kDefaultNotifyTable[at];
    const uint32_t blocks = kDefaultNotifyTable[at + 1];
    at += 2;
    for (uint32_t b = 0; b < blocks; ++b) {
      cBLNotifySettingsPerSeverity* severity = component->severities.Append();
      if (severity == nullptr) throw std::bad_alloc();
      severity->severity = kDefaultNotifyTable[at];
      const uint32_t pairs = kDefaultNotifyTable[at + 1];
      at += 2;
      for (uint32_t p = 0; p < pairs; ++p, at += 2) {
        cBLNotifySettingsPerId* id = severity->ids.Append();
        if (id == nullptr) throw std::bad_alloc();
        id->componentId = component->componentId;
        id->severity = severity->severity;
        id->eventId = kDefaultNotifyTable[at];
        SetFlagsFromTable(id->set, kDefaultNotifyTable[at + 1]);
      }
    }
  }
}

}  // namespace bl_settings
