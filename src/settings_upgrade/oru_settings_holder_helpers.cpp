#include "settings_upgrade/oru_settings_holder_helpers.h"

#include <string>

#include "contracts/storage/packed_storage.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_factory_registry.h"
#include "runtime/objptr.h"
#include "runtime/variant.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/public/host_persistent_storage.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr result_t kMetaInfoNotFound = oru::MakeResult(0x80000076);
constexpr char16_t kServicesProfile[] = u"OruServicesSettings";
constexpr char16_t kPersistentProfile[] = u"OruServicesPersistentSettings";
constexpr char16_t kCarriedServices[][32] = {u"plugins.virtual_keyboard_facade"};
constexpr char16_t kCarriedPersistent[][32] = {u"HBX-agent"};
constexpr char16_t kPortalAgent[] = u"HBX-agent";
constexpr result_t kAlreadyExists = oru::MakeResult(0x80010105);
constexpr result_t kNotPersistentSettings = 1;

std::string Narrow(const oru::string16_t& text) { return ToNarrow(std::u16string_view(text.data(), text.size())); }

bool NameMatches(const cProfileEx& profile, const char* name) {
  if (name == nullptr || *name == '\0') return true;
  int32_t order = 1;
  const result_t rc = bv_oru::CompareText(profile.sName, 0, belvok::kToEnd, name, 0, bv_oru::kCompareCodePage,
                                          0x6000000, &order);
  return oru::Succeeded(rc) && order == 0;
}

const cProfileEx* ChildAt(const cProfileEx& profile, uint32_t i) {
  const cProfileExPtr& child = profile.m_children.m_items[i];
  if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) return nullptr;
  return static_cast<const cProfileEx*>(child.holder.get());
}

char16_t FoldAscii(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameFolded(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

template <size_t N>
bool Listed(const char16_t (&list)[N][32], std::u16string_view name) {
  for (const auto& entry : list) {
    if (name == entry) return true;
  }
  return false;
}

result_t TraceFailure(const char* call, result_t rc) {
  bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\t%s failed, err: %terr", call, rc);
  return rc;
}

template <class I>
result_t HostInterface(oru::objptr_t<I>* out) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  if (locator == nullptr) return oru::eUnexpected;
  void* raw = nullptr;
  const result_t rc = locator->GetInterface(I::iid, 0, &raw);
  if (oru::Failed(rc)) return rc;
  if (raw == nullptr) return oru::eNoInterface;
  *out = oru::objptr_t<I>(static_cast<I*>(raw));
  return oru::sOk;
}

}  // namespace

const cProfileEx* FindProfile(const cProfileEx& profile, const char* name, bool check_self) {
  if (check_self && NameMatches(profile, name)) return &profile;
  const uint32_t count = profile.m_children.m_items.size();
  for (uint32_t i = 0; i < count; ++i) {
    const cProfileEx* child = ChildAt(profile, i);
    if (child != nullptr && NameMatches(*child, name)) return child;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const cProfileEx* child = ChildAt(profile, i);
    if (child == nullptr) continue;
    if (const cProfileEx* found = FindProfile(*child, name, false)) return found;
  }
  return nullptr;
}

result_t RemovePersistentStorageNode(oru::IStorage* storage, const char16_t* name) {
  if (storage == nullptr || name == nullptr) return oru::eInvalidArgument;
  uint32_t count = 0;
  result_t rc = storage->GetChildCount(&count);
  if (oru::Failed(rc)) return TraceFailure("GetChildCount", rc);
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<oru::IStorage> child;
    rc = storage->GetChild(i, child.put());
    if (oru::Failed(rc)) return TraceFailure("GetChild", rc);
    oru::variant_t value;
    rc = child->GetValue("name", &value, 0);
    if (oru::Failed(rc)) return TraceFailure("GetValue", rc);
    if (value.tag() != oru::variant_t::kString16) {
      throw oru::CheckFailedException(__FILE__, __LINE__, oru::string16_t(u"persistent data name is not a text"));
    }
    const oru::string16_t& owner = value.get<oru::string16_t>();
    if (!SameFolded(std::u16string_view(owner.data(), owner.size()), name)) continue;
    bv_oru::CallBelvokRootFunction(nullptr, 700, "bl\tRemoving persistent data: %s", Narrow(owner).c_str());
    rc = child->RemoveChild("data");
    if (oru::Failed(rc)) return TraceFailure("RemoveChild", rc);
  }
  return oru::sOk;
}

result_t ReadOruSettingsHolder(const cProfileEx& profile, const char16_t* name, ServiceSettingsList* items) {
  if (name == nullptr || items == nullptr) return oru::eInvalidArgument;
  items->clear();
  const cProfileEx* found = FindProfile(profile, ToNarrow(name).c_str(), true);
  if (found == nullptr) return oru::sFalse;
  const cSerializable* settings = found->m_cfg.settings.get();
  if (settings == nullptr) return oru::eNotFound;
  if (!settings->IsBasedOn(OruSettingsHolder::eIID)) return oru::eInvalidType;
  oru::objptr_t<IStructureSerializer> serializer;
  result_t rc = HostInterface(&serializer);
  if (oru::Failed(rc)) return TraceFailure("GetInterface(IStorageSerializer)", rc);
  oru::objptr_t<IXmlStorageFactory> factory;
  rc = HostInterface(&factory);
  if (oru::Failed(rc)) return TraceFailure("GetInterface(IXmlStorageFactory)", rc);
  const auto& holder = static_cast<const OruSettingsHolder&>(*settings);
  for (const OruServiceSettingsRecord& record : holder.services) {
    const std::u16string service = TextOf(record.serviceName);
    oru::string16_t xml(TextOf(record.settingsXml).c_str());
    oru::objptr_t<oru::IStorage> storage;
    rc = factory->CreateXmlStorageFromString(&xml, true, storage.put());
    if (oru::Failed(rc)) return TraceFailure("CreateXmlStorageFromString", rc);
    oru::anydescrptr_holder_t<> structure;
    rc = serializer->Deserialize(&structure, storage.get());
    if (rc == kMetaInfoNotFound) {
      bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tMetainfo not found for %s", ToNarrow(service).c_str());
      continue;
    }
    if (oru::Failed(rc)) return TraceFailure("Deserialize", rc);
    bv_oru::CallBelvokRootFunction(nullptr, 700, "UPGR\tNeed upgrade %s via the old mechanism of upgrading",
                                   ToNarrow(service).c_str());
    items->push_back(ServiceSettingsItem{oru::string16_t(service.data(), service.size()), std::move(structure)});
  }
  return oru::sOk;
}

void KeepAllowedServiceSettings(const ServiceSettingsList& items, ServiceSettingsList* kept) {
  for (const ServiceSettingsItem& item : items) {
    const bool added = Listed(kCarriedServices, item.serviceName.view());
    bv_oru::CallBelvokRootFunction(nullptr, 0, "UPGR\tService settings %s: %s", added ? "added" : "ignored",
                                   Narrow(item.serviceName).c_str());
    if (added) kept->push_back(item);
  }
}

bool IsServicePersistentSettingsKept(const char16_t* name, bool remove_portal_data) {
  const std::u16string_view view = name == nullptr ? std::u16string_view() : std::u16string_view(name);
  const bool kept = Listed(kCarriedPersistent, view) && !(remove_portal_data && view == kPortalAgent);
  bv_oru::CallBelvokRootFunction(nullptr, 0, "UPGR\tPersistent settings %s: %s", kept ? "added" : "ignored",
                                 ToNarrow(view).c_str());
  return kept;
}

void KeepAllowedServicePersistentSettings(const ServiceSettingsList& items, ServiceSettingsList* kept,
                                          bool remove_portal_data) {
  for (const ServiceSettingsItem& item : items) {
    if (IsServicePersistentSettingsKept(item.serviceName.c_str(), remove_portal_data)) kept->push_back(item);
  }
}

void CollectServiceSettings(const cProfileEx& profile, ServiceSettingsList* service_settings,
                            ServiceSettingsList* service_persistent_settings, bool remove_portal_data) {
  service_settings->clear();
  ServiceSettingsList read;
  result_t rc = ReadOruSettingsHolder(profile, kServicesProfile, &read);
  if (oru::Failed(rc)) throw UpgradeException(__FILE__, __LINE__, bv_oru::OruResultToBelvokError(rc));
  KeepAllowedServiceSettings(read, service_settings);
  service_persistent_settings->clear();
  rc = ReadOruSettingsHolder(profile, kPersistentProfile, &read);
  if (oru::Failed(rc)) throw UpgradeException(__FILE__, __LINE__, bv_oru::OruResultToBelvokError(rc));
  KeepAllowedServicePersistentSettings(read, service_persistent_settings, remove_portal_data);
}

namespace {

void Check(result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(__FILE__, line, rc);
}

template <class I>
oru::objptr_t<I> Ask(oru::IObject* object) {
  void* raw = nullptr;
  Check(object->QueryInterface(I::iid, &raw), __LINE__);
  if (raw == nullptr) Check(oru::eNoInterface, __LINE__);
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

}  // namespace

result_t SetOruPersistentSettings(oru::IServiceLocator* locator, const ServiceSettingsList& items) noexcept {
  try {
    if (locator == nullptr) Check(oru::eInvalidArgument, __LINE__);
    void* raw = nullptr;
    Check(locator->GetInterface(oru::IObjectFactoryRegistry::iid, 0, &raw), __LINE__);
    const oru::objptr_t<oru::IObjectFactoryRegistry> registry(static_cast<oru::IObjectFactoryRegistry*>(raw));
    oru::objptr_t<oru::IObjectFactory> factory;
    Check(registry->GetObjectFactory(kHostPersistentStorageClassId, factory.put()), __LINE__);
    void* made = nullptr;
    Check(factory->CreateInstance(locator, IHostPersistentStorageObject::iid, &made), __LINE__);
    const oru::objptr_t<oru::IObject> object(static_cast<oru::IObject*>(made));
    const oru::objptr_t<IHostPersistentStorage> storage = Ask<IHostPersistentStorage>(object.get());

    raw = nullptr;
    Check(locator->GetInterface(IEnvironment::iid, 0, &raw), __LINE__);
    const oru::objptr_t<IEnvironment> environment(static_cast<IEnvironment*>(raw));
    oru::string16_t path;
    Check(environment->ExpandEnvironmentVars(u"%Data%", &path), __LINE__);
    Check(storage->Open(path.c_str()), __LINE__);
    oru::objptr_t<oru::IStorage> data;
    Check(storage->GetNode("data", data.put()), __LINE__);

    for (const ServiceSettingsItem& item : items) {
      const std::string name = Narrow(item.serviceName);
      result_t rc = kNotPersistentSettings;
      const oru::SerObjDescriptor* descriptor = item.settings.descriptor();
      if (descriptor != nullptr && descriptor->serid == kServicePersistentSettingsSerId && !item.settings.empty()) {
        const oru::blob_t& bytes = static_cast<const ServicePersistentSettings*>(item.settings.value())->data;
        rc = storage->AddValue(data.get(), name.c_str(), bytes);
        if (rc == kAlreadyExists) rc = storage->ReplaceValue(data.get(), name.c_str(), bytes);
      }
      if (rc == oru::sOk) {
        bv_oru::CallBelvokRootFunction(nullptr, 700, "UPGR\tApplied persistent settings to %s", name.c_str());
      } else {
        bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tFailed to set persistent settings for %s, 0x%08x",
                                       name.c_str(), static_cast<unsigned>(rc));
      }
    }
    return oru::sOk;
  } catch (...) {
    return oru::ManageExceptionWithLocator(locator, "UPGR\tSetOruPersistentSettings error: ");
  }
}

}  // namespace bl::upgrade
