/*
 * Runs the bv_oru function getters as one table against a loaded root double that records its
 * calls. A getter asks the root for its function on first use and then keeps the pointer, so the
 * tests compare the answers and count the recorded requests. A null answer is not kept,
 * ForgetRootFunctions drops what is kept, and after the root is unloaded the getters answer null.
 */
#include "runtime/belvok_functions.h"

#include <gtest/gtest.h>

#include "doubles/loaded_belvok_root.h"
#include "runtime/belvok_abi.h"

namespace {

using belvok_host::BelvokRoot;
using oru::test::LoadedBelvokRoot;

// Counts recorded requests, not successes: a resolution that the root answered with null is in the
// count too, which is how the failure test arrives at 2.
size_t Resolutions(const BelvokRoot& root, belvok::KernelId id) {
  size_t count = 0;
  for (const BelvokRoot::Call& call : root.Calls(BelvokRoot::Table::Object)) {
    if (call.op == belvok::kOpResolveFunction && call.args.size() == 4 && call.args[1] == id.module &&
        call.args[2] == id.function && call.args[3] == belvok::kResolveFunctionMode) {
      ++count;
    }
  }
  return count;
}

struct Entry {
  belvok::KernelId id;
  void* (*get)();
};

// The lambdas cast each getter's function pointer to void*, so that one loop can compare them
// whatever their signatures are.
const Entry kEntries[] = {
    {belvok::kPrintf, [] { return reinterpret_cast<void*>(bv_oru::GetPrintfFunction()); }},
    {belvok::kConvert, [] { return reinterpret_cast<void*>(bv_oru::GetConvertFunction()); }},
    {belvok::kAssignString, [] { return reinterpret_cast<void*>(bv_oru::GetAssignStringFunction()); }},
    {belvok::kFindText, [] { return reinterpret_cast<void*>(bv_oru::GetFindTextFunction()); }},
    {belvok::kDateTimeUtcNow, [] { return reinterpret_cast<void*>(bv_oru::GetUtcDateTimeFunction()); }},
    {belvok::kDateTimeLocalNow, [] { return reinterpret_cast<void*>(bv_oru::GetLocalDateTimeFunction()); }},
};

TEST(BelvokFunctionsTest, EachIsResolvedOnceThroughTheRoot) {
  LoadedBelvokRoot loaded;
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.id.function);
    void* first = entry.get();
    EXPECT_EQ(first, reinterpret_cast<void*>(loaded.root.KernelFunction(entry.id)));
    EXPECT_EQ(entry.get(), first);
    EXPECT_EQ(Resolutions(loaded.root, entry.id), 1u);
  }
}

TEST(BelvokFunctionsTest, AFailedResolutionIsAskedAgain) {
  LoadedBelvokRoot loaded;
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.id.function);
    const belvok::Operation function = loaded.root.KernelFunction(entry.id);
    loaded.root.SetKernelFunction(entry.id, nullptr);
    EXPECT_EQ(entry.get(), nullptr);
    loaded.root.SetKernelFunction(entry.id, function);
    EXPECT_EQ(entry.get(), reinterpret_cast<void*>(function));
    EXPECT_EQ(Resolutions(loaded.root, entry.id), 2u);
  }
}

TEST(BelvokFunctionsTest, ForgottenFunctionsAreResolvedAgain) {
  LoadedBelvokRoot loaded;
  for (const Entry& entry : kEntries) entry.get();
  bv_oru::ForgetRootFunctions();
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.id.function);
    EXPECT_NE(entry.get(), nullptr);
    EXPECT_EQ(Resolutions(loaded.root, entry.id), 2u);
  }
}

TEST(BelvokFunctionsTest, NoneWithoutRoot) {
  {
    LoadedBelvokRoot loaded;
    // Fills the kept pointers first; otherwise the nulls below could also come from getters that
    // had never resolved anything.
    for (const Entry& entry : kEntries) entry.get();
  }
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.id.function);
    EXPECT_EQ(entry.get(), nullptr);
  }
}

}  // namespace
