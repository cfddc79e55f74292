/*
 * Creates the two persistent storage logics from their registration records, the way the record's
 * creator is meant to be called, and checks what they open, which interfaces they answer and how
 * creation fails. One logic sits on the registry storage under the product's data key, the other
 * on the service storage node. Host supplies the locator, a recording tracer and the logic
 * context; a test that needs a failing or journaling storage registers it with the locator before
 * it makes the logic, because the storage is obtained during creation.
 */
#include "core/persistence/persistent_storage_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/framework/logic_context.h"
#include "core/lifecycle/product_info.h"
#include "doubles/failing_registry_storage_factory.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_tracer.h"
#include "doubles/storage_tree_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "product/production_logics.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace bl {
namespace {

using oru::objptr_t;
using oru::variant_t;
using product_platform::ILogic;
using testing::ElementsAre;

// The path the business logic's storage opens.
std::string DataPath() {
  // The key comes from the product information, so the expected trace follows it instead of
  // repeating a literal.
  const oru::string16_t key = platform::ProductInfo::GetInstance().GetDataKey();
  oru::string8_t narrow;
  EXPECT_EQ(oru::text::detail::ConvertUtf16ToMultiByte(key.data(), key.data() + key.size(), narrow), oru::sOk);
  return "hklm\\" + std::string(narrow.data(), narrow.size());
}

// The host's real storages over one data folder, and a logic context over
// them; a second host over the same folder sees what the first wrote.
struct Host {
  explicit Host(const oru::test::TempFolder& folder) : locator(oru_host::CreateMinimalLocator()) {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*locator, folder.path()), oru::sOk);
    EXPECT_EQ(locator->Register(oru::ITracer::iid, &tracer), oru::sOk);
    // The context is given plain pointers to the core and the locator, so both have to outlive it.
    context = product_platform::LogicContext::Create(&core, locator.get(), nullptr, nullptr);
  }
  ~Host() {
    // The context goes first, while the locator it was created with is still filled. Clearing the
    // locator then drops its entry for the tracer, which is a member of this object.
    context->Release();
    locator->Clear();
  }

  // The logic the record's creator makes, asked for `iid`.
  template <class I>
  objptr_t<I> Make(const product_platform::LogicRegistration& record) {
    // The creator returns its reference through a raw pointer; the holder takes it over, and the
    // query adds a second one for the interface that is returned.
    ILogic* made = nullptr;
    record.creator(&made, context);
    objptr_t<ILogic> logic(made);
    objptr_t<I> served;
    // If the interface is refused the result is an empty pointer, which the caller has to check.
    EXPECT_EQ(logic->QueryInterface(I::iid, served.put_void()), oru::sOk);
    return served;
  }
  size_t Count(uint32_t level) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.level == level ? 1 : 0;
    return n;
  }

  oru::test::MemoryTracer tracer;
  product_platform::test::LogicTestCore core;
  objptr_t<oru_host::ServiceLocator> locator;
  product_platform::LogicContext* context = nullptr;
};

TEST(BlPersistentStorageTest, ServesTheRegistryStorageAcrossRestarts) {
  oru::test::TempFolder folder;
  {
    Host host(folder);
    auto storage = host.Make<IPersistentStorage>(kBlPersistentStorageRegistration);
    ASSERT_TRUE(storage);
    // The data key was missing: one trace, then created.
    std::vector<std::string> notices;
    for (const auto& line : host.tracer.Lines())
      if (line.level == 500) notices.push_back(line.text);
    EXPECT_THAT(notices, ElementsAre(DataPath() + " not found! Try to create..."));

    // The stored 8 differs from the default 7, so the second host can tell a value that was read
    // from one that fell back.
    objptr_t<IPersistentValue> value(storage->GetValue("N", "v", variant_t(uint32_t{7})));
    EXPECT_EQ(value->Set(variant_t(uint32_t{8})), oru::sOk);
    EXPECT_TRUE(storage->TryLock());
    storage->Unlock();
    storage->Lock();
    storage->Unlock();
  }
  Host host(folder);
  auto storage = host.Make<IPersistentStorage>(kBlPersistentStorageRegistration);
  objptr_t<IPersistentValue> value(storage->GetValue("N", "v", variant_t(uint32_t{7})));
  EXPECT_EQ(value->Get(), variant_t(uint32_t{8}));
  // The first host created the key, so this time there is nothing to announce.
  EXPECT_EQ(host.Count(500), 0u);
}

TEST(BlPersistentStorageTest, AnswersItsStorageIdAndTheBaseIds) {
  oru::test::TempFolder folder;
  Host host(folder);
  auto storage = host.Make<IPersistentStorage>(kBlPersistentStorageRegistration);
  objptr_t<oru::IObject> logic;
  EXPECT_EQ(storage->QueryInterface(0, logic.put_void()), oru::sOk);
  EXPECT_TRUE(logic);
  objptr_t<oru::IObject> other;
  // Each of the two logics refuses the other's storage id, so a request for one kind cannot end up
  // with the other.
  EXPECT_EQ(storage->QueryInterface(IServicePersistentStorage::iid, other.put_void()), oru::MakeResult(0x80000001));
  EXPECT_FALSE(other);
}

using FailingFactory = oru::test::FailingRegistryStorageFactory;

TEST(BlPersistentStorageTest, StorageThatCannotBeOpenedMakesTheCreationThrow) {
  oru::test::TempFolder folder;
  FailingFactory factory;  // outlives the locator's reference
  Host host(folder);
  // Registered after the host's real components, so the logic gets this factory when it asks for
  // the interface.
  ASSERT_EQ(host.locator->Register(oru::IRegistryStorageFactory::iid, &factory), oru::sOk);
  ILogic* made = nullptr;
  try {
    kBlPersistentStorageRegistration.creator(&made, host.context);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    // The exception names the place of the failed check as well as the result, and all three are
    // compared.
    EXPECT_EQ(e.line(), 131u);
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000008));
    EXPECT_STREQ(e.file(), kPersistentStorageLogicSource);
  }
  // The output is left null on the throw, so no partly made logic reaches the caller.
  EXPECT_EQ(made, nullptr);
  // Two attempts are made, first with 0 and then with 1, the mode that creates a missing key.
  EXPECT_EQ(factory.creates, (std::vector<uint32_t>{0, 1}));
  size_t check = 0;
  for (const auto& line : host.tracer.Lines()) {
    if (line.level == 300 && line.text.find("493") != std::string::npos) ++check;
  }
  EXPECT_EQ(check, 1u);
}

TEST(ServicePersistentStorageTest, ViewOverTheServiceNodeOpensAChildBeforeCreatingIt) {
  oru::test::TempFolder folder;
  oru::test::StorageTreeNode node("84F1C407");  // outlives the locator's reference
  Host host(folder);
  // Has to come before Make, because the logic takes its service storage while it is being
  // created.
  ASSERT_EQ(host.locator->Register(oru::IStorage::iid, &node), oru::sOk);
  auto storage = host.Make<IServicePersistentStorage>(kServicePersistentStorageRegistration);
  ASSERT_TRUE(storage);

  objptr_t<IPersistentValue> first(storage->GetValue("N", "v", variant_t(uint32_t{1})));
  objptr_t<IPersistentValue> second(storage->GetValue("N", "w", variant_t(uint32_t{1})));
  objptr_t<IPersistentValue> root(storage->GetValue("", "r", variant_t(uint32_t{1})));
  // Clears what creation and the three lookups recorded, so the journal holds the traffic of the
  // writes alone.
  node.ClearJournal();
  EXPECT_EQ(first->Set(variant_t(uint32_t{2})), oru::sOk);
  EXPECT_EQ(second->Set(variant_t(uint32_t{3})), oru::sOk);
  EXPECT_EQ(root->Set(variant_t(uint32_t{4})), oru::sOk);
  // The first write makes N, the second finds it and opens it. An empty node name means the root,
  // so "r" is set without a child step.
  EXPECT_THAT(node.Journal(), ElementsAre("create N", "set N/v", "open N", "set N/w", "set r"));
  EXPECT_EQ(node.Child("N")->Value("w"), variant_t(uint32_t{3}));

  objptr_t<oru::IObject> other;
  EXPECT_EQ(storage->QueryInterface(IPersistentStorage::iid, other.put_void()), oru::MakeResult(0x80000001));
}

TEST(ServicePersistentStorageTest, WithoutAServiceStorageTheCreationThrows) {
  oru::test::TempFolder folder;
  Host host(folder);
  host.locator->Unregister(oru::IStorage::iid);
  ILogic* made = nullptr;
  try {
    kServicePersistentStorageRegistration.creator(&made, host.context);
    ADD_FAILURE() << "no exception";
  } catch (const oru::GetInterfaceException& e) {
    // The exception carries the id of the interface that could not be had, which tells this
    // failure from others during creation.
    EXPECT_EQ(e.iid(), oru::IStorage::iid);
  }
  EXPECT_EQ(made, nullptr);
}

TEST(PersistentStorageLogicsTest, BothAreListedForProduction) {
  const auto& tables = bl_lib::ProductionTables();
  // The tables hold pointers to records, so the search goes by class id and not by the address of
  // a record.
  const auto has = [](auto table, oru::clsid_t clsid) {
    return std::any_of(table.begin(), table.end(), [&](const auto* record) { return record->clsid == clsid; });
  };
  EXPECT_TRUE(has(tables.ordinary, kBlPersistentStorageClassId));
  EXPECT_TRUE(has(tables.service, kServicePersistentStorageClassId));
  // The range is one element long, so this compares the first exclusive id of the record.
  EXPECT_THAT(std::vector<uint32_t>(kBlPersistentStorageRegistration.exclusiveInterfaces,
                                    kBlPersistentStorageRegistration.exclusiveInterfaces + 1),
              ElementsAre(0xE2E06DE0u));
  EXPECT_THAT(std::vector<uint32_t>(kServicePersistentStorageRegistration.exclusiveInterfaces,
                                    kServicePersistentStorageRegistration.exclusiveInterfaces + 1),
              ElementsAre(0x5702D7C9u));
}

}  // namespace
}  // namespace bl
