// The module's factories and objects as a loaded bl.so hands them out: its
// class-id dispatch asked for every class id it knows, with the
// business-logic core started in this process, so that the service logics'
// class ids are answered too.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/framework/logic_registration.h"
#include "doubles/core_hosts.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/life_cycle_components.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"

namespace {

using product_platform::test::CoreHosts;
using product_platform::test::ModuleEntries;

constexpr oru::iid_t kObjectFactoryIid = 0x80077A33;
constexpr oru::iid_t kUnknownIid = 0x0DD0F00D;

std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

// bl.so, loaded as the host program loads it, for the test's lifetime.
class LoadedModule {
 public:
  LoadedModule() : m_handle(dlopen((BuildDir() + "/lib/bl.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedModule() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return m_handle != nullptr; }
  template <class Fn>
  Fn Entry(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(m_handle, name));
  }
  ModuleEntries Entries() const {
    return {Entry<module_entry::PluginMessageHandlerFn>("BelvokPluginMessageHandler"),
            Entry<module_entry::GetObjectFactoryFn>("oruGetObjectFactory")};
  }

 private:
  void* m_handle;
};

// Every class id that the dispatch lists for a component, wired or not yet.
constexpr uint32_t kComponentClassIds[] = {
    0xD914CF65, 0x065F0EE7, 0xC21C60BF, 0xEA9D1E4A, 0x43E5B0FF, 0x28150FCA, 0x2C18C5D5, 0xF23D002D, 0x2A3EBE7B,
    0x03B5FAFC, 0x363CDEE0, 0xF65AF14B, 0xD02D11A3, 0x98010B85, 0x16D536AB, 0x6C372E36, 0x7A664AAD, 0xA2BB1CC6,
    0xE3FDC1B8, 0x50B9368F, 0xD104FDCD, 0x1507DFC0, 0xB2E15AB8, 0xADB8AF51, 0xBDD5F0E1, 0xFD00DB5B, 0xC6F4FB25,
    0x155FAF48, 0xCB314CFD, 0xA7732143, 0x680161A1, 0xBDA671CD, 0x61E1AFD0, 0x33F2EECD, 0x3B557A59, 0x566CBD6C,
    0x81EFC0E8, 0x5577D02A, 0x59E3BD85,
};

// What the caller's variable holds after a factory was asked for an id it
// does not answer.
enum class OnMiss { kCleared, kKept };

struct Candidate {
  uint32_t class_id;
  OnMiss on_miss;
};

// The component ids, then every logic of the inventory: only a service
// logic's id may reach a factory (the container's LogicClassFactory, which
// keeps the caller's value).
std::vector<Candidate> Candidates() {
  std::vector<Candidate> all;
  for (const uint32_t id : kComponentClassIds) all.push_back({id, OnMiss::kCleared});
  for (const bl_lib::LogicInventoryRow& row : bl_lib::kLogicInventory) {
    all.push_back({row.clsid, row.table == bl_lib::LogicTable::kService ? OnMiss::kKept : OnMiss::kCleared});
  }
  return all;
}

// The ids that answer today; more may come as components land.
const std::set<uint32_t> kAnsweredAtLeast = {
    0xD914CF65, 0x43E5B0FF, 0x28150FCA, 0x2C18C5D5, 0xF23D002D, 0x2A3EBE7B, 0x03B5FAFC,
    0x16D536AB, 0x6C372E36, 0xBDD5F0E1, 0x61E1AFD0, 0x33F2EECD, 0x84F1C407, 0x680161A1, 0x3B557A59,
    0x566CBD6C, 0x5577D02A,
    0x155FAF48, 0xCB314CFD, 0xA7732143,
    0x065F0EE7,
};

class LoadedModuleFactoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.loaded()) << dlerror();
    hosts = std::make_unique<CoreHosts>(module.Entries());
    ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*hosts->locator), 0);
    ASSERT_NE(hosts->MakeCore(), nullptr);
    ASSERT_EQ(hosts->Start(), 0);
  }
  void TearDown() override {
    if (hosts && hosts->core != nullptr) {
      EXPECT_EQ(hosts->Stop(), 0);
      EXPECT_EQ(hosts->DestroyCore(), 0);
    }
    hosts.reset();
    if (module.loaded()) {
      EXPECT_EQ(module.Entry<module_entry::CanUnloadModuleFn>("oruCanUnloadModule")(), 0);
    }
  }

  // The factory the dispatch answers for `class_id`, or null (0x80000043).
  oru::objptr_t<oru::IObjectFactory> FactoryOf(uint32_t class_id) {
    oru::IObjectFactory* factory = reinterpret_cast<oru::IObjectFactory*>(&hosts);
    const oru::result_t rc = module.Entries().get_factory(hosts->locator.get(), class_id, &factory);
    if (rc == oru::eNotImplemented) {
      EXPECT_EQ(factory, nullptr) << std::hex << class_id;
      return {};
    }
    EXPECT_EQ(rc, oru::sOk) << std::hex << class_id;
    return oru::objptr_t<oru::IObjectFactory>(rc == oru::sOk ? factory : nullptr);
  }

  LoadedModule module;
  std::unique_ptr<CoreHosts> hosts;
};

TEST_F(LoadedModuleFactoriesTest, EveryFactoryAnswersItsIdsAndAnUnknownIdAsItsContractSays) {
  std::set<uint32_t> answered;
  for (const Candidate& c : Candidates()) {
    const oru::objptr_t<oru::IObjectFactory> factory = FactoryOf(c.class_id);
    if (!factory) continue;
    answered.insert(c.class_id);
    for (const oru::iid_t iid : {oru::iid_t{0}, kObjectFactoryIid}) {
      void* out = nullptr;
      ASSERT_EQ(factory->QueryInterface(iid, &out), oru::sOk) << std::hex << c.class_id << " iid " << iid;
      EXPECT_EQ(out, static_cast<oru::IObject*>(factory.get())) << std::hex << c.class_id << " iid " << iid;
      static_cast<oru::IObject*>(out)->Release();
    }
    void* held = &answered;
    EXPECT_EQ(factory->QueryInterface(kUnknownIid, &held), oru::eNoInterface) << std::hex << c.class_id;
    EXPECT_EQ(held, c.on_miss == OnMiss::kCleared ? nullptr : static_cast<void*>(&answered))
        << std::hex << c.class_id << (c.on_miss == OnMiss::kCleared ? ": cleared" : ": kept");
    EXPECT_EQ(factory->QueryInterface(0, nullptr), oru::eInvalidArgument) << std::hex << c.class_id;
  }
  for (const uint32_t id : kAnsweredAtLeast) EXPECT_EQ(answered.count(id), 1u) << std::hex << id;
}

// The additional-data registry's provider, and the service persistent
// storage made by the container on the host's behalf: an unknown id clears
// the caller's value.
TEST_F(LoadedModuleFactoriesTest, TheRegistryProviderAndAContainerMadeLogicClearOut) {
  struct Row {
    const char* what;
    uint32_t class_id;
    oru::iid_t iid;
  };
  const Row rows[] = {
      {"additional-data provider", 0x43E5B0FF, 0x9D19ED4C},
      {"PersistentStorage logic", 0x84F1C407, 0x5702D7C9},
      {"PersistentStorage logic, as the logic", 0x84F1C407, 0x584D0913},
  };
  for (const Row& row : rows) {
    const oru::objptr_t<oru::IObjectFactory> factory = FactoryOf(row.class_id);
    ASSERT_TRUE(factory) << row.what;
    void* raw = nullptr;
    ASSERT_EQ(factory->CreateInstance(hosts->locator.get(), row.iid, &raw), oru::sOk) << row.what;
    const oru::objptr_t<oru::IObject> object(static_cast<oru::IObject*>(raw));
    void* held = &raw;
    EXPECT_EQ(object->QueryInterface(kUnknownIid, &held), oru::eNoInterface) << row.what;
    EXPECT_EQ(held, nullptr) << row.what;
    held = &raw;
    EXPECT_EQ(factory->CreateInstance(hosts->locator.get(), kUnknownIid, &held), oru::eNoInterface) << row.what;
    EXPECT_EQ(held, nullptr) << row.what << ": the object's own answer";
  }
}

}  // namespace
