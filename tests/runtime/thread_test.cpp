#include "runtime/thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/event.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/threads.h"
#include "win32/system/last_error.h"

namespace oru::win32 {
namespace {

// What the procedure objects of a test did, kept by the test since the
// objects destroy themselves.
class Journal {
 public:
  void Record(std::string what) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{std::move(what), ::win32::GetCurrentThreadId()});
    m_changed.notify_all();
  }
  // Blocks until `count` entries are in (the threads get there by themselves).
  void AwaitEntries(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_entries.size() >= count; });
  }
  struct Entry {
    std::string what;
    uint32_t thread_id;
  };
  std::vector<Entry> Entries() {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Entry& e : Entries()) texts.push_back(e.what);
    return texts;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Entry> m_entries;
};

// Records Run and Destroy; Run optionally waits for `gate` first, then
// answers `exit_code` or throws.
class RecordingProcedure final : public ThreadProcedure {
 public:
  enum class Ending { kReturn, kThrowResultCode, kThrowStd };

  RecordingProcedure(Journal& journal, std::string name, uint32_t exit_code, ::win32::HANDLE gate = nullptr,
                     Ending ending = Ending::kReturn)
      : m_journal(journal), m_name(std::move(name)), m_exit_code(exit_code), m_gate(gate), m_ending(ending) {}

  uint32_t Run() override {
    if (m_gate != nullptr) Event::Wait(m_gate);
    m_journal.Record(m_name + " run");
    switch (m_ending) {
      case Ending::kThrowResultCode:
        throw ResultCodeException("F", 1, MakeResult(0x8000004C));
      case Ending::kThrowStd:
        throw std::runtime_error("x");
      case Ending::kReturn:
        break;
    }
    return m_exit_code;
  }
  void Destroy() override {
    m_journal.Record(m_name + " destroy");
    delete this;
  }

 private:
  ~RecordingProcedure() = default;
  Journal& m_journal;
  std::string m_name;
  uint32_t m_exit_code;
  ::win32::HANDLE m_gate;
  Ending m_ending;
};

uint32_t ExitCodeOf(::win32::HANDLE thread) {
  ::win32::DWORD code = 0;
  EXPECT_TRUE(::win32::GetExitCodeThread(thread, &code));
  return code;
}

TEST(ThreadTest, RunsRunThenDestroyOnTheNewThreadAndEndsWithRunsValue) {
  Journal journal;
  Thread thread;
  ASSERT_EQ(thread.Start(new RecordingProcedure(journal, "p", 0x1234)), 0);
  ASSERT_NE(thread.handle(), nullptr);
  ASSERT_EQ(Event::Wait(thread.handle()), 0);  // join

  EXPECT_EQ(ExitCodeOf(thread.handle()), 0x1234u);
  const auto entries = journal.Entries();
  ASSERT_EQ(journal.Texts(), (std::vector<std::string>{"p run", "p destroy"}));
  EXPECT_EQ(entries[0].thread_id, thread.id());
  EXPECT_EQ(entries[1].thread_id, thread.id());
  EXPECT_NE(thread.id(), ::win32::GetCurrentThreadId());
  EXPECT_EQ(thread.Close(), 0);
  EXPECT_EQ(thread.handle(), nullptr);
}

TEST(ThreadTest, AnExceptionEscapingRunBecomesTheExitCodeAndDestroyStillRuns) {
  struct Case {
    const char* name;
    RecordingProcedure::Ending ending;
    uint32_t exit_code;
  };
  const Case kCases[] = {
      {"result code", RecordingProcedure::Ending::kThrowResultCode, 0x8000004C},
      {"standard", RecordingProcedure::Ending::kThrowStd, 0x80000072},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    Thread thread;
    ASSERT_EQ(thread.Start(new RecordingProcedure(journal, "p", 0, nullptr, c.ending)), 0);
    ASSERT_EQ(Event::Wait(thread.handle()), 0);
    EXPECT_EQ(ExitCodeOf(thread.handle()), c.exit_code);
    EXPECT_EQ(journal.Texts(), (std::vector<std::string>{"p run", "p destroy"}));
  }
}

TEST(ThreadTest, AStartFailureDestroysTheProcedureAtOnceAndLeavesANullHandle) {
  struct Case {
    ::win32::DWORD error;
    result_t result;
  };
  const Case kCases[] = {
      {8, MakeResult(0x80000041)},
      {87, MakeResult(0x80000046)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    Journal journal;
    Thread thread;
    // A handle held from before is closed all the same.
    ::win32::HANDLE gate = ::win32::CreateEventA(nullptr, ::win32::kTrue, ::win32::kFalse, nullptr);
    ASSERT_EQ(thread.Start(new RecordingProcedure(journal, "first", 1, gate)), 0);
    ::win32::HANDLE first = thread.handle();

    ::win32::InjectThreadStartFailure(c.error);
    EXPECT_EQ(thread.Start(new RecordingProcedure(journal, "p", 0)), c.result);
    EXPECT_EQ(thread.handle(), nullptr);
    // Destroyed before Start returned, here, never run.
    const auto entries = journal.Entries();
    ASSERT_EQ(journal.Texts(), (std::vector<std::string>{"p destroy"}));
    EXPECT_EQ(entries[0].thread_id, ::win32::GetCurrentThreadId());
    EXPECT_FALSE(::win32::CloseHandle(first));

    ::win32::SetEvent(gate);
    journal.AwaitEntries(3);
    EXPECT_EQ(journal.Texts(), (std::vector<std::string>{"p destroy", "first run", "first destroy"}));
    ::win32::CloseHandle(gate);
  }
}

TEST(ThreadTest, ASecondStartClosesTheFirstHandleAndTheFirstThreadRunsOn) {
  Journal journal;
  Event gate;
  ASSERT_EQ(gate.Create(false), 0);
  Thread thread;
  ASSERT_EQ(thread.Start(new RecordingProcedure(journal, "first", 1, gate.get())), 0);
  ::win32::HANDLE first = thread.handle();
  const uint32_t first_id = thread.id();

  ASSERT_EQ(thread.Start(new RecordingProcedure(journal, "second", 2, gate.get())), 0);
  EXPECT_NE(thread.handle(), first);
  EXPECT_NE(thread.id(), first_id);
  ::win32::SetLastError(0);
  EXPECT_FALSE(::win32::CloseHandle(first));
  EXPECT_EQ(::win32::GetLastError(), ::win32::kErrorInvalidHandle);

  // Both threads are still waiting at the gate; open it and let both end.
  ASSERT_TRUE(::win32::SetEvent(gate.get()));
  ASSERT_EQ(Event::Wait(thread.handle()), 0);
  EXPECT_EQ(ExitCodeOf(thread.handle()), 2u);
  journal.AwaitEntries(4);
  size_t first_runs = 0;
  for (const auto& entry : journal.Entries()) {
    if (entry.what.rfind("first", 0) == 0) {
      ++first_runs;
      EXPECT_EQ(entry.thread_id, first_id);
    }
  }
  EXPECT_EQ(first_runs, 2u);  // run and destroy
}

TEST(ThreadTest, ANullProcedureIsRefused) {
  Thread thread;
  EXPECT_EQ(thread.Start(nullptr), MakeResult(0x80000046));
  EXPECT_EQ(thread.handle(), nullptr);
}

class Owner {
 public:
  uint32_t Loop() {
    m_ran_on = ::win32::GetCurrentThreadId();
    return 7;
  }
  uint32_t m_ran_on = 0;
};

TEST(ThreadTest, AMemberProcedureRunsItsOwnersMethod) {
  Owner owner;
  Thread thread;
  ASSERT_EQ(thread.Start(new MemberThreadProcedure<Owner, &Owner::Loop>(&owner)), 0);
  ASSERT_EQ(Event::Wait(thread.handle()), 0);
  EXPECT_EQ(ExitCodeOf(thread.handle()), 7u);
  EXPECT_EQ(owner.m_ran_on, thread.id());
}

}  // namespace
}  // namespace oru::win32
