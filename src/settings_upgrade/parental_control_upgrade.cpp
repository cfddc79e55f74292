#include "settings_upgrade/parental_control_upgrade.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/public/query_profile_by_name.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/legacy_settings_operations.h"
#include "settings_upgrade/path_tokenizer.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr const char* kWebToolbarFile = "settings_1_0_0";
constexpr uint32_t kMaxDepth = 64;
constexpr result_t kNothingToDo = 3;

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

[[noreturn]] void Invalid(const std::string& text) { throw std::invalid_argument(text); }

void Check(bool condition, uint32_t line) {
  if (!condition) throw oru::CheckFailedException(kWebToolbarFile, line);
}

// Each element of `from` copied into a new element of `to`.
template <class To, class From, class Fill>
void AppendAll(cVectorObj<To>& to, const cVectorObj<From>& from, Fill fill) {
  for (const From& element : from) {
    To* made = to.Append();
    if (made == nullptr) throw std::bad_alloc();
    fill(*made, element);
  }
}

void CopyText(cStringObj& to, const cStringObj& from) {
  if (oru::Failed(bv_oru::CopyString(to, from))) throw std::bad_alloc();
}

void ConvertIntervals(cVectorObj<cTimeInterval>& to, const cVectorObj<cOldInterval>& from) {
  to.Truncate(0);
  AppendAll(to, from, [](cTimeInterval& interval, const cOldInterval& old) {
    interval.kind = old.kind;
    interval.start = old.start;
    interval.end = old.end;
  });
}

void ConvertWeeklySchedule(const cOldLimits& limits, const cOldWeeklySchedule& old, cParCtlWeeklySchedule& out) {
  for (uint32_t i = 0; i < cParCtlWeeklySchedule::kDays; ++i) {
    cDaySchedule& day = out.days[i];
    day.value = old.value;
    day.limits[0] = limits.value1;
    day.limits[1] = limits.value2;
    day.limits[2] = day.limits[3] = day.limits[4] = 0;
    ConvertIntervals(day.intervals, old.days[i]);
  }
}

void ConvertAppRestrictionRecord(const cOldAppRecord& old, cAppRestriction& out) {
  out.appId = old.appId;  // the high half stays 0
  out.key.key.CopyFields(old.key);
  CopyText(out.name, old.name);
  // The three old values fill the date-time and the value after it.
  out.dateTime = static_cast<int64_t>(uint64_t{old.values[1]} << 32 | old.values[0]);
  out.value = old.values[2];
  ConvertWeeklySchedule(old.limits, old.schedule, out.schedule);
  out.value2 = old.last;
  out.value3 = 0;
}

void ConvertAppRestrictions(uint32_t value, const cVectorObj<cOldAppRecord>& old, cAppGameRestrictions& out) {
  const cAppGameRestrictions defaults;
  if (oru::Failed(out.CopyFields(defaults))) throw std::bad_alloc();
  out.value = value;
  AppendAll(out.applications, old, [](cAppRestriction& made, const cOldAppRecord& record) {
    ConvertAppRestrictionRecord(record, made);
  });
}

void ConvertUrlEntry(cUrlEntry& to, const cOldUrlEntry& old) {
  to.id = old.value;
  CopyText(to.name, old.text);
  to.value2 = old.value2;
  to.value3 = old.value3;
}

void ConvertWebFilter(const cOldWebFilter& old, cWebFiltering& out) {
  const cWebFiltering defaults;
  if (oru::Failed(out.CopyFields(defaults))) throw std::bad_alloc();
  for (int i = 0; i < 3; ++i) out.values[i] = old.values[i];
  MaskToNumberList(old.categoryMask, out.urlCategories);
  out.list1Value = old.listValues[0];
  out.list2Value = old.listValues[1];
  out.list3Value = old.listValues[2];
  AppendAll(out.list1, old.lists[0], ConvertUrlEntry);
  AppendAll(out.list2, old.lists[1], ConvertUrlEntry);
  AppendAll(out.list3, old.lists[2], [](cUrlEntryEx& to, const cOldUrlEntry& entry) {
    ConvertUrlEntry(to, entry);
    to.value4 = entry.extra;
    to.value5 = 1;
  });
}

void ConvertScheduleRecord(const cOldSchedulePart& old, cParCtlSchedule& out) {
  out.value = old.value;
  cOldWeeklySchedule scratch;
  scratch.value = old.tableValue;
  for (int i = 0; i < 7; ++i) {
    cOldInterval* whole = scratch.days[i].Append();
    if (whole == nullptr) throw std::bad_alloc();
    *whole = cOldInterval{1, 0, 86400};
    if (old.days[i].size() != 0) {
      scratch.days[i].Truncate(0);
      if (oru::Failed(scratch.days[i].CopyFrom(old.days[i]))) throw std::bad_alloc();
    }
  }
  ConvertWeeklySchedule(cOldLimits{old.limit1, old.limit2}, scratch, out.schedule);
}

template <class OldUser>
void ConvertCommonUserParts(const OldUser& old, cParCtlUserSettings& out) {
  out.value = old.value;
  if (oru::Failed(out.textPairs.CopyFields(old.textPairs)) || oru::Failed(out.textEntries.CopyFields(old.textEntries))) {
    throw std::bad_alloc();
  }
  ConvertAppRestrictions(old.appValue, old.applications, out.applications);
  out.timeLimits.value = old.afterApps;
  ConvertWeeklySchedule(old.limits, old.schedule, out.timeLimits.schedule);
  ConvertWebFilter(old.webFilter, out.webFiltering);
  ConvertScheduleRecord(old.schedulePart, out.schedule);
  out.twoValues.value1 = old.twoValues[0];
  out.twoValues.value2 = old.twoValues[1];
  CopyText(out.text1, old.text1);
  CopyText(out.text2, old.text2);
}

void ConvertUser(const cOldParCtlUserSettingsA& old, cParCtlUserSettings& out) {
  ConvertCommonUserParts(old, out);
  out.fileDownload.value = old.downloadValue;
  AppendAll(out.fileDownload.categories, old.downloads, [](cContentCategoryEntry& to, const cOldDownloadCategory& d) {
    to.id = d.value;
    CopyText(to.name, d.name);
    to.category = GetFileDownloadControlContentCategory(d.name);
  });
}

void ConvertUser(const cOldParCtlUserSettingsB& old, cParCtlUserSettings& out) {
  ConvertCommonUserParts(old, out);
  if (oru::Failed(out.fileDownload.CopyFields(old.fileDownload))) throw std::bad_alloc();
}

std::string Hex(result_t rc) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(rc));
  return text;
}

template <class OldUser, class OldSettings>
void ConvertParCtl(const OldSettings& old, cParCtlSettings& settings) {
  for (const cUserSettingsItem& item : old.users) {
    if (!item.IsBasedOn(cUserSettingsItem::eIID)) Invalid("Invalid or empty parental control user item");
    if (!item.userSettings || !item.userSettings->IsBasedOn(OldUser::eIID)) {
      Invalid("Invalid or empty parental control user settings");
    }
    cParCtlUserSettings converted;
    ConvertUser(*static_cast<const OldUser*>(item.userSettings.get()), converted);
    cUserSettingsItem* made = settings.users.Append();
    if (made == nullptr) throw std::bad_alloc();
    CopyText(made->userName, item.userName);
    if (oru::Failed(made->userSettings.Assign(&converted, false))) throw std::bad_alloc();
  }
}

cProfileEx* FindProfile(cProfileEx& profile, const std::string& name, uint32_t depth) {
  if (bv_oru::QueryProfileByName(profile.sName, name.c_str())) return &profile;
  if (depth >= kMaxDepth) return nullptr;
  for (cProfileExPtr& child : profile.m_children.m_items) {
    if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) continue;
    if (cProfileEx* found = FindProfile(*static_cast<cProfileEx*>(child.holder.get()), name, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

void MaskToNumberList(uint64_t mask, cNumberList& list) {
  list.Truncate(0);
  for (uint32_t bit = 0; bit < 64; ++bit) {
    if ((mask >> bit & 1) == 0) continue;
    cNumber* number = list.Append();
    if (number == nullptr) throw std::bad_alloc();
    number->value = bit + 1;
  }
}

uint32_t GetFileDownloadControlContentCategory(const cStringObj& name) {
  static constexpr struct {
    const char16_t* name;
    uint32_t category;
  } kCategories[] = {{u"%music%", 1}, {u"%video%", 2}, {u"%applications%", 3}, {u"%archives%", 4}};
  for (const auto& known : kCategories) {
    if (FrameworkNamesEqual(name, known.name)) return known.category;
  }
  Invalid("GetFileDownloadControlContentCategory. Unknown content category's name:" + ToNarrow(TextOf(name)));
}

void ConvertParCtlSettingsA(const cOldParCtlSettingsA& old_settings, bv_oru::SerializablePtr& out) {
  cParCtlSettings settings;
  settings.value1 = old_settings.value;
  if (oru::Failed(settings.users.Reserve(old_settings.users.size()))) throw std::bad_alloc();
  ConvertParCtl<cOldParCtlUserSettingsA>(old_settings, settings);
  const result_t rc = out.Assign(&settings, false);
  if (oru::Failed(rc)) throw std::runtime_error("Parental Control upgrade has failed: assign result: " + Hex(rc));
}

void ConvertParCtlSettingsB(const cOldParCtlSettingsB& old_settings, bv_oru::SerializablePtr& out) {
  cParCtlSettings settings;
  settings.value1 = old_settings.value1;
  settings.value2 = old_settings.value2;
  if (oru::Failed(settings.users.Reserve(old_settings.users.size()))) throw std::bad_alloc();
  ConvertParCtl<cOldParCtlUserSettingsB>(old_settings, settings);
  const result_t rc = out.Assign(&settings, false);
  if (oru::Failed(rc)) {
    throw std::runtime_error("Parental Control upgrade has failed: assign result: " + std::to_string(rc));
  }
}

void UpgradeParentalControlSettings(const cSerializable& old_settings, bv_oru::SerializablePtr& out) {
  const uint32_t serid = old_settings.GetSerId();
  if (serid == cOldParCtlSettingsA::eIID) {
    ConvertParCtlSettingsA(static_cast<const cOldParCtlSettingsA&>(old_settings), out);
  } else if (serid == cOldParCtlSettingsB::eIID) {
    ConvertParCtlSettingsB(static_cast<const cOldParCtlSettingsB&>(old_settings), out);
  } else {
    Invalid("Parental Control upgrade has failed: upgrade from settings with serialization id " +
            std::to_string(serid) + " is not supported");
  }
}

void FixParCtlGameSettings(cSerializable& settings) {
  if (!settings.IsBasedOn(cParCtlSettings::eIID)) return;
  for (cUserSettingsItem& item : static_cast<cParCtlSettings&>(settings).users) {
    if (!item.userSettings || !item.userSettings->IsBasedOn(cParCtlUserSettings::eIID)) continue;
    if (item.userName.length != 0 && item.userName.data[0] == u'.') continue;
    auto& restrictions = static_cast<cParCtlUserSettings*>(item.userSettings.get())->applications;
    if (restrictions.gameRestriction != 0) continue;
    restrictions.gameRestriction = 1;
    restrictions.gameAgeLimit = 18;
    ORU_TRACE(Tracer(), 700, << "Fixed ParCtl game settings for user " << ToNarrow(TextOf(item.userName)).c_str());
  }
}

void AddUniqueCategory(cNumberList& list, uint32_t category) {
  for (const cNumber& number : list) {
    if (number.value == category) return;
  }
  cNumber* added = list.Append();
  if (added == nullptr) throw std::bad_alloc();
  added->value = category;
}

void UpgradeUserUrlCategories(cWebFiltering& filtering) {
  cNumberList upgraded;
  for (const cNumber& category : filtering.urlCategories) {
    std::vector<uint32_t> mapped;
    MapParCtlUrlCategory(category.value, mapped);
    for (const uint32_t value : mapped) AddUniqueCategory(upgraded, value);
  }
  if (oru::Failed(filtering.urlCategories.CopyFrom(upgraded))) throw std::bad_alloc();
}

void UpgradeUsersUrlCategories(cSerializable& settings) {
  if (settings.GetSerId() != cParCtlSettings::eIID) {
    Invalid("Parental Control upgrade url categories has failed: upgrade within settings with serialization id " +
            std::to_string(settings.GetSerId()) + " is not supported");
  }
  for (cUserSettingsItem& item : static_cast<cParCtlSettings&>(settings).users) {
    if (!item.IsBasedOn(cUserSettingsItem::eIID)) Invalid("Invalid or empty parental control user item");
    if (!item.userSettings || !item.userSettings->IsBasedOn(cParCtlUserSettings::eIID)) {
      Invalid("Invalid or empty parental control user settings");
    }
    UpgradeUserUrlCategories(static_cast<cParCtlUserSettings*>(item.userSettings.get())->webFiltering);
  }
}

void UpgradeParCtlUrlCategories(cProfileEx& product) {
  ORU_TRACE(Tracer(), 700, << "bl\tUpgrade ParCtl url cats");
  cSerializable* settings = FindParCtlProfileSettings(product);
  if (settings == nullptr) {
    ORU_TRACE(Tracer(), 700, << "bl\tParCtl settings not present");
    return;
  }
  UpgradeUsersUrlCategories(*settings);
}

void UpgradeWebToolbarSettings(const cSerializable& old_settings, bv_oru::SerializablePtr& out) {
  Check(old_settings.IsBasedOn(cOldWebToolbarSettings::eIID), 184);
  const auto& old = static_cast<const cOldWebToolbarSettings&>(old_settings);
  cWebToolbarSettings settings;
  if (oru::Failed(settings.users.Reserve(old.users.size()))) throw std::bad_alloc();
  for (const cUserSettingsItem& item : old.users) {
    Check(item.IsBasedOn(cUserSettingsItem::eIID), 185);
    Check(static_cast<bool>(item.userSettings), 186);
    Check(item.userSettings->IsBasedOn(cOldWebToolbarUserSettings::eIID), 187);
    const auto& user = *static_cast<const cOldWebToolbarUserSettings*>(item.userSettings.get());
    cWebToolbarUserSettings converted;
    converted.values[0] = user.values[0];
    converted.values[1] = user.values[1];
    if (oru::Failed(converted.list1.CopyFrom(user.list1)) || oru::Failed(converted.list2.CopyFrom(user.list2))) {
      throw std::bad_alloc();
    }
    converted.flag = user.flag;
    MaskToNumberList(user.categoryMask, converted.categories);
    converted.last = user.last;
    cUserSettingsItem* made = settings.users.Append();
    if (made == nullptr) throw std::bad_alloc();
    CopyText(made->userName, item.userName);
    Check(oru::Succeeded(made->userSettings.Assign(&converted, false)), 169);
  }
  Check(oru::Succeeded(out.Assign(&settings, false)), 202);
}

result_t CreateDefaultSettingsForUsers(const char16_t* profile_name, cProfileEx& product, const ChildNameList& users) {
  const std::string name = ToNarrow(profile_name);
  cProfileEx* profile = FindProfile(product, name, 0);
  if (profile == nullptr || !profile->m_cfg.settings || !profile->m_cfg.settings->IsBasedOn(cUserSettingsList::eIID)) {
    return kNothingToDo;
  }
  auto& list = static_cast<cUserSettingsList&>(*profile->m_cfg.settings.get());
  for (const cStringObj& user : users) {
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tCreating default settings for user %s of profile %s",
                                   ToNarrow(TextOf(user)).c_str(), name.c_str());
    cUserSettingsItem* item = GetOrCreateUserItem(list, user);
    if (item == nullptr || !item->userSettings) return oru::eUnexpected;
  }
  return oru::sOk;
}

result_t CreateUsersDefaultSettings(const char16_t* profile_name, ISettingsTree* old_tree, cProfileEx& product) {
  if (profile_name == nullptr || old_tree == nullptr) return oru::eInvalidArgument;
  const std::u16string path = std::u16string(u"profiles/") + profile_name;
  result_t rc = old_tree->SelectNode(path.c_str());
  if (rc == oru::eNotFound) return kNothingToDo;
  if (oru::Failed(rc)) return rc;
  PathTokenizer tokens(u"settings/users");
  rc = old_tree->SelectRelative(&tokens);
  if (rc == oru::eNotFound) return kNothingToDo;
  if (oru::Failed(rc)) return rc;
  ChildNameList users;
  rc = old_tree->GetChildNames(&users);
  if (oru::Failed(rc)) return rc;
  return CreateDefaultSettingsForUsers(profile_name, product, users);
}

}  // namespace bl::upgrade
