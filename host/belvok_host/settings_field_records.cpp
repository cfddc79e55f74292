#include "belvok_host/settings_field_records.h"

#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "belvok_host/structure_operations.h"
#include "belvok_host/structure_walk.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "runtime/ser_descriptor.h"
#include "settings_upgrade/public/belvok_registry.h"
#include "settings_upgrade/public/oru_settings_holder.h"

namespace belvok_host {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerFieldDescriptor;
using oru::SerVectorField;
namespace ff = belvok::field_flags;
namespace rt = belvok::reg_type;

constexpr uint32_t kBase = oru::ser_flags::kBaseRecord;

template <class S, class M>
uint32_t Off(const S& s, const M& m) noexcept {
  return static_cast<uint32_t>(reinterpret_cast<const char*>(&m) - reinterpret_cast<const char*>(&s));
}

struct Records {
  Records() {
    // The policy words are described where they are held, as the other
    // records of the framework do.
    const cTaskSettings& t = task;
    task_records = {SerField(rt::kBytes, "policy", 0, Off(t, t.policy1), sizeof t.policy1 + sizeof t.policy2),
                    SerField(cTaskSettings::eIID, "settings", ff::kPointer, Off(t, t.settings), sizeof t.settings),
                    SerField(rt::kUInt32, "word11", 0, Off(t, t.word11), 4), SerEndField()};
    const cProfileInfo& i = info;
    info_records = {SerField(rt::kUInt32, "schedule_mode", 0, Off(i, i.scheduleMode), 4),
                    SerField(rt::kUInt32, "schedule_type", 0, Off(i, i.scheduleType), 4),
                    SerField(rt::kBytes, "words", 0, Off(i, i.word3),
                             static_cast<uint32_t>(sizeof(cProfileInfo) - Off(i, i.word3))),
                    SerEndField()};
    const cProfileListItem& li = item;
    item_records = {SerField(rt::kUInt32, "value", 0, Off(li, li.value), 4),
                    SerField(rt::kStringObj, "text", 0, Off(li, li.text), sizeof(cStringObj)), SerEndField()};
    const cProfileItemList& l = list;
    list_records = {SerVectorField(cProfileListItem::eIID, "items", ff::kVector, Off(l, l.items), sizeof l.items,
                                   &item_helper),
                    SerEndField()};
    const cProfileExtension& e = extension;
    extension_records = {SerField(rt::kUInt32, "word1", 0, Off(e, e.word1), 4),
                         SerField(rt::kBytes, "words", 0, Off(e, e.words), sizeof e.words),
                         SerField(rt::kOruString, "text1", 0, Off(e, e.text1), sizeof e.text1),
                         SerField(rt::kOruString, "text2", 0, Off(e, e.text2), sizeof e.text2), SerEndField()};
    const cProfileConfig& c = config;
    config_records = {SerField(rt::kBytes, "policy", 0, Off(c, c.policy1), sizeof c.policy1 + sizeof c.policy2),
                      SerField(rt::kUInt32, "revision", 0, Off(c, c.revision), 4),
                      SerField(rt::kUInt32, "enabled", 0, Off(c, c.enabled), 4),
                      SerField(rt::kUInt32, "level", 0, Off(c, c.level), 4),
                      SerField(rt::kUInt32, "word5", 0, Off(c, c.word5), 4),
                      SerField(rt::kUInt32, "word6", 0, Off(c, c.word6), 4),
                      SerField(cTaskSettings::eIID, "settings", ff::kPointer, Off(c, c.settings), sizeof c.settings),
                      SerField(cProfileInfo::eIID, "schedule", 0, Off(c, c.schedule), sizeof c.schedule),
                      SerField(cProfileRunAs::eIID, "runas", 0, Off(c, c.runas), sizeof c.runas),
                      SerField(cSleepingModeSettings::eIID, "smode", 0, Off(c, c.smode), sizeof c.smode),
                      SerField(cProfileItemList::eIID, "list", 0, Off(c, c.list), sizeof c.list),
                      SerField(cProfileExtension::eIID, "extension", 0, Off(c, c.extension), sizeof c.extension),
                      SerEndField()};
    const cProfile& p = profile;
    profile_records = {SerField(cProfileBase::eIID, nullptr, kBase, 0, 0),
                       SerField(rt::kUInt32, "inheritedMask", 0, Off(p, p.m_inheritedMask), 4),
                       SerField(cProfileConfig::eIID, nullptr, 0, Off(p, p.m_cfg), sizeof p.m_cfg),
                       SerField(cTaskSettings::eIID, "object", ff::kPointer, Off(p, p.m_object), sizeof p.m_object),
                       SerField(rt::kStringObj, "text1", 0, Off(p, p.m_text1), sizeof(cStringObj)),
                       SerField(rt::kBytes, "values", 0, Off(p, p.m_value1), 6 * sizeof(uint32_t)),
                       SerField(rt::kUInt32, "time", 0, Off(p, p.m_time), 4),
                       SerField(rt::kStringObj, "text2", 0, Off(p, p.m_text2), sizeof(cStringObj)), SerEndField()};
    const cProfileEx& x = profile_ex;
    profile_ex_records = {SerField(cProfile::eIID, nullptr, kBase, 0, 0),
                          SerVectorField(belvok::kNamedStructureVector, "profiles", ff::kPointer | ff::kVector,
                                         Off(x, x.m_children.m_items), sizeof x.m_children.m_items, &children_helper),
                          SerEndField()};
    const OruServiceSettingsRecord& r = record;
    record_records = {SerField(rt::kStringObj, "serviceName", 0, Off(r, r.serviceName), sizeof(cStringObj)),
                      SerField(rt::kStringObj, "settingsXml", 0, Off(r, r.settingsXml), sizeof(cStringObj)),
                      SerEndField()};
    const OruSettingsHolder& h = holder;
    holder_records = {SerVectorField(kOruServiceSettingsRecordId, "services", ff::kVector, Off(h, h.services),
                                     sizeof h.services, &record_helper),
                      SerEndField()};
  }

  cTaskSettings task;
  cProfileInfo info;
  cProfileListItem item;
  cProfileItemList list;
  cProfileExtension extension;
  cProfileConfig config;
  cProfile profile;
  cProfileEx profile_ex;
  OruServiceSettingsRecord record;
  OruSettingsHolder holder;
  VectorObjHelper<cProfileListItem> item_helper;
  VectorObjHelper<cProfileExPtr> children_helper;
  VectorObjHelper<OruServiceSettingsRecord> record_helper;
  std::vector<SerFieldDescriptor> task_records, info_records, item_records, list_records,
      extension_records, config_records, profile_records, profile_ex_records, record_records, holder_records;
};

const Records& Known() {
  static const Records* const records = new Records();  // outlives every root
  return *records;
}

}  // namespace

void InstallSettingsFieldRecords(BelvokRoot& root) {
  const auto services = RootServicesOf(root);
  const auto types = StructureTypesOf(root);
  if (services == nullptr || types == nullptr) return;
  const Records& r = Known();
  services->AddFieldRecords(cTaskSettings::eIID, r.task_records.data());
  services->AddFieldRecords(cProfileInfo::eIID, r.info_records.data());
  services->AddFieldRecords(cProfileListItem::eIID, r.item_records.data());
  services->AddFieldRecords(cProfileItemList::eIID, r.list_records.data());
  services->AddFieldRecords(cProfileExtension::eIID, r.extension_records.data());
  services->AddFieldRecords(cProfileConfig::eIID, r.config_records.data());
  services->AddFieldRecords(cProfile::eIID, r.profile_records.data());
  services->AddFieldRecords(cProfileEx::eIID, r.profile_ex_records.data());
  services->AddFieldRecords(kOruServiceSettingsRecordId, r.record_records.data());
  services->AddFieldRecords(OruSettingsHolder::eIID, r.holder_records.data());
  types->AddTypeSize(rt::kUInt64, 8);
  types->AddTypeSize(cTaskSettings::eIID, sizeof(cTaskSettings));
  types->AddTypeSize(cProfileInfo::eIID, sizeof(cProfileInfo));
  types->AddTypeSize(cProfileListItem::eIID, sizeof(cProfileListItem));
  types->AddTypeSize(cProfileConfig::eIID, sizeof(cProfileConfig));
  types->AddTypeSize(cProfile::eIID, sizeof(cProfile));
  types->AddTypeSize(cProfileEx::eIID, sizeof(cProfileEx));
  types->AddTypeSize(kOruServiceSettingsRecordId, sizeof(OruServiceSettingsRecord));
  types->AddTypeSize(OruSettingsHolder::eIID, sizeof(OruSettingsHolder));
}

}  // namespace belvok_host
