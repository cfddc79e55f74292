#include "module/public/module_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/edition_core_creator.h"
#include "product/edition_core.h"
#include "runtime/belvok_root.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "ui_bridge/belvok_remote_client.h"

namespace {

using belvok_host::BelvokRoot;
using Table = BelvokRoot::Table;

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class PluginEntryTest : public ::testing::Test {
 protected:
  void TearDown() override { BelvokPluginMessageHandler(nullptr, module_entry::kPluginUnload, nullptr); }

  uint32_t Load() {
    uint32_t error = 0xFFFFFFFF;
    EXPECT_EQ(BelvokPluginMessageHandler(root.Object(), module_entry::kPluginLoad, &error), 1);
    return error;
  }

  BelvokRoot root;
};

TEST_F(PluginEntryTest, LoadResolvesTheKernelTableAndRegistersThreeClasses) {
  EXPECT_EQ(Load(), 0u);
  const auto calls = root.Calls(Table::Object);
  ASSERT_EQ(calls.size(), 4u);
  BelvokImportRecord* table = bv_oru::GetKernelImportTable();
  EXPECT_EQ(calls[0].op, 13u);
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{0, Word(table), 34}));
  const uint32_t classes[3][2] = {{43, 34}, {9, 19}, {9, 2}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i + 1].op, 49u);
    ASSERT_EQ(calls[i + 1].args.size(), 5u);
    EXPECT_EQ(calls[i + 1].args[0], classes[i][0]);
    EXPECT_EQ(calls[i + 1].args[1], classes[i][1]);
    EXPECT_EQ(calls[i + 1].args[2], 0u);
    EXPECT_EQ(calls[i + 1].args[3], 0u);
    EXPECT_NE(calls[i + 1].args[4], 0u);
  }
  for (size_t i = 0; i < belvok::kKernelImportCount; ++i) {
    EXPECT_EQ(table[i].module, belvok::kKernelImports[i].module) << i;
    EXPECT_EQ(table[i].function, belvok::kKernelImports[i].function) << i;
    ASSERT_NE(table[i].target, nullptr) << i;
    EXPECT_NE(*table[i].target, nullptr) << i;
  }
  EXPECT_EQ(table[85].target, nullptr);
  EXPECT_EQ(table[85].module, 0u);
  EXPECT_EQ(table[85].function, 0u);
  EXPECT_EQ(table[0].module, 5u);
  EXPECT_EQ(table[0].function, 0x1B93B99Fu);
  EXPECT_EQ(table[84].module, 3u);
  EXPECT_EQ(table[84].function, 0x9EDB0D47u);

  EXPECT_EQ(BelvokPluginMessageHandler(nullptr, 3, nullptr), 1);
  EXPECT_EQ(bv_oru::GetBelvokRoot(), root.Object());
  EXPECT_EQ(DllMain(nullptr, 2, nullptr), 1);
  EXPECT_EQ(bv_oru::GetBelvokRoot(), root.Object());
}

TEST_F(PluginEntryTest, FormattedTraceResolvesOnceAndNeedsTheRoot) {
  std::vector<std::string> lines;
  root.SetTraceOutput(1000, [&](uint32_t level, std::string_view line) {
    lines.push_back(std::to_string(level) + " " + std::string(line));
  });
  Load();
  root.ClearCalls();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bv_oru::CallBelvokRootFunction(nullptr, 500, "stat\tStatistics with id = %d was sent via DNX transport", 7),
              0);
  }
  const auto resolves = root.Calls(Table::Object);
  ASSERT_EQ(resolves.size(), 1u);
  EXPECT_EQ(resolves[0].op, 14u);
  ASSERT_EQ(resolves[0].args.size(), 4u);
  EXPECT_EQ(resolves[0].args[1], 1u);
  EXPECT_EQ(resolves[0].args[2], 0x5EC5256Cu);
  EXPECT_EQ(resolves[0].args[3], 2u);
  const std::string line = "500 stat\tStatistics with id = 7 was sent via DNX transport";
  EXPECT_EQ(lines, (std::vector<std::string>{line, line}));

  BelvokPluginMessageHandler(nullptr, module_entry::kPluginUnload, nullptr);
  root.ClearCalls();
  EXPECT_EQ(bv_oru::CallBelvokRootFunction(nullptr, 500, "x"), oru::eUnexpected);
  EXPECT_TRUE(root.Calls().empty());

  root.SetKernelFunction(belvok::kTrace, nullptr);
  Load();
  EXPECT_EQ(bv_oru::CallBelvokRootFunction(nullptr, 500, "x"), oru::eUnexpected);
}

TEST_F(PluginEntryTest, HostServiceLocatorComesFromSystemOperation62) {
  EXPECT_EQ(bv_oru::GetHostServiceLocator(), nullptr);  // no root yet
  oru::test::FakeServiceLocator locator;
  root.SetHostLocator(&locator);
  Load();
  EXPECT_EQ(bv_oru::GetHostServiceLocator(), &locator);
  EXPECT_EQ(locator.RefCount(), 1u);
  const auto calls = root.Calls(Table::System);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, 62u);
  EXPECT_EQ(calls.back().args, (std::vector<uintptr_t>{0x20C000E7}));
}

TEST_F(PluginEntryTest, CreatorsAllocateFromTheParentsHeap) {
  EXPECT_EQ(module_entry::CreateEditionBlCore(nullptr, root.Object(), 9), nullptr);
  EXPECT_TRUE(root.Calls(Table::System).empty());

  root.Heap().RefuseAt(1);
  EXPECT_EQ(module_entry::CreateEditionBlCore(nullptr, root.Object(), 43), nullptr);
  // Without the host's locator the core cannot be built; its block goes back.
  EXPECT_EQ(module_entry::CreateEditionBlCore(nullptr, root.Object(), 43), nullptr);
  EXPECT_EQ(root.Heap().LiveBlocks(), 0u);

  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer;
  locator.Provide(oru::ITracer::iid, &tracer);
  root.SetHostLocator(&locator);
  void* core = module_entry::CreateEditionBlCore(nullptr, root.Object(), 43);
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(root.Heap().Owns(core));
  EXPECT_EQ(root.Heap().BlockSize(core), bl_lib::kEditionCoreBlockSize);
  // Not yet taken into the framework: destroyed by its deleting slot without
  // the free flag, its block given back by hand below.
  EXPECT_EQ(belvok_host::CallCoreDelete(core, 0), 0);

  EXPECT_EQ(ui_bridge::CreateBelvokRemoteClient(nullptr, root.Object(), 43), nullptr);
  auto* client = static_cast<ui_bridge::BelvokRemoteClient*>(ui_bridge::CreateBelvokRemoteClient(nullptr, root.Object(), 9));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(root.Heap().BlockSize(client), sizeof(ui_bridge::BelvokRemoteClient));
  for (const auto* table : client->tables) EXPECT_NE(table, nullptr);

  // The classes the entry registered make the same objects.
  Load();
  void* registered = root.CreateObject(9, 19);
  EXPECT_NE(registered, nullptr);
  EXPECT_EQ(oru::GetModuleObjectCount(), 0);  // the older framework's objects do not count
  for (void* block : {core, static_cast<void*>(client), registered}) EXPECT_TRUE(root.Heap().Free(block));
}

}  // namespace
