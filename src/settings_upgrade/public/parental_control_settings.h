// The parental-control and web-toolbar settings of the older framework:
// the current structures, and the members of the older layouts that the
// upgrade converts from. A value is a 32-bit member carried over as it is.
// Registered with the host.
#pragma once

#include <cstdint>

#include "runtime/serializable.h"
#include "settings_upgrade/public/legacy_settings.h"

// One 32-bit number of a framework list.
struct cNumber {
  uint32_t value = 0;
  oru::result_t CopyFields(const cNumber& source) noexcept {
    value = source.value;
    return oru::sOk;
  }
};
using cNumberList = cVectorObj<cNumber>;

// A 16-byte key.
struct cKeyBytes {
  uint8_t bytes[16] = {};
  void CopyFields(const cKeyBytes& source) noexcept {
    for (int i = 0; i < 16; ++i) bytes[i] = source.bytes[i];
  }
};

// ---- schedules ----

class cTimeInterval : public cSerializableOf<cTimeInterval, cSerializable, 0xFAD5D00> {
 public:
  uint32_t kind = 0;
  uint32_t start = 0;  // seconds of the day
  uint32_t end = 0;
  oru::result_t CopyFields(const cTimeInterval& s) noexcept {
    kind = s.kind;
    start = s.start;
    end = s.end;
    return oru::sOk;
  }
};

class cDaySchedule : public cSerializableOf<cDaySchedule, cSerializable, 0xFAD5E00> {
 public:
  uint32_t value = 0;
  cVectorObj<cTimeInterval> intervals;
  uint32_t limits[5] = {};
  oru::result_t CopyFields(const cDaySchedule& s) noexcept {
    value = s.value;
    for (int i = 0; i < 5; ++i) limits[i] = s.limits[i];
    return intervals.CopyFrom(s.intervals);
  }
};

// Every day one whole-day interval by default.
class cParCtlWeeklySchedule : public cSerializableOf<cParCtlWeeklySchedule, cSerializable, 0xFAD5F00> {
 public:
  static constexpr uint32_t kDays = 7;
  cParCtlWeeklySchedule() noexcept {
    for (cDaySchedule& day : days) {
      if (cTimeInterval* interval = day.intervals.Append()) {
        interval->kind = 1;
        interval->end = 86400;
      }
    }
  }
  cDaySchedule days[kDays];
  oru::result_t CopyFields(const cParCtlWeeklySchedule& s) noexcept {
    oru::result_t result = oru::sOk;
    for (uint32_t i = 0; i < kDays; ++i) bv_oru::KeepFirstFailure(result, days[i].CopyFields(s.days[i]));
    return result;
  }
};

// ---- current parental control ----

class cTwoTexts : public cSerializableOf<cTwoTexts, cSerializable, 0xFAD2100> {
 public:
  ~cTwoTexts() {
    text1.free();
    text2.free();
  }
  cStringObj text1;
  cStringObj text2;
  oru::result_t CopyFields(const cTwoTexts& s) noexcept {
    oru::result_t result = bv_oru::CopyString(text1, s.text1);
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text2, s.text2));
    return result;
  }
};

class cParCtlTextPairs : public cSerializableOf<cParCtlTextPairs, cSerializable, 0xFAD5500> {
 public:
  uint32_t value = 0;
  cVectorObj<cTwoTexts> list;
  oru::result_t CopyFields(const cParCtlTextPairs& s) noexcept {
    value = s.value;
    return list.CopyFrom(s.list);
  }
};

class cParCtlTextEntries : public cSerializableOf<cParCtlTextEntries, cSerializable, 0xFAD5600> {
 public:
  uint32_t value = 0;
  cVectorObj<cNamedEntry> list;
  oru::result_t CopyFields(const cParCtlTextEntries& s) noexcept {
    value = s.value;
    return list.CopyFrom(s.list);
  }
};

class cAppKey : public cSerializableOf<cAppKey, cSerializable, 0xBF8B8900> {
 public:
  cKeyBytes key;
  oru::result_t CopyFields(const cAppKey& s) noexcept {
    key.CopyFields(s.key);
    return oru::sOk;
  }
};

class cAppRestriction : public cSerializableOf<cAppRestriction, cSerializable, 0xFADAF00> {
 public:
  // The framework's date-time (100-ns units from 1601) of 1969-12-31 23:59:59.
  static constexpr int64_t kBeforeEpoch = 116444735990000000;
  ~cAppRestriction() { name.free(); }
  uint64_t appId = 0;
  cAppKey key;
  cStringObj name;
  int64_t dateTime = kBeforeEpoch;
  uint32_t value = 0;
  cParCtlWeeklySchedule schedule;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  oru::result_t CopyFields(const cAppRestriction& s) noexcept {
    appId = s.appId;
    key.CopyFields(s.key);
    oru::result_t result = bv_oru::CopyString(name, s.name);
    dateTime = s.dateTime;
    value = s.value;
    bv_oru::KeepFirstFailure(result, schedule.CopyFields(s.schedule));
    value2 = s.value2;
    value3 = s.value3;
    return result;
  }
};

class cKeyValue : public cSerializableOf<cKeyValue, cSerializable, 0xFAD3300> {
 public:
  cKeyBytes key;
  uint32_t value = 0;
  oru::result_t CopyFields(const cKeyValue& s) noexcept {
    key.CopyFields(s.key);
    value = s.value;
    return oru::sOk;
  }
};

class cAppGameRestrictions : public cSerializableOf<cAppGameRestrictions, cSerializable, 0xFADB000> {
 public:
  uint32_t value = 0;
  cVectorObj<cAppRestriction> applications;
  cVectorObj<cKeyValue> keys;
  uint32_t gameRestriction = 0;  // 1: on
  uint32_t gameAgeLimit = 0;
  uint32_t value2 = 0;
  cNumberList numbers;
  oru::result_t CopyFields(const cAppGameRestrictions& s) noexcept {
    value = s.value;
    oru::result_t result = applications.CopyFrom(s.applications);
    bv_oru::KeepFirstFailure(result, keys.CopyFrom(s.keys));
    gameRestriction = s.gameRestriction;
    gameAgeLimit = s.gameAgeLimit;
    value2 = s.value2;
    bv_oru::KeepFirstFailure(result, numbers.CopyFrom(s.numbers));
    return result;
  }
};

class cParCtlTimeLimits : public cSerializableOf<cParCtlTimeLimits, cSerializable, 0xFADB100> {
 public:
  uint32_t value = 0;
  cParCtlWeeklySchedule schedule;
  uint32_t values[4] = {};
  oru::result_t CopyFields(const cParCtlTimeLimits& s) noexcept {
    value = s.value;
    for (int i = 0; i < 4; ++i) values[i] = s.values[i];
    return schedule.CopyFields(s.schedule);
  }
};

class cUrlEntry : public cSerializableOf<cUrlEntry, cNamedEntry, 0xFAD2300> {
 public:
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  oru::result_t CopyFields(const cUrlEntry& s) noexcept {
    oru::result_t result = cNamedEntry::CopyFields(s);
    value2 = s.value2;
    value3 = s.value3;
    return result;
  }
};

class cUrlEntryEx : public cSerializableOf<cUrlEntryEx, cUrlEntry, 0xFADA000> {
 public:
  uint32_t value4 = 0;
  uint32_t value5 = 0;
  oru::result_t CopyFields(const cUrlEntryEx& s) noexcept {
    oru::result_t result = cUrlEntry::CopyFields(s);
    value4 = s.value4;
    value5 = s.value5;
    return result;
  }
};

class cWebFiltering : public cSerializableOf<cWebFiltering, cSerializable, 0xFADAA00> {
 public:
  uint32_t values[3] = {};
  cNumberList urlCategories;
  uint32_t list1Value = 0;
  cVectorObj<cUrlEntry> list1;
  uint32_t list2Value = 0;
  cVectorObj<cUrlEntry> list2;
  uint32_t list3Value = 1;
  cVectorObj<cUrlEntryEx> list3;
  uint32_t value4 = 1;
  uint32_t value5 = 100;
  cNumberList numbers;
  uint32_t value6 = 0;
  oru::result_t CopyFields(const cWebFiltering& s) noexcept {
    for (int i = 0; i < 3; ++i) values[i] = s.values[i];
    oru::result_t result = urlCategories.CopyFrom(s.urlCategories);
    list1Value = s.list1Value;
    bv_oru::KeepFirstFailure(result, list1.CopyFrom(s.list1));
    list2Value = s.list2Value;
    bv_oru::KeepFirstFailure(result, list2.CopyFrom(s.list2));
    list3Value = s.list3Value;
    bv_oru::KeepFirstFailure(result, list3.CopyFrom(s.list3));
    value4 = s.value4;
    value5 = s.value5;
    bv_oru::KeepFirstFailure(result, numbers.CopyFrom(s.numbers));
    value6 = s.value6;
    return result;
  }
};

class cParCtlSchedule : public cSerializableOf<cParCtlSchedule, cSerializable, 0xFADB200> {
 public:
  uint32_t value = 0;
  cParCtlWeeklySchedule schedule;
  oru::result_t CopyFields(const cParCtlSchedule& s) noexcept {
    value = s.value;
    return schedule.CopyFields(s.schedule);
  }
};

class cParCtlTwoValues : public cSerializableOf<cParCtlTwoValues, cSerializable, 0xFAD5B00> {
 public:
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  oru::result_t CopyFields(const cParCtlTwoValues& s) noexcept {
    value1 = s.value1;
    value2 = s.value2;
    return oru::sOk;
  }
};

class cContentCategoryEntry : public cSerializableOf<cContentCategoryEntry, cNamedEntry, 0xFADA200> {
 public:
  uint32_t category = 0;
  oru::result_t CopyFields(const cContentCategoryEntry& s) noexcept {
    category = s.category;
    return cNamedEntry::CopyFields(s);
  }
};

class cFileDownloadControl : public cSerializableOf<cFileDownloadControl, cSerializable, 0xFADA300> {
 public:
  uint32_t value = 0;
  cVectorObj<cContentCategoryEntry> categories;
  oru::result_t CopyFields(const cFileDownloadControl& s) noexcept {
    value = s.value;
    return categories.CopyFrom(s.categories);
  }
};

class cParCtlUserSettings : public cSerializableOf<cParCtlUserSettings, cSerializable, 0xFADAB00> {
 public:
  ~cParCtlUserSettings() {
    text1.free();
    text2.free();
  }
  uint32_t value = 0;
  cParCtlTextPairs textPairs;
  cParCtlTextEntries textEntries;
  cAppGameRestrictions applications;
  cParCtlTimeLimits timeLimits;
  cWebFiltering webFiltering;
  cParCtlSchedule schedule;
  cParCtlTwoValues twoValues;
  cFileDownloadControl fileDownload;
  cStringObj text1;
  cStringObj text2;
  oru::result_t CopyFields(const cParCtlUserSettings& s) noexcept {
    value = s.value;
    oru::result_t result = textPairs.CopyFields(s.textPairs);
    bv_oru::KeepFirstFailure(result, textEntries.CopyFields(s.textEntries));
    bv_oru::KeepFirstFailure(result, applications.CopyFields(s.applications));
    bv_oru::KeepFirstFailure(result, timeLimits.CopyFields(s.timeLimits));
    bv_oru::KeepFirstFailure(result, webFiltering.CopyFields(s.webFiltering));
    bv_oru::KeepFirstFailure(result, schedule.CopyFields(s.schedule));
    twoValues.CopyFields(s.twoValues);
    bv_oru::KeepFirstFailure(result, fileDownload.CopyFields(s.fileDownload));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text1, s.text1));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text2, s.text2));
    return result;
  }
};

class cParCtlSettings : public cSerializableOf<cParCtlSettings, cUserSettingsList, 0xFADAC00> {
 public:
  uint32_t GetUserSettingsSerId() const override { return cParCtlUserSettings::eIID; }
  uint32_t value1 = 0;
  uint32_t value2 = 1;
  uint32_t record1[3] = {1, 1, 0};    // 0xFADAE00
  uint32_t record2[3] = {1, 600, 120};  // 0xFAD3500
  uint32_t value3 = 0;
  oru::result_t CopyFields(const cParCtlSettings& s) noexcept {
    oru::result_t result = cUserSettingsList::CopyFields(s);
    value1 = s.value1;
    value2 = s.value2;
    for (int i = 0; i < 3; ++i) {
      record1[i] = s.record1[i];
      record2[i] = s.record2[i];
    }
    value3 = s.value3;
    return result;
  }
};

// ---- older parental-control layouts (the members the upgrade reads) ----

struct cOldInterval {
  uint32_t kind = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  oru::result_t CopyFields(const cOldInterval& s) noexcept {
    kind = s.kind;
    start = s.start;
    end = s.end;
    return oru::sOk;
  }
};

struct cOldWeeklySchedule {
  uint32_t value = 0;
  cVectorObj<cOldInterval> days[7];
  oru::result_t CopyFields(const cOldWeeklySchedule& s) noexcept {
    value = s.value;
    oru::result_t result = oru::sOk;
    for (int i = 0; i < 7; ++i) bv_oru::KeepFirstFailure(result, days[i].CopyFrom(s.days[i]));
    return result;
  }
};

struct cOldLimits {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
};

// The 184-byte application record of the older layouts.
struct cOldAppRecord {
  ~cOldAppRecord() { name.free(); }
  uint32_t appId = 0;
  cKeyBytes key;
  cStringObj name;
  uint32_t values[3] = {};
  cOldWeeklySchedule schedule;
  cOldLimits limits;
  uint32_t last = 0;
  oru::result_t CopyFields(const cOldAppRecord& s) noexcept {
    appId = s.appId;
    key.CopyFields(s.key);
    for (int i = 0; i < 3; ++i) values[i] = s.values[i];
    limits = s.limits;
    last = s.last;
    oru::result_t result = bv_oru::CopyString(name, s.name);
    bv_oru::KeepFirstFailure(result, schedule.CopyFields(s.schedule));
    return result;
  }
};

// An entry of the old web filter's lists; those of the third list of
// layout B carry `extra`.
struct cOldUrlEntry {
  ~cOldUrlEntry() { text.free(); }
  uint32_t value = 0;
  cStringObj text;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t extra = 0;
  oru::result_t CopyFields(const cOldUrlEntry& s) noexcept {
    value = s.value;
    value2 = s.value2;
    value3 = s.value3;
    extra = s.extra;
    return bv_oru::CopyString(text, s.text);
  }
};

struct cOldWebFilter {
  uint32_t values[3] = {};
  uint32_t unused = 0;
  uint64_t categoryMask = 0;
  uint32_t listValues[3] = {};
  cVectorObj<cOldUrlEntry> lists[3];
  oru::result_t CopyFields(const cOldWebFilter& s) noexcept {
    oru::result_t result = oru::sOk;
    for (int i = 0; i < 3; ++i) {
      values[i] = s.values[i];
      listValues[i] = s.listValues[i];
      bv_oru::KeepFirstFailure(result, lists[i].CopyFrom(s.lists[i]));
    }
    unused = s.unused;
    categoryMask = s.categoryMask;
    return result;
  }
};

struct cOldSchedulePart {
  uint32_t value = 0;
  uint32_t tableValue = 0;
  cVectorObj<cOldInterval> days[7];
  uint32_t limit1 = 0;
  uint32_t limit2 = 0;
  oru::result_t CopyFields(const cOldSchedulePart& s) noexcept {
    value = s.value;
    tableValue = s.tableValue;
    limit1 = s.limit1;
    limit2 = s.limit2;
    oru::result_t result = oru::sOk;
    for (int i = 0; i < 7; ++i) bv_oru::KeepFirstFailure(result, days[i].CopyFrom(s.days[i]));
    return result;
  }
};

// A 48-byte record of the old file-download part.
struct cOldDownloadCategory {
  ~cOldDownloadCategory() { name.free(); }
  uint32_t value = 0;
  cStringObj name;
  oru::result_t CopyFields(const cOldDownloadCategory& s) noexcept {
    value = s.value;
    return bv_oru::CopyString(name, s.name);
  }
};

// Layout A user settings; layout B's (0xFADA400) derive from it and keep
// their download categories as current entries.
class cOldParCtlUserSettingsA : public cSerializableOf<cOldParCtlUserSettingsA, cSerializable, 0xFAD5100> {
 public:
  ~cOldParCtlUserSettingsA() {
    text1.free();
    text2.free();
  }
  uint32_t value = 0;
  cParCtlTextPairs textPairs;
  cParCtlTextEntries textEntries;
  uint32_t appValue = 0;
  cVectorObj<cOldAppRecord> applications;
  uint32_t afterApps = 0;
  cOldWeeklySchedule schedule;
  cOldLimits limits;
  cOldWebFilter webFilter;
  cOldSchedulePart schedulePart;
  uint32_t twoValues[2] = {};
  uint32_t downloadValue = 0;
  cVectorObj<cOldDownloadCategory> downloads;
  cStringObj text1;
  cStringObj text2;
  oru::result_t CopyFields(const cOldParCtlUserSettingsA& s) noexcept {
    value = s.value;
    oru::result_t result = textPairs.CopyFields(s.textPairs);
    bv_oru::KeepFirstFailure(result, textEntries.CopyFields(s.textEntries));
    appValue = s.appValue;
    bv_oru::KeepFirstFailure(result, applications.CopyFrom(s.applications));
    afterApps = s.afterApps;
    bv_oru::KeepFirstFailure(result, schedule.CopyFields(s.schedule));
    limits = s.limits;
    bv_oru::KeepFirstFailure(result, webFilter.CopyFields(s.webFilter));
    bv_oru::KeepFirstFailure(result, schedulePart.CopyFields(s.schedulePart));
    twoValues[0] = s.twoValues[0];
    twoValues[1] = s.twoValues[1];
    downloadValue = s.downloadValue;
    bv_oru::KeepFirstFailure(result, downloads.CopyFrom(s.downloads));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text1, s.text1));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text2, s.text2));
    return result;
  }
};

class cOldParCtlUserSettingsB : public cSerializableOf<cOldParCtlUserSettingsB, cSerializable, 0xFADA400> {
 public:
  ~cOldParCtlUserSettingsB() {
    text1.free();
    text2.free();
  }
  uint32_t value = 0;
  cParCtlTextPairs textPairs;
  cParCtlTextEntries textEntries;
  uint32_t appValue = 0;
  cVectorObj<cOldAppRecord> applications;
  uint32_t afterApps = 0;
  cOldWeeklySchedule schedule;
  cOldLimits limits;
  cOldWebFilter webFilter;
  cOldSchedulePart schedulePart;
  uint32_t twoValues[2] = {};
  cFileDownloadControl fileDownload;
  cStringObj text1;
  cStringObj text2;
  oru::result_t CopyFields(const cOldParCtlUserSettingsB& s) noexcept {
    value = s.value;
    oru::result_t result = textPairs.CopyFields(s.textPairs);
    bv_oru::KeepFirstFailure(result, textEntries.CopyFields(s.textEntries));
    appValue = s.appValue;
    bv_oru::KeepFirstFailure(result, applications.CopyFrom(s.applications));
    afterApps = s.afterApps;
    bv_oru::KeepFirstFailure(result, schedule.CopyFields(s.schedule));
    limits = s.limits;
    bv_oru::KeepFirstFailure(result, webFilter.CopyFields(s.webFilter));
    bv_oru::KeepFirstFailure(result, schedulePart.CopyFields(s.schedulePart));
    twoValues[0] = s.twoValues[0];
    twoValues[1] = s.twoValues[1];
    bv_oru::KeepFirstFailure(result, fileDownload.CopyFields(s.fileDownload));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text1, s.text1));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(text2, s.text2));
    return result;
  }
};

class cOldParCtlSettingsA : public cSerializableOf<cOldParCtlSettingsA, cUserSettingsList, 0xFAD5000> {
 public:
  uint32_t GetUserSettingsSerId() const override { return cOldParCtlUserSettingsA::eIID; }
  uint32_t value = 0;
  oru::result_t CopyFields(const cOldParCtlSettingsA& s) noexcept {
    value = s.value;
    return cUserSettingsList::CopyFields(s);
  }
};

class cOldParCtlSettingsB : public cSerializableOf<cOldParCtlSettingsB, cUserSettingsList, 0xFADA500> {
 public:
  uint32_t GetUserSettingsSerId() const override { return cOldParCtlUserSettingsB::eIID; }
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  oru::result_t CopyFields(const cOldParCtlSettingsB& s) noexcept {
    value1 = s.value1;
    value2 = s.value2;
    return cUserSettingsList::CopyFields(s);
  }
};

// ---- web toolbar ----

class cOldWebToolbarUserSettings : public cSerializableOf<cOldWebToolbarUserSettings, cSerializable, 0xFAC0100> {
 public:
  uint32_t values[2] = {};
  cVectorObj<cNamedEntry> list1;
  cVectorObj<cNamedEntry> list2;
  uint8_t flag = 0;
  uint64_t categoryMask = 0;
  uint32_t last = 0;
  oru::result_t CopyFields(const cOldWebToolbarUserSettings& s) noexcept {
    values[0] = s.values[0];
    values[1] = s.values[1];
    oru::result_t result = list1.CopyFrom(s.list1);
    bv_oru::KeepFirstFailure(result, list2.CopyFrom(s.list2));
    flag = s.flag;
    categoryMask = s.categoryMask;
    last = s.last;
    return result;
  }
};

class cOldWebToolbarSettings : public cSerializableOf<cOldWebToolbarSettings, cUserSettingsList, 0xFAC5000> {
 public:
  uint32_t GetUserSettingsSerId() const override { return cOldWebToolbarUserSettings::eIID; }
  oru::result_t CopyFields(const cOldWebToolbarSettings& s) noexcept { return cUserSettingsList::CopyFields(s); }
};

class cWebToolbarUserSettings : public cSerializableOf<cWebToolbarUserSettings, cSerializable, 0xFAC0B00> {
 public:
  uint32_t values[2] = {};
  cVectorObj<cNamedEntry> list1;
  cVectorObj<cNamedEntry> list2;
  uint32_t flag = 0;
  cNumberList categories;
  uint32_t last = 0;
  oru::result_t CopyFields(const cWebToolbarUserSettings& s) noexcept {
    values[0] = s.values[0];
    values[1] = s.values[1];
    oru::result_t result = list1.CopyFrom(s.list1);
    bv_oru::KeepFirstFailure(result, list2.CopyFrom(s.list2));
    flag = s.flag;
    bv_oru::KeepFirstFailure(result, categories.CopyFrom(s.categories));
    last = s.last;
    return result;
  }
};

class cWebToolbarSettings : public cSerializableOf<cWebToolbarSettings, cUserSettingsList, 0xFAC0C00> {
 public:
  uint32_t GetUserSettingsSerId() const override { return cWebToolbarUserSettings::eIID; }
  oru::result_t CopyFields(const cWebToolbarSettings& s) noexcept { return cUserSettingsList::CopyFields(s); }
};
