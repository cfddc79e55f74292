#include "runtime/prefix_tracer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace oru::detail {
namespace {

using test::MemoryTracer;
using OpenCall = MemoryTracer::OpenCall;
using Line = MemoryTracer::Line;

// Owns one reference on a prefix tracer for the test's scope.
struct PrefixTracerRef {
  PrefixTracerRef(ITracer* wrapped, const char* name) : tracer(CreatePrefixTracer(wrapped, name)) {}
  ~PrefixTracerRef() {
    if (tracer != nullptr) tracer->Release();
  }
  PrefixTracer* tracer;
};

TEST(PrefixTracerTest, PrefixesTheLineInOneCommit) {
  MemoryTracer host;
  PrefixTracerRef prefixed(&host, "bl.PersistentStorage");
  ASSERT_NE(prefixed.tracer, nullptr);
  EXPECT_EQ(prefixed.tracer->Prefix(), "bl.PersistentStorage\t");

  ORU_TRACE(prefixed.tracer, 700, << "started");

  EXPECT_EQ(host.Opens(), (std::vector<OpenCall>{{700, 533, false}}));
  EXPECT_EQ(host.Lines(), (std::vector<Line>{{700, "bl.PersistentStorage\tstarted"}}));
}

TEST(PrefixTracerTest, GrowsThroughTheWrappedTracer) {
  MemoryTracer host;
  PrefixTracerRef prefixed(&host, "bl.PersistentStorage");
  const std::string text(600, 'x');
  ORU_TRACE(prefixed.tracer, 800, << text << "!");
  EXPECT_EQ(host.Opens(), (std::vector<OpenCall>{{800, 533, false}, {1000, 1045, true}}));
  EXPECT_EQ(host.Lines(), (std::vector<Line>{{800, "bl.PersistentStorage\t" + text + "!"}}));
}

TEST(PrefixTracerTest, PrefixTracersNest) {
  MemoryTracer host;
  PrefixTracerRef inner(&host, "inner");
  PrefixTracerRef outer(inner.tracer, "outer");
  ORU_TRACE(outer.tracer, 700, << std::string(520, 'y'));
  EXPECT_EQ(host.Opens(), (std::vector<OpenCall>{{700, 524, false}, {1000, 1036, true}}));
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"inner\touter\t" + std::string(520, 'y')}));
}

TEST(PrefixTracerTest, NoBufferFromTheWrappedTracerIsNoBuffer) {
  MemoryTracer host;
  PrefixTracerRef prefixed(&host, "bl.PersistentStorage");
  host.GiveNoBuffer(true);
  char* buffer = nullptr;
  EXPECT_EQ(prefixed.tracer->OpenBuffer(700, &buffer, 512), 0);
  EXPECT_EQ(buffer, nullptr);

  int runs = 0;
  ORU_TRACE(prefixed.tracer, 700, << ++runs);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(host.CommitCount() + host.NullCommitCount(), 0u);
}

TEST(PrefixTracerTest, WrappedFailuresComeBackUnchanged) {
  MemoryTracer host(500);
  PrefixTracerRef prefixed(&host, "n");
  char* buffer = nullptr;
  EXPECT_EQ(prefixed.tracer->OpenBuffer(700, &buffer, 512), MemoryTracer::kLevelDisabled);
  EXPECT_EQ(buffer, nullptr);

  ASSERT_EQ(prefixed.tracer->OpenBuffer(500, &buffer, 10), 0);
  ASSERT_NE(buffer, nullptr);
  host.RefuseGrowth(true);
  char* const before = buffer;
  EXPECT_EQ(prefixed.tracer->OpenBuffer(1000, &buffer, 100), MemoryTracer::kGrowthRefused);
  EXPECT_EQ(buffer, before);
  buffer[0] = 'z';
  EXPECT_EQ(prefixed.tracer->Commit(buffer, 1), 0);
  EXPECT_EQ(host.Lines(), (std::vector<Line>{{500, "n\tz"}}));
}

TEST(PrefixTracerTest, NullBufferCommitIsPassedOn) {
  MemoryTracer host;
  PrefixTracerRef prefixed(&host, "n");
  EXPECT_EQ(prefixed.tracer->Commit(nullptr, 0), 0);
  EXPECT_EQ(host.NullCommitCount(), 1u);
  EXPECT_EQ(host.CommitCount(), 0u);
}

TEST(PrefixTracerTest, AnswersItsInterfaces) {
  MemoryTracer host;
  PrefixTracerRef prefixed(&host, "n");
  ITracer* tracer = prefixed.tracer;
  for (const iid_t id : {iid_t{0}, iid_t{0x6EF3329B}}) {
    SCOPED_TRACE(id);
    void* out = nullptr;
    ASSERT_EQ(tracer->QueryInterface(id, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(tracer));
    EXPECT_EQ(tracer->Release(), 1u);  // the reference QueryInterface added
  }
  for (const iid_t id : {iid_t{0x9CCA5603}, iid_t{1}, iid_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(id);
    void* out = nullptr;
    EXPECT_EQ(tracer->QueryInterface(id, &out), static_cast<result_t>(0x80000001));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(tracer->AddRef(), 2u);  // no reference was added by the refusals
  EXPECT_EQ(tracer->Release(), 1u);
}

TEST(PrefixTracerTest, LivesInTheModuleObjectCountAndReleasesTheWrappedTracer) {
  MemoryTracer host;
  const int32_t count = GetModuleObjectCount();
  ITracer* tracer = CreatePrefixTracer(&host, "bl.PersistentStorage");
  EXPECT_EQ(GetModuleObjectCount(), count + 1);
  EXPECT_EQ(host.RefCount(), 2u);
  EXPECT_EQ(tracer->AddRef(), 2u);
  EXPECT_EQ(tracer->Release(), 1u);
  EXPECT_EQ(host.RefCount(), 2u);
  EXPECT_EQ(tracer->Release(), 0u);
  EXPECT_EQ(GetModuleObjectCount(), count);
  EXPECT_EQ(host.RefCount(), 1u);
}

TEST(PrefixTracerTest, NullTracerFailsTheCheck) {
  try {
    CreatePrefixTracer(nullptr, "bl.X");
    ADD_FAILURE() << "no exception";
  } catch (const CheckFailedException& e) {
    EXPECT_STREQ(e.file(), "platform/include/platform/util/prefix_tracer");
    EXPECT_EQ(e.line(), 29u);
  }
}

TEST(PrefixedTracerHolderTest, PrefixesWhenNamedAndKeepsTheLocator) {
  MemoryTracer host;
  test::FakeServiceLocator locator;
  locator.Provide(ITracer::iid, &host);
  {
    auto named = MakePrefixedTracerHolder(&locator, "bl.X");
    auto plain = MakePrefixedTracerHolder(&locator, nullptr);
    EXPECT_EQ(named->locator(), &locator);
    EXPECT_EQ(plain->tracer(), &host);
    ORU_TRACE(named->tracer(), 700, << "one");
    ORU_TRACE(plain->tracer(), 700, << "two");
    EXPECT_EQ(locator.RefCount(), 3u);
  }
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"bl.X\tone", "two"}));
  EXPECT_EQ(host.RefCount(), 1u);
  EXPECT_EQ(locator.RefCount(), 1u);

  test::FakeServiceLocator bare;
  EXPECT_THROW(MakePrefixedTracerHolder(&bare, "bl.X"), GetInterfaceException);
}

}  // namespace
}  // namespace oru::detail
