#include "belvok_host/belvok_root.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/public/scheduler_record.h"
#include "runtime/belvok_abi.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/serializable.h"

namespace belvok_host {
namespace {

using belvok::ObjectRef;
using belvok::SystemRef;
using Table = BelvokRoot::Table;

constexpr oru::result_t kNotFound = oru::eNotFound;

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class BelvokRootTest : public ::testing::Test {
 protected:
  ObjectRef* Ref() { return root.Object(); }
  SystemRef Sys() { return belvok::SystemOf(root.Object()); }

  oru::result_t ResolveImports(BelvokImportRecord* table) {
    return belvok::ObjectOperation<belvok::ResolveImportsOp>(Ref(), belvok::kOpResolveImports)(
        Ref(), nullptr, table, belvok::kModuleNumber);
  }
  oru::result_t ResolveFunction(void** target, belvok::KernelId id) {
    return belvok::ObjectOperation<belvok::ResolveFunctionOp>(Ref(), belvok::kOpResolveFunction)(
        Ref(), target, id.module, id.function, belvok::kResolveFunctionMode);
  }
  oru::result_t RegisterClass(uint32_t a, uint32_t b, belvok::ClassCreator creator) {
    return belvok::ObjectOperation<belvok::RegisterClassOp>(Ref(), belvok::kOpRegisterClass)(Ref(), a, b, 0, 0,
                                                                                             creator);
  }
  oru::result_t Alloc(void** out, uint32_t size) {
    return belvok::SystemOperation<belvok::AllocOp>(Ref(), belvok::kOpAlloc)(Sys(), out, size);
  }
  oru::result_t Realloc(void** inout, void* old, uint32_t size) {
    return belvok::SystemOperation<belvok::ReallocOp>(Ref(), belvok::kOpRealloc)(Sys(), inout, old, size);
  }
  oru::result_t Free(void* block) {
    return belvok::SystemOperation<belvok::FreeOp>(Ref(), belvok::kOpFree)(Sys(), block);
  }
  void* GetHostInterface(uint32_t id) {
    return belvok::SystemOperation<belvok::GetHostInterfaceOp>(Ref(), belvok::kOpGetHostInterface)(Sys(), id);
  }

  BelvokRoot root;
};

TEST_F(BelvokRootTest, IsTwoTablePointersAndCurrent) {
  EXPECT_EQ(BelvokRoot::Current(), &root);
  ObjectRef* ref = Ref();
  EXPECT_EQ(static_cast<void*>(&ref->system_table),
            static_cast<void*>(reinterpret_cast<char*>(ref) + sizeof(void*)));
  EXPECT_EQ(belvok::ObjectOfSystem(Sys()), ref);
  EXPECT_EQ(root.System(), Sys());
}

TEST(BelvokRootLifeTest, CurrentIsTheLatestLivingRoot) {
  EXPECT_EQ(BelvokRoot::Current(), nullptr);
  {
    BelvokRoot first;
    EXPECT_EQ(BelvokRoot::Current(), &first);
  }
  EXPECT_EQ(BelvokRoot::Current(), nullptr);
}

TEST_F(BelvokRootTest, ResolveImportsFillsEveryTargetOfTheModuleTable) {
  std::vector<void*> targets(belvok::kKernelImportCount, nullptr);
  std::vector<BelvokImportRecord> table;
  for (size_t i = 0; i < belvok::kKernelImportCount; ++i) {
    table.push_back({&targets[i], belvok::kKernelImports[i].module, belvok::kKernelImports[i].function});
  }
  table.push_back({nullptr, 0, 0});

  EXPECT_EQ(ResolveImports(table.data()), oru::sOk);
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_NE(targets[i], nullptr) << "record " << i;
  }
  const auto calls = root.Calls(Table::Object);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, belvok::kOpResolveImports);
  EXPECT_EQ(calls[0].self, Ref());
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{0, Word(table.data()), 34}));
}

TEST_F(BelvokRootTest, ResolveImportsStopsAtTheZeroRecordAndFailsForUnknownPairs) {
  void* known = nullptr;
  void* unknown = reinterpret_cast<void*>(0x1234);
  void* known_after = nullptr;
  void* beyond = nullptr;
  BelvokImportRecord table[] = {
      {&known, belvok::kTrace.module, belvok::kTrace.function},
      {&unknown, 7, 0xDEADBEEF},
      {&known_after, belvok::kPrintf.module, belvok::kPrintf.function},
      {nullptr, 0, 0},
      {&beyond, belvok::kTrace.module, belvok::kTrace.function},
  };
  EXPECT_EQ(ResolveImports(table), kNotFound);
  EXPECT_NE(known, nullptr);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_NE(known_after, nullptr);
  EXPECT_EQ(beyond, nullptr);
}

TEST_F(BelvokRootTest, ResolveFunctionStoresTheFunctionOrNull) {
  void* target = nullptr;
  EXPECT_EQ(ResolveFunction(&target, belvok::kTrace), oru::sOk);
  EXPECT_EQ(target, reinterpret_cast<void*>(root.KernelFunction(belvok::kTrace)));
  const auto calls = root.Calls(Table::Object);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, belvok::kOpResolveFunction);
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{Word(&target), 1, 0x5EC5256C, 2}));

  for (const belvok::KernelId id : {belvok::kConvert, belvok::kAssignString, belvok::kPrintf}) {
    void* found = nullptr;
    EXPECT_EQ(ResolveFunction(&found, id), oru::sOk);
    EXPECT_NE(found, nullptr);
  }

  void* missing = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(ResolveFunction(&missing, {38, 0x12345678}), kNotFound);
  EXPECT_EQ(missing, nullptr);

  root.SetKernelFunction(belvok::kTrace, nullptr);
  void* removed = nullptr;
  EXPECT_EQ(ResolveFunction(&removed, belvok::kTrace), kNotFound);
  EXPECT_EQ(removed, nullptr);
  EXPECT_EQ(ResolveFunction(nullptr, belvok::kPrintf), oru::eInvalidArgument);
}

TEST_F(BelvokRootTest, PlaceholderKernelFunctionsFailAndAreRecorded) {
  for (const belvok::KernelId id : belvok::kKernelImports) {
    if (id == belvok::kTrace || id == belvok::kPrintf) continue;
    // These work (kernel_functions_shared.h).
    if (id == belvok::kDateTimeUtcNow || id == belvok::kDateTimeLocalNow || id == belvok::kElapsedTimeValue) continue;
    // So do these (kernel_functions_scheduler.h).
    if (id == belvok::kDateTimeDifference || id == belvok::kDateTimeAdd) continue;
    // And these (kernel_functions.h).
    if (id == belvok::kProcessSessionId || id == belvok::kSessionIsolationLevel || id == belvok::kCurrentProcessId) {
      continue;
    }
    void* target = nullptr;
    ASSERT_EQ(ResolveFunction(&target, id), oru::sOk);
    root.ClearCalls();
    EXPECT_EQ(reinterpret_cast<oru::result_t (*)()>(target)(), oru::eNotSupported);
    const auto calls = root.Calls(Table::Kernel);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].module, id.module);
    EXPECT_EQ(calls[0].op, id.function);
  }
}

void* CreatorA(void* context, ObjectRef* parent, uint32_t class_number) {
  auto* seen = static_cast<std::vector<uintptr_t>*>(context);
  seen->assign({Word(parent), class_number});
  return context;
}
void* CreatorB(void*, ObjectRef*, uint32_t) { return nullptr; }

TEST_F(BelvokRootTest, RegisterClassRecordsAndCreatesByTheCreator) {
  EXPECT_EQ(RegisterClass(43, 34, &CreatorA), oru::sOk);
  EXPECT_EQ(RegisterClass(9, 19, &CreatorB), oru::sOk);
  EXPECT_EQ(RegisterClass(9, 2, &CreatorB), oru::sOk);

  const auto calls = root.Calls(Table::Object);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, belvok::kOpRegisterClass);
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{43, 34, 0, 0, reinterpret_cast<uintptr_t>(&CreatorA)}));
  EXPECT_EQ(calls[2].args, (std::vector<uintptr_t>{9, 2, 0, 0, reinterpret_cast<uintptr_t>(&CreatorB)}));
  const auto classes = root.Classes();
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[1].a, 9u);
  EXPECT_EQ(classes[1].b, 19u);

  std::vector<uintptr_t> seen;
  EXPECT_EQ(root.CreateObject(43, 34, &seen), &seen);
  EXPECT_EQ(seen, (std::vector<uintptr_t>{Word(Ref()), 43}));
  EXPECT_EQ(root.CreateObject(43, 2, &seen), nullptr) << "not registered";

  EXPECT_EQ(RegisterClass(43, 34, &CreatorB), oru::eAlreadyDone);
  EXPECT_EQ(RegisterClass(1, 1, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(root.Classes().size(), 3u);
}

TEST_F(BelvokRootTest, HeapOperationsCountAndRefuse) {
  void* block = nullptr;
  ASSERT_EQ(Alloc(&block, 16), oru::sOk);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(root.Heap().BlockSize(block), 16u);
  std::memcpy(block, "hello", 6);

  void* grown = block;
  ASSERT_EQ(Realloc(&grown, grown, 300), oru::sOk);
  EXPECT_STREQ(static_cast<char*>(grown), "hello");
  EXPECT_EQ(root.Heap().LiveBlocks(), 1u);

  root.Heap().RefuseAt(1);
  void* refused = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(Alloc(&refused, 8), oru::eOutOfMemory);
  EXPECT_EQ(refused, nullptr);

  root.Heap().RefuseAt(1);
  void* moved = grown;
  EXPECT_EQ(Realloc(&moved, grown, 600), oru::eOutOfMemory);
  EXPECT_EQ(moved, nullptr);
  EXPECT_TRUE(root.Heap().Owns(grown)) << "the old block stays the caller's";

  int local = 0;
  EXPECT_EQ(Free(&local), oru::eInvalidArgument);
  void* foreign = nullptr;
  EXPECT_EQ(Realloc(&foreign, &local, 8), oru::eInvalidArgument);
  EXPECT_EQ(Free(nullptr), oru::sOk);
  EXPECT_EQ(Free(grown), oru::sOk);
  EXPECT_EQ(root.Heap().LiveBlocks(), 0u);
  EXPECT_EQ(root.Heap().AllocCount(), 2u);
  EXPECT_EQ(root.Heap().RefusedCount(), 2u);

  const auto calls = root.Calls(Table::System);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, belvok::kOpAlloc);
  EXPECT_EQ(calls[0].self, static_cast<const void*>(Sys()));
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{Word(&block), 16}));
  EXPECT_EQ(calls[1].op, belvok::kOpRealloc);
  EXPECT_EQ(calls[1].args, (std::vector<uintptr_t>{Word(&grown), Word(block), 300}));
}

class StubLocator : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  oru::result_t GetInterface(oru::iid_t, oru::clsid_t, void** out) override {
    *out = nullptr;
    return oru::eNoInterface;
  }
  using oru::UncountedObjectImpl<oru::IServiceLocator>::RefCount;

 protected:
  void DeleteThis() override {}
};

TEST_F(BelvokRootTest, GetHostInterfaceAnswersTheLocatorWithoutAReference) {
  EXPECT_EQ(GetHostInterface(belvok::kHostServiceLocatorId), nullptr) << "no locator set yet";
  StubLocator locator;
  root.SetHostLocator(&locator);
  EXPECT_EQ(GetHostInterface(belvok::kHostServiceLocatorId), static_cast<oru::IServiceLocator*>(&locator));
  EXPECT_EQ(locator.RefCount(), 1u);
  EXPECT_EQ(GetHostInterface(0x20C000E8), nullptr);
  EXPECT_EQ(GetHostInterface(0), nullptr);
  const auto calls = root.Calls(Table::System);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].op, belvok::kOpGetHostInterface);
  EXPECT_EQ(calls[1].args, (std::vector<uintptr_t>{0x20C000E7}));
}

TEST_F(BelvokRootTest, OtherSlotsFailAndAreRecorded) {
  struct Case {
    Table table;
    uint32_t slot;
  };
  const Case cases[] = {{Table::Object, 0}, {Table::Object, 12}, {Table::Object, 15}, {Table::Object, 48},
                        {Table::Object, 63}, {Table::System, 1},  {Table::System, 51}, {Table::System, 55},
                        {Table::System, 61}, {Table::System, 63}};
  for (const Case& c : cases) {
    root.ClearCalls();
    oru::result_t result;
    const void* self;
    if (c.table == Table::Object) {
      self = Ref();
      result = belvok::ObjectOperation<oru::result_t (*)(ObjectRef*)>(Ref(), c.slot)(Ref());
    } else {
      self = Sys();
      result = belvok::SystemOperation<oru::result_t (*)(SystemRef)>(Ref(), c.slot)(Sys());
    }
    EXPECT_EQ(result, oru::eNotSupported) << c.slot;
    const auto calls = root.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].table, c.table);
    EXPECT_EQ(calls[0].op, c.slot);
    EXPECT_EQ(calls[0].self, self);
  }
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

TEST(BelvokRootFailureTest, AnInjectedFailureIsRecordedAndAnsweredUntilCleared) {
  BelvokRoot root;
  int value = 0;
  root.SetHostInterface(0x77, &value);
  auto get = belvok::SystemOperation<belvok::GetHostInterfaceOp>(root.Object(), belvok::kOpGetHostInterface);
  root.FailOperation(BelvokRoot::Table::System, belvok::kOpGetHostInterface, oru::eAccessDenied);
  EXPECT_EQ(root.InjectedFailure(BelvokRoot::Table::System, belvok::kOpGetHostInterface), oru::eAccessDenied);
  EXPECT_EQ(get(root.System(), 0x77), nullptr);
  EXPECT_EQ(get(root.System(), 0x77), nullptr) << "until cleared";
  root.FailOperation(BelvokRoot::Table::System, belvok::kOpGetHostInterface, oru::sOk);
  EXPECT_EQ(get(root.System(), 0x77), &value);
  EXPECT_EQ(root.Calls(BelvokRoot::Table::System).size(), 3u);

  root.FailOperation(BelvokRoot::Table::Object, belvok::kOpDestroyRecord, oru::eUnexpected);
  auto destroy = belvok::ObjectOperation<belvok::DestroyRecordOp>(root.Object(), belvok::kOpDestroyRecord);
  EXPECT_EQ(destroy(root.Object(), nullptr), oru::eUnexpected);
  const auto calls = root.Calls(BelvokRoot::Table::Object);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, belvok::kOpDestroyRecord);
}

// The service never turns the records on: what the module calls leaves
// nothing behind, however many calls it makes.
TEST_F(BelvokRootTest, KeepsNoCallRecordsWhereTheProgramDoesNotAskForThem) {
  ASSERT_TRUE(BelvokRoot::KeepsCallRecords()) << "the test program keeps them";
  BelvokRoot::KeepCallRecords(false);
  for (int i = 0; i < 100; ++i) GetHostInterface(0x77);
  EXPECT_TRUE(root.Calls().empty());
  BelvokRoot::KeepCallRecords(true);
  GetHostInterface(0x77);
  EXPECT_EQ(root.Calls().size(), 1u);
}

}  // namespace
}  // namespace belvok_host
