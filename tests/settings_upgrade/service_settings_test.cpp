// The holders of an old installation's service settings read through the
// host's XML storage, and the persistent settings written into the host's
// persistent storage (a double: the host offers none yet).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/public/agreements_settings.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "oru_host/storage/packed_storage.h"
#include "runtime/object_factory_registry.h"
#include "runtime/object_impl.h"
#include "settings_upgrade/oru_settings_holder_helpers.h"
#include "settings_upgrade/public/host_persistent_storage.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {
namespace {

using licensing::agreements::AgreementVersionRef;

// The one failure a read gets past: the record is skipped with a trace line, whereas another code
// such as eInvalidType ends the read.
constexpr oru::result_t kMetaInfoNotFound = oru::MakeResult(0x80000076);
// Held without an owner, so the holder never copies or frees it.
const oru::SerObjDescriptor kPersistentDescriptor{kServicePersistentSettingsSerId, "ServicePersistentSettings",
                                                  sizeof(ServicePersistentSettings), nullptr, nullptr};

// Deserialises by the document's root element name: "unknown" names a type
// without meta information, "broken" fails, anything else gives a structure.
class SerializerDouble : public oru::UncountedObjectImpl<IStructureSerializer> {
 public:
  explicit SerializerDouble(oru::IAllocator* allocator_) : allocator(allocator_) {}
  // Borrowed, and used for the structures given out, so it must outlive the holders filled here.
  oru::IAllocator* allocator;
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Serialize(oru::IStorage*, const void*, const oru::SerObjDescriptor*) override {
    return oru::eNotImplemented;
  }
  // The structure's id is the element name, so "<keyboard/>" gives an AgreementVersionRef with the
  // id "keyboard". The two failing names return before the holder is touched.
  oru::result_t Deserialize(const oru::anydescrptr_holder_t<>* object, oru::IStorage* storage) override {
    char name[64] = {};
    uint32_t length = sizeof name;
    if (storage->GetName(name, &length) < 0) return oru::eUnexpected;
    if (std::string(name) == "unknown") return kMetaInfoNotFound;
    if (std::string(name) == "broken") return oru::eInvalidType;
    // The interface passes the holder as const although it receives the result, so the const has
    // to be cast away to fill it.
    auto* holder = const_cast<oru::anydescrptr_holder_t<>*>(object);
    AgreementVersionRef ref;
    ref.id = name;
    holder->clone_from(ref, allocator);
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}
};

// Keeps values in one map by name and ignores the node it is given, which is why GetNode can hand
// out null and still succeed.
class PersistentStorageDouble : public oru::UncountedObjectImpl<IHostPersistentStorageObject, IHostPersistentStorage> {
 public:
  oru::result_t Open(const char16_t* path) override {
    opened = path;
    return oru::sOk;
  }
  oru::result_t GetNode(const char* name, oru::IStorage** node) override {
    node_name = name;
    *node = nullptr;
    return oru::sOk;
  }
  oru::result_t AddValue(oru::IStorage*, const char* name, const oru::blob_t& bytes) override {
    // An existing name is refused and the old bytes stay. This refusal is what sends the writer on
    // to ReplaceValue.
    if (values.count(name) != 0) return oru::MakeResult(0x80010105);
    // The bytes are copied because the blob belongs to the caller.
    values[name] = std::vector<uint8_t>(bytes.begin(), bytes.end());
    return oru::sOk;
  }
  // Writes whether or not the name exists and counts the calls, so a test can tell a replacement
  // from a plain add.
  oru::result_t ReplaceValue(oru::IStorage*, const char* name, const oru::blob_t& bytes) override {
    values[name] = std::vector<uint8_t>(bytes.begin(), bytes.end());
    ++replaced;
    return oru::sOk;
  }

  std::u16string opened;
  std::string node_name;
  std::map<std::string, std::vector<uint8_t>> values;
  int replaced = 0;

 protected:
  void DeleteThis() override {}
};

// One object serves as both registry and factory: it returns itself for the storage's class id and
// answers eNotFound for others.
class FactoriesDouble : public oru::UncountedObjectImpl<oru::IObjectFactoryRegistry, oru::IObjectFactory> {
 public:
  explicit FactoriesDouble(PersistentStorageDouble& storage) : m_storage(storage) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetObjectFactory(oru::clsid_t clsid, oru::IObjectFactory** out) override {
    if (clsid != kHostPersistentStorageClassId) return oru::eNotFound;
    // The pointer handed out counts as a reference of the caller's, who will release it.
    AddRef();
    *out = this;
    return oru::sOk;
  }
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    // Each instance is the same storage object, so the test can inspect afterwards what the code
    // wrote.
    return m_storage.QueryInterface(iid, out);
  }

 protected:
  void DeleteThis() override {}

 private:
  PersistentStorageDouble& m_storage;
};

// The XML storage factory is the host's real one, so the record texts are really parsed. The
// serializer, the persistent storage and the environment are doubles.
class ServiceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.Provide(IStructureSerializer::iid, &serializer);
    locator.Provide(IXmlStorageFactory::iid, xml.get());
    locator.Provide(oru::IObjectFactoryRegistry::iid, static_cast<oru::IObjectFactoryRegistry*>(&factories));
    locator.Provide(IEnvironment::iid, &environment);
    // The persistent storage is opened at the path this variable gives, which the last test checks
    // as "/data".
    environment.SetVariable(u"Data", u"/data");
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
    ASSERT_EQ(product.sName.assign_utf16(u"Product"), 0);
  }

  // A child profile holding the services' XML texts.
  void AddHolder(const char16_t* profile_name, const std::vector<std::pair<const char16_t*, const char16_t*>>& records) {
    // A failed ASSERT leaves just this helper, not the calling test, which would go on with an
    // incomplete tree.
    cProfileExPtr* slot = product.m_children.m_items.AppendEmpty();
    ASSERT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* profile = static_cast<cProfileEx*>(slot->holder.get());
    ASSERT_EQ(profile->sName.assign_utf16(profile_name), 0);
    ASSERT_EQ(profile->m_cfg.settings.Create(OruSettingsHolder::eIID), 0);
    auto* holder = static_cast<OruSettingsHolder*>(profile->m_cfg.settings.get());
    for (const auto& [service, xml_text] : records) {
      OruServiceSettingsRecord* record = holder->services.Append();
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(record->serviceName.assign_utf16(service), 0);
      ASSERT_EQ(record->settingsXml.assign_utf16(xml_text), 0);
    }
  }

  bool Traced(const std::string& text) const {
    for (const std::string& line : traces) {
      if (line == text) return true;
    }
    return false;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::FakeEnvironment environment;
  oru::test::CountingAllocator allocator;
  SerializerDouble serializer{&allocator};
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  PersistentStorageDouble storage;
  FactoriesDouble factories{storage};
  cProfileEx product;
  std::vector<std::string> traces;
};

// Three records meet two filters. The read drops old.service because its structure has no meta
// information, which leaves two. The collection then drops other.service, which reads well but is
// not an allowed service.
TEST_F(ServiceSettingsTest, UnknownStructuresAreSkippedAndOnlyAllowedServicesKept) {
  AddHolder(u"OruServicesSettings", {{u"plugins.virtual_keyboard_facade", u"<keyboard/>"},
                                     {u"old.service", u"<unknown/>"},
                                     {u"other.service", u"<other/>"}});
  AddHolder(u"OruServicesPersistentSettings", {{u"HBX-agent", u"<agent/>"}});
  ServiceSettingsList items;
  ASSERT_EQ(ReadOruSettingsHolder(product, u"OruServicesSettings", &items), 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].serviceName.view(), u"plugins.virtual_keyboard_facade");
  EXPECT_EQ(items[1].serviceName.view(), u"other.service");
  EXPECT_TRUE(Traced("UPGR\tMetainfo not found for old.service"));
  EXPECT_TRUE(Traced("UPGR\tNeed upgrade other.service via the old mechanism of upgrading"));

  // The flag affects only the persistent list: with true the HBX-agent record is left out, with
  // false it is kept. The lists are new in each pass, so the counts do not add up.
  for (const bool remove_portal_data : {true, false}) {
    ServiceSettingsList services;
    ServiceSettingsList persistent;
    CollectServiceSettings(product, &services, &persistent, remove_portal_data);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].serviceName.view(), u"plugins.virtual_keyboard_facade");
    EXPECT_TRUE(Traced("UPGR\tService settings ignored: other.service"));
    EXPECT_EQ(persistent.size(), remove_portal_data ? 0u : 1u);
  }
}

// The second of three records is broken. The first stays in the list, the third is never reached,
// and the code is returned. CollectServiceSettings turns the same failure into an
// UpgradeException.
TEST_F(ServiceSettingsTest, AFailingRecordEndsTheRead) {
  AddHolder(u"OruServicesSettings", {{u"first", u"<first/>"}, {u"second", u"<broken/>"}, {u"third", u"<third/>"}});
  ServiceSettingsList items;
  EXPECT_EQ(ReadOruSettingsHolder(product, u"OruServicesSettings", &items), oru::eInvalidType);
  ASSERT_EQ(items.size(), 1u);
  ServiceSettingsList services;
  ServiceSettingsList persistent;
  EXPECT_THROW(CollectServiceSettings(product, &services, &persistent, false), UpgradeException);
}

TEST_F(ServiceSettingsTest, PersistentSettingsReplaceAndOtherTypesFail) {
  ServicePersistentSettings bytes;
  bytes.data.push_back(1);
  bytes.data.push_back(2);
  ServiceSettingsList items;
  // Room for both items up front, so the second push_back does not reallocate and move the first.
  items.reserve(2);
  items.push_back(ServiceSettingsItem{oru::string16_t(u"HBX-agent"), {}});
  // The holder has no allocator and refers to `bytes` directly, so `bytes` must outlive the list;
  // it is declared first for that reason among others of order.
  items.back().settings = oru::anydescrptr_holder_t<>(&bytes, &kPersistentDescriptor, nullptr);
  AgreementVersionRef other;
  items.push_back(ServiceSettingsItem{oru::string16_t(u"other"), {}});
  // A structure of another type. It fails on its own with a trace line, and the call as a whole
  // still returns 0.
  items.back().settings.clone_from(other, &allocator);
  // An older value under the same name makes AddValue refuse, so the new bytes {1, 2} have to
  // arrive through ReplaceValue.
  storage.values["HBX-agent"] = {9};

  ASSERT_EQ(SetOruPersistentSettings(&locator, items), 0);
  EXPECT_EQ(storage.opened, u"/data");
  EXPECT_EQ(storage.node_name, "data");
  EXPECT_EQ(storage.values["HBX-agent"], (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(storage.replaced, 1);
  EXPECT_TRUE(Traced("UPGR\tApplied persistent settings to HBX-agent"));
  EXPECT_TRUE(Traced("UPGR\tFailed to set persistent settings for other, 0x00000001"));

  // If the storage path cannot be expanded, there is nowhere to write, so the whole call fails
  // with that code.
  environment.FailExpansion(oru::eAccessDenied);
  EXPECT_EQ(SetOruPersistentSettings(&locator, items), oru::eAccessDenied);
}

}  // namespace
}  // namespace bl::upgrade
