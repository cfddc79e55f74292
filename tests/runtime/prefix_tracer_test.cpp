/*
 * Checks a tracer that puts a name and a tab in front of a line and hands the line to the tracer
 * it wraps. The tests open, fill and commit through the prefix tracer, directly or by ORU_TRACE,
 * then look at what reached the recording host behind it: levels, sizes, committed lines and
 * references. A second host lends its level word, which lets the prefix tracer refuse a disabled
 * level without calling the host. The last test goes through holders that fetch the tracer from a
 * service locator.
 */
#include "runtime/prefix_tracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "runtime/trace_level_word.h"
#include "runtime/trace_stream.h"

namespace oru::detail {
namespace {

using test::MemoryTracer;
using OpenCall = MemoryTracer::OpenCall;
using Line = MemoryTracer::Line;

// Owns one reference on a prefix tracer for the test's scope.
struct PrefixTracerRef {
  // Creation hands over one reference, given up again at the end of the scope. Declare the wrapped
  // tracer first: locals are destroyed in reverse order, so it is then still there when the prefix
  // tracer lets go of it.
  PrefixTracerRef(ITracer* wrapped, const char* name) : tracer(CreatePrefixTracer(wrapped, name)) {}
  ~PrefixTracerRef() {
    if (tracer != nullptr) tracer->Release();
  }
  PrefixTracer* tracer;
};

// The prefix takes 21 characters, 20 for the name and one for the tab, so a request for 512
// reaches the host as 533.
TEST(PrefixTracerTest, PrefixesTheLineInOneCommit) {
  MemoryTracer host;
  PrefixTracerRef prefixed(&host, "bl.PersistentStorage");
  ASSERT_NE(prefixed.tracer, nullptr);
  EXPECT_EQ(prefixed.tracer->Prefix(), "bl.PersistentStorage\t");

  ORU_TRACE(prefixed.tracer, 700, << "started");

  EXPECT_EQ(host.Opens(), (std::vector<OpenCall>{{700, 533, false}}));
  EXPECT_EQ(host.Lines(), (std::vector<Line>{{700, "bl.PersistentStorage\tstarted"}}));
}

// The 601 characters do not fit in the first 512, so the stream asks again at level 1000. The host
// sees 1024 + 21 = 1045 for the growth, and the line is still recorded under its first level, 800.
TEST(PrefixTracerTest, GrowsThroughTheWrappedTracer) {
  MemoryTracer host;
  PrefixTracerRef prefixed(&host, "bl.PersistentStorage");
  const std::string text(600, 'x');
  ORU_TRACE(prefixed.tracer, 800, << text << "!");
  EXPECT_EQ(host.Opens(), (std::vector<OpenCall>{{800, 533, false}, {1000, 1045, true}}));
  EXPECT_EQ(host.Lines(), (std::vector<Line>{{800, "bl.PersistentStorage\t" + text + "!"}}));
}

// Each layer adds its own six characters: 512 + 6 + 6 = 524, then 1024 + 12 = 1036. The inner
// prefix comes first in the text because the inner tracer is the one next to the host.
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

  // Without a buffer the macro must skip its stream arguments, so the increment does not run, and
  // it must not commit either.
  int runs = 0;
  ORU_TRACE(prefixed.tracer, 700, << ++runs);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(host.CommitCount() + host.NullCommitCount(), 0u);
}

// The host's level is 500, so 700 is refused and 500 is accepted. A refused growth leaves the old
// buffer with the caller, who can still write and commit it. The committed length of 1 counts the
// caller's own text, not the prefix.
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
  for (const iid_t id : {iid_t{0x9CCA5603}, ITraceLevelWord::iid, iid_t{1}, iid_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(id);
    void* out = nullptr;
    EXPECT_EQ(tracer->QueryInterface(id, &out), static_cast<result_t>(0x80000001));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(tracer->AddRef(), 2u);  // no reference was added by the refusals
  EXPECT_EQ(tracer->Release(), 1u);
}

// The host stays at two references, its own and the prefix tracer's, while the prefix tracer's own
// count goes up and down. The final release gives the second one back.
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

// A tracer in front of a MemoryTracer that lends its level word, as the
// host's tracer does, and counts the calls that reach it.
class LendingTracer : public UncountedObjectImpl<ITracer, ITraceLevelWord> {
 public:
  static constexpr result_t kDisabled = 5;
  explicit LendingTracer(uint32_t level) : level(level) {}

  // Applies the level to first opens alone. A growth arrives with a buffer in hand and at level
  // 1000, so testing it too would cut off a line already begun. The counter moves before the test,
  // so refused calls are counted as well.
  result_t OpenBuffer(uint32_t at, char** buffer, uint32_t size) override {
    ++opens;
    if (*buffer == nullptr && at > level.load()) return kDisabled;
    return lines.OpenBuffer(at, buffer, size);
  }
  result_t Commit(char* buffer, uint32_t length) override { return lines.Commit(buffer, length); }
  // The address points into this object, so readers of the word depend on the host outliving them.
  const std::atomic<uint32_t>* LevelWord() override { return &level; }
  result_t DisabledResult() override { return kDisabled; }

  std::atomic<uint32_t> level;
  int opens = 0;
  MemoryTracer lines;
};

TEST(PrefixTracerTest, ADisabledLevelOfALendingTracerIsAnsweredWithoutCallingIt) {
  LendingTracer host(700);
  PrefixTracerRef inner(&host, "inner");
  PrefixTracerRef outer(inner.tracer, "outer");
  struct Case {
    ITracer* tracer;
    uint32_t level;
    result_t answer;
    int opens;  // calls that reached the host
  };
  // The host's level is 700: 800 and 1000 are refused with no call to it, through one prefix
  // tracer or two, while 700 itself passes.
  const Case cases[] = {
      {inner.tracer, 800, LendingTracer::kDisabled, 0},
      {inner.tracer, 1000, LendingTracer::kDisabled, 0},
      {inner.tracer, 700, 0, 1},
      {outer.tracer, 800, LendingTracer::kDisabled, 0},  // the inner one answers
      {outer.tracer, 300, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    host.opens = 0;
    char* buffer = nullptr;
    EXPECT_EQ(c.tracer->OpenBuffer(c.level, &buffer, 16), c.answer);
    EXPECT_EQ(buffer != nullptr, c.answer == 0);
    EXPECT_EQ(host.opens, c.opens);
    // The empty commit records a line holding nothing but the prefix; these lines are the first
    // two texts expected further down.
    if (buffer != nullptr) {
      EXPECT_EQ(c.tracer->Commit(buffer, 0), 0);
    }
  }

  // The word is read at every site: a new level counts at once.
  host.level = 800;
  ORU_TRACE(outer.tracer, 800, << "now shown");
  host.level = 300;
  ORU_TRACE(inner.tracer, 700, << "now hidden");
  EXPECT_EQ(host.lines.Texts(), (std::vector<std::string>{"inner\t", "inner\touter\t", "inner\touter\tnow shown"}));

  // Growth always goes through, whatever the level.
  char* buffer = nullptr;
  // Opened at 300 while the level is 300, then grown after the level drops to 100: the growth
  // still reaches the host, once.
  ASSERT_EQ(inner.tracer->OpenBuffer(300, &buffer, 8), 0);
  host.level = 100;
  host.opens = 0;
  EXPECT_EQ(inner.tracer->OpenBuffer(1000, &buffer, 600), 0);
  EXPECT_EQ(host.opens, 1);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(inner.tracer->Commit(buffer, 0), 0);
}

// ADD_FAILURE is reached only when nothing was thrown. The file and line are compared with
// literals, so both belong to the expected behaviour.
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
    // One reference of the locator's own plus one for each of the two holders.
    EXPECT_EQ(locator.RefCount(), 3u);
  }
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"bl.X\tone", "two"}));
  EXPECT_EQ(host.RefCount(), 1u);
  EXPECT_EQ(locator.RefCount(), 1u);

  // With no ITracer to find, building the holder must throw instead of returning one without a
  // tracer.
  test::FakeServiceLocator bare;
  EXPECT_THROW(MakePrefixedTracerHolder(&bare, "bl.X"), GetInterfaceException);
}

}  // namespace
}  // namespace oru::detail
