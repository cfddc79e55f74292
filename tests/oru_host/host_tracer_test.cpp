/*
 * Tests the tracer's buffer protocol: a caller opens a buffer at a level, may grow it, writes its
 * text, and commits it with a length, which sends the line to a callback or to stderr. Further
 * tests reach the tracer by interface id to read its level word, count references and use its
 * configurator. The last ones copy settings from one locator's tracer to another's and check the
 * stderr format. The fixture's tracer starts at level 700 and its callback collects lines in
 * `lines`.
 */
#include "oru_host/framework/host_tracer.h"

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oru_host/framework/service_locator.h"
#include "platform_utils/public/remote_interfaces.h"
#include "platform_utils/remote_services.h"
#include "runtime/result.h"
#include "runtime/trace_level_word.h"

namespace oru_host {
namespace {

using Lines = std::vector<std::pair<uint32_t, std::string>>;

class HostTracerTest : public ::testing::Test {
 protected:
  HostTracerTest()
      : tracer(HostTracer::Create(700, [this](uint32_t level, std::string_view line) {
          // The view is copied, so the stored line does not depend on the tracer's buffer after
          // the callback.
          lines.emplace_back(level, std::string(line));
        })) {}

  // Opens, writes and commits one line the way the module's trace sites do.
  oru::result_t Write(uint32_t level, const std::string& text) {
    char* buffer = nullptr;
    // The buffer is 512 bytes and never grown here, so `text` must not be longer than that.
    const oru::result_t opened = tracer->OpenBuffer(level, &buffer, 512);
    // A disabled level gives no buffer to write to; its result goes straight back to the caller.
    if (opened != 0 || buffer == nullptr) return opened;
    std::memcpy(buffer, text.data(), text.size());
    return tracer->Commit(buffer, static_cast<uint32_t>(text.size()));
  }

  // Declared before `tracer`, whose callback writes to it, so it is built first and destroyed
  // last.
  Lines lines;
  oru::objptr_t<HostTracer> tracer;
};

TEST_F(HostTracerTest, LevelsUpToTheTraceLevelAreWritten) {
  struct Case {
    uint32_t level;
    bool written;
  };
  // The limit is inclusive: at trace level 700 a line of 700 is written and one of 701 is not.
  // Level 1000 with a null slot has no buffer to grow and is answered as disabled.
  const Case cases[] = {{100, true}, {300, true}, {700, true}, {701, false}, {800, false}, {1000, false}};
  for (const Case& c : cases) {
    lines.clear();
    char* buffer = nullptr;
    const oru::result_t opened = tracer->OpenBuffer(c.level, &buffer, 512);
    EXPECT_EQ(opened, c.written ? oru::sOk : HostTracer::kLevelDisabled) << c.level;
    EXPECT_EQ(buffer != nullptr, c.written) << c.level;
    if (buffer != nullptr) {
      std::memcpy(buffer, "line", 4);
      EXPECT_EQ(tracer->Commit(buffer, 4), oru::sOk);
    }
    const Lines expected = c.written ? Lines{{c.level, "line"}} : Lines{};
    EXPECT_EQ(lines, expected) << c.level;
  }
  // The refused opens left nothing behind, and the commits gave back the rest.
  EXPECT_EQ(tracer->OpenBufferCount(), 0u);

  tracer->SetTraceLevel(800);
  EXPECT_EQ(tracer->TraceLevel(), 800u);
  lines.clear();
  EXPECT_EQ(Write(800, "detail"), oru::sOk);
  EXPECT_EQ(lines, (Lines{{800, "detail"}}));
}

TEST_F(HostTracerTest, Level1000GrowsTheCurrentBufferKeepingItsContent) {
  char* buffer = nullptr;
  ASSERT_EQ(tracer->OpenBuffer(500, &buffer, 512), oru::sOk);
  std::memset(buffer, 'a', 512);
  // Level 1000 asks to grow the buffer in the slot. It works although the trace level is 700,
  // since the buffer was already opened at 500. The slot may get a new address, so the old pointer
  // must not be used afterwards.
  ASSERT_EQ(tracer->OpenBuffer(1000, &buffer, 1024), oru::sOk);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, 512), std::string(512, 'a'));
  std::memset(buffer + 512, 'b', 512);
  char* same = buffer;
  // The buffer already holds 1024 bytes, so a request for 100 leaves it where it is.
  EXPECT_EQ(tracer->OpenBuffer(1000, &buffer, 100), oru::sOk) << "no shrinking";
  EXPECT_EQ(buffer, same);
  EXPECT_EQ(tracer->OpenBufferCount(), 1u);

  ASSERT_EQ(tracer->Commit(buffer, 1024), oru::sOk);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 500u) << "the level the buffer was opened at";
  EXPECT_EQ(lines[0].second, std::string(512, 'a') + std::string(512, 'b'));
}

TEST_F(HostTracerTest, RefusesForeignAndCommittedBuffers) {
  char local[16] = "foreign";
  char* foreign = local;
  // The tracer recognises its own open buffers, so a pointer it never gave out can be neither
  // grown nor committed, and the slot keeps its value.
  EXPECT_EQ(tracer->OpenBuffer(1000, &foreign, 64), oru::eInvalidArgument);
  EXPECT_EQ(foreign, local);
  EXPECT_EQ(tracer->Commit(local, 7), oru::eInvalidArgument);

  char* buffer = nullptr;
  ASSERT_EQ(tracer->OpenBuffer(300, &buffer, 8), oru::sOk);
  char* again = buffer;
  EXPECT_EQ(tracer->OpenBuffer(300, &again, 8), oru::eInvalidArgument) << "a new buffer needs a null slot";
  std::memcpy(buffer, "12345678", 8);
  // 100 is more than the 8 bytes opened, so 8 are written and nothing past the buffer is read.
  EXPECT_EQ(tracer->Commit(buffer, 100), oru::sOk) << "the length is cut to the buffer";
  EXPECT_EQ(lines, (Lines{{300, "12345678"}}));
  // The pointer serves as a mere value here; after the first commit its memory must not be
  // touched.
  EXPECT_EQ(tracer->Commit(buffer, 8), oru::eInvalidArgument) << "committed once";
  // Committing null succeeds and adds no line, as the count at the end shows.
  EXPECT_EQ(tracer->Commit(nullptr, 0), oru::sOk);
  EXPECT_EQ(tracer->OpenBuffer(300, nullptr, 8), oru::eInvalidArgument);
  EXPECT_EQ(lines.size(), 1u);
}

// Several messages open at once, on one thread or many, each keep their
// own buffer and level, grown or not, and every buffer is given back once.
TEST_F(HostTracerTest, MessagesOpenAtOnceKeepTheirOwnBuffers) {
  struct Open {
    uint32_t level;
    uint32_t size;
    uint32_t grown;  // 0: not grown
    char fill;
  };
  // The second buffer grows from 16 to 2048 bytes and the last from 512 to 1024; the others keep
  // their size. A different fill letter for each one would show up any mix-up.
  const Open opens[] = {{300, 512, 0, 'a'}, {500, 16, 2048, 'b'}, {700, 4096, 0, 'c'}, {100, 512, 1024, 'd'}};
  std::vector<char*> buffers;
  for (const Open& open : opens) {
    char* buffer = nullptr;
    ASSERT_EQ(tracer->OpenBuffer(open.level, &buffer, open.size), oru::sOk);
    std::memset(buffer, open.fill, open.size);
    if (open.grown != 0) {
      ASSERT_EQ(tracer->OpenBuffer(1000, &buffer, open.grown), oru::sOk);
      std::memset(buffer, open.fill, open.grown);
    }
    buffers.push_back(buffer);
  }
  EXPECT_EQ(tracer->OpenBufferCount(), 4u);
  // Committed in another order than opened. Lines come out in commit order, so the levels read
  // 700, 300, 100, 500.
  for (const size_t i : {size_t{2}, size_t{0}, size_t{3}, size_t{1}}) {
    const uint32_t length = opens[i].grown != 0 ? opens[i].grown : opens[i].size;
    ASSERT_EQ(tracer->Commit(buffers[i], length), oru::sOk);
    EXPECT_EQ(tracer->Commit(buffers[i], length), oru::eInvalidArgument) << "given back once";
  }
  EXPECT_EQ(lines, (Lines{{700, std::string(4096, 'c')},
                          {300, std::string(512, 'a')},
                          {100, std::string(1024, 'd')},
                          {500, std::string(2048, 'b')}}));
  EXPECT_EQ(tracer->OpenBufferCount(), 0u);

  lines.clear();
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The threads share the tracer and, through its callback, `lines`. The callback takes no lock,
    // so the test relies on the tracer calling it for one line at a time.
    writers.emplace_back([this, w] {
      for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to at most 900, on both sides of the 512-byte buffer: with w = 0, i =
        // 13 gives 482 and fits, i = 14 gives 519 and has to grow. A text is never empty, which
        // the check on text[0] below needs. Each thread writes its own letter.
        const std::string text(static_cast<size_t>(1 + (i * 37 + w) % 900), static_cast<char>('a' + w));
        char* buffer = nullptr;
        // A failed open is skipped without a message here, but the line is then missing from the
        // 800 expected below.
        if (tracer->OpenBuffer(300, &buffer, 512) != oru::sOk) continue;
        // Skipping after a failed grow leaves the buffer open, which the final count would reveal.
        if (text.size() > 512 && tracer->OpenBuffer(1000, &buffer, static_cast<uint32_t>(text.size())) != oru::sOk) {
          continue;
        }
        std::memcpy(buffer, text.data(), text.size());
        tracer->Commit(buffer, static_cast<uint32_t>(text.size()));
      }
    });
  }
  // `lines` may be read without a lock once the writers have ended. Four threads with 200 lines
  // each make 800.
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(lines.size(), 800u);
  size_t mixed = 0;
  // Adds 1 for a line that holds any character other than its first.
  for (const auto& [level, text] : lines) mixed += text.find_first_not_of(text[0]) != std::string::npos;
  EXPECT_EQ(mixed, 0u) << "no line holds another's text";
  EXPECT_EQ(tracer->OpenBufferCount(), 0u);
}

// The level word the host's tracer lends to the tracers in front of it.
TEST_F(HostTracerTest, LendsItsLevelWord) {
  void* out = nullptr;
  ASSERT_EQ(tracer->QueryInterface(oru::ITraceLevelWord::iid, &out), oru::sOk);
  const oru::objptr_t<oru::ITraceLevelWord> lent(static_cast<oru::ITraceLevelWord*>(out));
  // The word is live: this one pointer later reads 300 after SetTraceLevel, with no second query.
  // A tracer in front can thus check the level without a call.
  const std::atomic<uint32_t>* word = lent->LevelWord();
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->load(), 700u);
  EXPECT_EQ(lent->DisabledResult(), HostTracer::kLevelDisabled);
  tracer->SetTraceLevel(300);
  EXPECT_EQ(word->load(), 300u);
}

TEST_F(HostTracerTest, CountsReferences) {
  EXPECT_EQ(tracer->RefCount(), 1u);
  void* out = nullptr;
  // A successful query adds a reference, which the caller must give back. Release returns the
  // count that remains.
  ASSERT_EQ(tracer->QueryInterface(0x6EF3329B, &out), oru::sOk);
  EXPECT_EQ(out, static_cast<oru::ITracer*>(tracer.get()));
  EXPECT_EQ(tracer->RefCount(), 2u);
  EXPECT_EQ(static_cast<oru::ITracer*>(out)->Release(), 1u);
}

// The configurator as another framework's tracer reaches it: by its id, from
// the tracer, and through its slots.
oru::objptr_t<platform_utils::ITracerConfigurator> ConfiguratorOf(oru::ITracer* tracer) {
  void* out = nullptr;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one to
  // return. A failed query therefore goes on to the return below.
  EXPECT_EQ(tracer->QueryInterface(platform_utils::ITracerConfigurator::iid, &out), oru::sOk);
  return oru::objptr_t<platform_utils::ITracerConfigurator>(static_cast<platform_utils::ITracerConfigurator*>(out));
}

TEST_F(HostTracerTest, ItsConfiguratorSetsTheLevelAndHoldsAChannel) {
  const auto configurator = ConfiguratorOf(tracer.get());
  ASSERT_NE(configurator.get(), nullptr);
  uint32_t level = 0;
  ASSERT_EQ(configurator->GetTraceLevel(&level), oru::sOk);
  EXPECT_EQ(level, 700u);
  ASSERT_EQ(configurator->SetTraceLevel(300), oru::sOk);
  // The level set through the configurator governs the tracer itself: 500 was allowed at 700 and
  // is now refused.
  EXPECT_EQ(Write(500, "hidden"), HostTracer::kLevelDisabled);
  EXPECT_EQ(Write(300, "shown"), oru::sOk);
  EXPECT_EQ(lines, (Lines{{300, "shown"}}));
  ASSERT_EQ(configurator->GetTraceLevel(&level), oru::sOk);
  EXPECT_EQ(level, 300u);

  // Starts non-null, so the check proves that an absent channel is written as null.
  oru::IObject* channel = reinterpret_cast<oru::IObject*>(0x1);
  ASSERT_EQ(configurator->GetTracerChannel(&channel), oru::sOk);
  EXPECT_EQ(channel, nullptr) << "none at first";
  auto other = HostTracer::Create(100);  // any object serves as a channel
  ASSERT_EQ(configurator->SetTracerChannel(static_cast<oru::ITracer*>(other.get())), oru::sOk);
  // One reference is the test's, the other the configurator's. GetTracerChannel adds a third for
  // the caller, and setting null drops the configurator's, back to 1.
  EXPECT_EQ(other->RefCount(), 2u);
  ASSERT_EQ(configurator->GetTracerChannel(&channel), oru::sOk);
  EXPECT_EQ(channel, static_cast<oru::ITracer*>(other.get()));
  EXPECT_EQ(channel->Release(), 2u) << "one reference for the caller";
  ASSERT_EQ(configurator->SetTracerChannel(nullptr), oru::sOk);
  EXPECT_EQ(other->RefCount(), 1u);

  EXPECT_EQ(configurator->GetTracerChannel(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(configurator->GetTraceLevel(nullptr), oru::eInvalidArgument);
  void* back = nullptr;
  ASSERT_EQ(configurator->QueryInterface(oru::ITracer::iid, &back), oru::sOk);
  // Tracer and configurator lead to each other, and the way back ends at the same tracer pointer.
  EXPECT_EQ(back, static_cast<oru::ITracer*>(tracer.get()));
  static_cast<oru::ITracer*>(back)->Release();
}

TEST(HostTracerSyncTest, TheRemoteTracerTakesTheProductsLevelAndChannel) {
  // The two start at different levels, 800 and 300, so the 800 read from the remote side below
  // must come from the sync.
  auto product = CreateMinimalLocator(800, [](uint32_t, std::string_view) {});
  auto remote = CreateMinimalLocator(300, [](uint32_t, std::string_view) {});
  auto tracer_of = [](ServiceLocator* locator) {
    void* out = nullptr;
    EXPECT_EQ(locator->GetInterface(oru::ITracer::iid, 0, &out), oru::sOk);
    return oru::objptr_t<oru::ITracer>(static_cast<oru::ITracer*>(out));
  };
  auto channel = HostTracer::Create(100);
  // The temporary tracer pointer lives until the end of this statement, long enough for the raw
  // pointer passed on to stay valid.
  ASSERT_EQ(ConfiguratorOf(tracer_of(product.get()).get())->SetTracerChannel(static_cast<oru::ITracer*>(channel.get())),
            oru::sOk);

  platform_utils::RemoteServices::SyncTracer(product.get(), remote.get());

  // The configurator keeps its own reference, so it can be used after the temporary tracer pointer
  // is gone.
  const auto configurator = ConfiguratorOf(tracer_of(remote.get()).get());
  uint32_t level = 0;
  ASSERT_EQ(configurator->GetTraceLevel(&level), oru::sOk);
  EXPECT_EQ(level, 800u);
  oru::IObject* held = nullptr;
  ASSERT_EQ(configurator->GetTracerChannel(&held), oru::sOk);
  EXPECT_EQ(held, static_cast<oru::ITracer*>(channel.get()));
  // The checks above do not stop the test, so `held` may still be null here.
  if (held != nullptr) held->Release();
}

TEST(HostTracerStderrTest, WritesTheLevelAndTheLine) {
  // No callback is given, so committed lines go to stderr.
  auto tracer = HostTracer::Create(700);
  // Capturing must start before the commit, which is when the line is written.
  testing::internal::CaptureStderr();
  char* buffer = nullptr;
  ASSERT_EQ(tracer->OpenBuffer(500, &buffer, 512), oru::sOk);
  // The tab counts as one byte, so the text is 2 + 1 + 7 = 10 bytes. No terminator is copied; the
  // length given to Commit marks the end, and the tracer adds the level in front and the line
  // break.
  std::memcpy(buffer, "bl\tstarted", 10);
  tracer->Commit(buffer, 10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[500] bl\tstarted\n");
}

}  // namespace
}  // namespace oru_host
