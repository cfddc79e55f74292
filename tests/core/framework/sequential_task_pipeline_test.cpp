#include "core/framework/sequential_task_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doubles/logic_test_core.h"
#include "doubles/test_runnable.h"
#include "oru_host/framework/thread_pool.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

using oru::test::EventLog;
using oru::test::Gate;
using test::LogicTestSetting;

// The host's factory, recording what it is asked and keeping the last pool
// it made; it can be told to refuse.
class RecordingPoolFactory final : public oru::UncountedObjectImpl<oru::IThreadPoolFactory> {
 public:
  struct Call {
    oru::ThreadPoolParams params;
    oru::IThreadPoolCallback* callback;
  };

  oru::result_t CreateThreadPool(const oru::ThreadPoolParams* params, oru::IThreadPoolCallback* callback,
                                 oru::IThreadPool** out) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({*params, callback});
    if (m_refusal != 0) {
      *out = nullptr;
      return m_refusal;
    }
    const oru::result_t rc = m_real->CreateThreadPool(params, callback, out);
    if (rc == 0) m_last = static_cast<oru_host::ThreadPool*>(*out);
    return rc;
  }

  void Refuse(oru::result_t result) {
    std::lock_guard lock(m_mutex);
    m_refusal = result;
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // The pool of the last logic made; valid while that logic lives.
  oru_host::ThreadPool* LastPool() const {
    std::lock_guard lock(m_mutex);
    return m_last;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  oru::objptr_t<oru_host::ThreadPoolFactory> m_real = oru_host::ThreadPoolFactory::Create(nullptr);
  oru::result_t m_refusal = 0;
  std::vector<Call> m_calls;
  oru_host::ThreadPool* m_last = nullptr;
};

class PipeLogic final : public LogicImpl<PipelineLogic> {
 public:
  explicit PipeLogic(LogicContext* context, const char* name = "bl.PipeTest") : LogicImpl(context, name) {}
  void AcquireDependencies() override {}
  using PipelineLogic::pipeline;
};

// One trace line of a task: its name (empty when none), its identity in
// hexadecimal and the message.
struct TaskLine {
  std::string name;
  std::string address;
  std::string message;
};

constexpr const char* kPrefix = "bl\t[bl.PipeTest]\t";

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() { setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory); }

  PipeLogic* Make() { return new PipeLogic(setting.context); }

  // The task lines at 700, in order; other lines are left out.
  std::vector<TaskLine> TaskLines() const {
    static const std::regex form("^bl\t\\[bl\\.PipeTest\\]\t(?:\\[([^\\]]*)\\]\t)?\\[Pipeline\\]\t#0x([0-9a-f]+) (.*)$");
    std::vector<TaskLine> lines;
    for (const std::string& text : setting.Lines(700)) {
      std::smatch m;
      if (std::regex_match(text, m, form)) lines.push_back({m[1].str(), m[2].str(), m[3].str()});
    }
    return lines;
  }
  // The messages of the task with `address`, in order.
  std::vector<std::string> MessagesOf(const std::string& address) const {
    std::vector<std::string> messages;
    for (const TaskLine& line : TaskLines()) {
      if (line.address == address) messages.push_back(line.message);
    }
    return messages;
  }
  // The pipeline's own lines at 700, without the prefixes.
  std::vector<std::string> StepLines() const {
    const std::string head = std::string(kPrefix) + "bl\t[Pipeline]\t";
    std::vector<std::string> steps;
    for (const std::string& text : setting.Lines(700)) {
      if (text.rfind(head, 0) == 0) steps.push_back(text.substr(head.size()));
    }
    return steps;
  }

  LogicTestSetting setting;
  RecordingPoolFactory factory;
};

TEST_F(PipelineTest, MakesAOneThreadPoolWithThePipelineAsItsCallback) {
  PipeLogic* logic = Make();
  const auto calls = factory.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params.minimumThreads, 0u);
  EXPECT_EQ(calls[0].params.maximumThreads, 1u);
  EXPECT_EQ(calls[0].params.parameter3, -1);
  EXPECT_EQ(calls[0].params.parameter4, 2000u);
  EXPECT_FALSE(calls[0].params.parameter5);

  oru::IThreadPoolCallback* callback = &logic->pipeline();
  EXPECT_EQ(calls[0].callback, callback);
  EXPECT_EQ(callback->AddRef(), 0u);
  EXPECT_EQ(callback->Release(), 0u);
  for (const oru::iid_t iid : {0u, 0xE738DA53u}) {
    void* out = nullptr;
    EXPECT_EQ(callback->QueryInterface(iid, &out), 0) << std::hex << iid;
    EXPECT_EQ(out, callback);
  }
  void* out = &factory;
  EXPECT_EQ(callback->QueryInterface(oru::IRunnable::iid, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
  out = &factory;
  EXPECT_EQ(callback->Reserved3(&out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(callback->Reserved4(), 0);
  logic->Release();
}

TEST_F(PipelineTest, APoolRefusalEndsTheCreation) {
  factory.Refuse(oru::eInvalidArgument);
  try {
    static_cast<void>(Make());
    ADD_FAILURE() << "made without a pool";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(), "platform/include/platform/helpers/thread_pool_creator");
    EXPECT_EQ(e.line(), 33u);
    EXPECT_EQ(e.result(), oru::eInvalidArgument);
  }
  EXPECT_EQ(setting.context->Count(), 1u);  // the logic part was undone
  EXPECT_EQ(setting.tracer.RefCount(), 1u);
  EXPECT_TRUE(setting.HasLine(800, std::string(kPrefix) + "~LogicBaseImpl, ref 1"));
}

TEST_F(PipelineTest, TasksPostedFromThreeThreadsRunInThatOrderOnOneThread) {
  PipeLogic* logic = Make();
  Gate gate;
  EventLog log;
  std::mutex mutex;
  std::vector<std::thread::id> ran_on;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  auto task = [&](std::string name) {
    return [&, name] {
      const int now = ++inside;
      if (now > most_inside) most_inside = now;
      if (name == "A") gate.Wait();  // B and C queue up behind A
      {
        std::lock_guard lock(mutex);
        ran_on.push_back(std::this_thread::get_id());
      }
      log.Add(name);
      --inside;
    };
  };
  std::vector<std::thread::id> posters;
  for (const char* name : {"A", "B", "C"}) {
    std::thread poster([&, name] { EXPECT_EQ(logic->PostTask(task(name)), 0) << name; });
    posters.push_back(poster.get_id());
    poster.join();
  }
  gate.Open();
  EXPECT_EQ(logic->pipeline().WaitForAllTasks(), 0);

  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(most_inside.load(), 1);
  ASSERT_EQ(ran_on.size(), 3u);
  for (const std::thread::id& id : ran_on) EXPECT_EQ(id, ran_on[0]);
  for (const std::thread::id& id : posters) EXPECT_NE(ran_on[0], id);
  EXPECT_NE(ran_on[0], std::this_thread::get_id());

  const std::vector<TaskLine> lines = TaskLines();
  ASSERT_EQ(lines.size(), 9u);
  for (const TaskLine& line : lines) EXPECT_TRUE(line.name.empty());
  logic->OnStop();
  logic->Release();
}

TEST_F(PipelineTest, OnStopDropsTheQueuedTasksAndWaitsForTheRunningOne) {
  PipeLogic* logic = Make();
  Gate gate;
  EventLog log;
  auto witness = std::make_shared<int>(0);
  ASSERT_EQ(logic->PostTask([&] {
    log.Add("A begins");
    gate.Wait();
    log.Add("A ends");
  }),
            0);
  ASSERT_EQ(logic->PostTask([&log, witness] { log.Add("B"); }), 0);
  ASSERT_EQ(logic->PostTask([&log, witness] { log.Add("C"); }), 0);
  log.AwaitSize(1);  // A runs, B and C are queued
  EXPECT_EQ(witness.use_count(), 3);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    logic->OnStop();
    stopped = true;
  });
  factory.LastPool()->AwaitWaitingCallers(1);  // OnStop waits in Shutdown
  EXPECT_FALSE(stopped.load());
  EXPECT_EQ(witness.use_count(), 1);  // B and C were dropped unrun
  gate.Open();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"A begins", "A ends"}));

  const std::vector<std::string> stop_steps = {"CancelQueuedTasks begin", "CancelQueuedTasks end",
                                               "Shutdown begin",          "WaitForAllTasks begin",
                                               "WaitForAllTasks end",     "Shutdown end"};
  EXPECT_EQ(StepLines(), stop_steps);
  EXPECT_EQ(logic->PostTask([&] { log.Add("D"); }), 1);

  // A second stop finds nothing to do and only traces.
  setting.tracer.ClearRecords();
  logic->OnStop();
  EXPECT_EQ(StepLines(), stop_steps);
  EXPECT_EQ(log.Entries().size(), 2u);
  logic->Release();
}

TEST_F(PipelineTest, PostTaskWhileTheCoreIsStoppingAnswersOneBeforeOnStop) {
  PipeLogic* logic = Make();
  setting.core.SetStopping(true);
  const int32_t objects = oru::GetModuleObjectCount();
  auto witness = std::make_shared<int>(0);
  EXPECT_EQ(logic->PostTask([witness] { ++*witness; }), 1);
  EXPECT_EQ(logic->PostTask([witness] { ++*witness; }, "Named"), 1);
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  EXPECT_TRUE(TaskLines().empty());
  EXPECT_FALSE(logic->pipeline().IsStopped());
  logic->OnStop();
  EXPECT_EQ(*witness, 0);
  logic->Release();
}

TEST_F(PipelineTest, AfterShutdownPostAnswersOneWithoutATrace) {
  PipeLogic* logic = Make();
  Pipeline& pipeline = logic->pipeline();
  EXPECT_EQ(pipeline.Shutdown(), 0);
  const std::vector<std::string> shutdown_steps = {"Shutdown begin", "WaitForAllTasks begin", "WaitForAllTasks end",
                                                   "Shutdown end"};
  EXPECT_EQ(StepLines(), shutdown_steps);
  EXPECT_TRUE(pipeline.IsStopped());

  setting.tracer.ClearRecords();
  bool ran = false;
  const oru::objptr_t<PipelineTask> task(new PipelineTask(logic->tracer(), [&] { ran = true; }));
  EXPECT_EQ(pipeline.Post(task.get()), 1);
  EXPECT_EQ(logic->PostTask([&] { ran = true; }, "Late"), 1);
  EXPECT_TRUE(setting.tracer.Texts().empty());

  EXPECT_EQ(pipeline.Shutdown(), 0);  // again: its lines, at once
  EXPECT_EQ(StepLines(), shutdown_steps);
  EXPECT_FALSE(ran);
  logic->Release();
}

TEST_F(PipelineTest, AThrowingTaskIsTracedAndTheNextOneRuns) {
  struct Case {
    const char* name;
    std::function<void()> callable;
    const char* traced;
  };
  const Case cases[] = {
      {"throws", [] { throw std::runtime_error("task failed"); }, "task failed"},
      {"empty", std::function<void()>(), "bad_function_call"},
  };
  for (const Case& c : cases) {
    PipeLogic* logic = Make();
    bool next_ran = false;
    // Holds the pipeline until all three are posted: alive at once, each
    // task has its own address (a finished one's may be reused).
    Gate gate;
    ASSERT_EQ(logic->PostTask([&] { gate.Wait(); }), 0) << c.name;
    ASSERT_EQ(logic->PostTask(c.callable), 0) << c.name;
    ASSERT_EQ(logic->PostTask([&] { next_ran = true; }), 0) << c.name;
    gate.Open();
    logic->pipeline().WaitForAllTasks();
    EXPECT_TRUE(next_ran) << c.name;

    std::vector<std::string> failed;  // the addresses of tasks that traced an exception
    for (const TaskLine& line : TaskLines()) {
      if (line.message == "Exception") failed.push_back(line.address);
    }
    ASSERT_EQ(failed.size(), 1u) << c.name;
    const std::string& address = failed[0];
    EXPECT_EQ(MessagesOf(address), (std::vector<std::string>{"Received new task", "Begin", "Exception", "Completed"}))
        << c.name;
    // The exception itself comes between "Exception" and "Completed".
    const std::string exception = std::string(kPrefix) + "[Pipeline]\t#0x" + address + " Exception";
    const std::vector<oru::test::MemoryTracer::Line> all = setting.tracer.Lines();
    size_t at = 0;
    while (at < all.size() && all[at].text != exception) ++at;
    ASSERT_LT(at + 1, all.size()) << c.name;
    EXPECT_EQ(all[at + 1].level, 300u) << c.name;
    EXPECT_EQ(all[at + 1].text, std::string(kPrefix) + c.traced) << c.name;

    logic->OnStop();
    logic->Release();
    setting.tracer.ClearRecords();
  }
}

TEST_F(PipelineTest, ANamedTaskTagsEveryTraceWithItsName) {
  PipeLogic* logic = Make();
  Gate gate;  // keeps all three tasks alive, so that each has its own address
  ASSERT_EQ(logic->PostTask([&] { gate.Wait(); }, "Connect"), 0);
  ASSERT_EQ(logic->PostTask([] {}), 0);
  ASSERT_EQ(logic->PostTask([] {}, nullptr), 0);
  gate.Open();
  logic->pipeline().WaitForAllTasks();

  std::vector<TaskLine> received;
  for (const TaskLine& line : TaskLines()) {
    if (line.message == "Received new task") received.push_back(line);
  }
  ASSERT_EQ(received.size(), 3u);
  const char* names[] = {"Connect", "", ""};
  for (size_t task = 0; task < 3; ++task) {
    const std::string& address = received[task].address;
    EXPECT_NE(address[0], '0') << "no leading zeros";
    EXPECT_EQ(MessagesOf(address), (std::vector<std::string>{"Received new task", "Begin", "Completed"}));
    for (const TaskLine& line : TaskLines()) {
      if (line.address == address) {
        EXPECT_EQ(line.name, names[task]) << line.message;
      }
    }
  }
  EXPECT_TRUE(setting.HasLine(700, std::string(kPrefix) + "[Connect]\t[Pipeline]\t#0x" + received[0].address +
                                       " Received new task"));
  EXPECT_TRUE(setting.HasLine(700, std::string(kPrefix) + "bl\t[Pipeline]\tWaitForAllTasks begin"));
  logic->OnStop();
  logic->Release();
}

TEST_F(PipelineTest, TasksCountInTheModuleObjectCountWhileTheyLive) {
  PipeLogic* logic = Make();
  const int32_t objects = oru::GetModuleObjectCount();
  Gate gate;
  EventLog log;
  ASSERT_EQ(logic->PostTask([&] {
    log.Add("running");
    gate.Wait();
  }),
            0);
  ASSERT_EQ(logic->PostTask([] {}), 0);
  log.AwaitSize(1);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects + 2);
  gate.Open();
  logic->pipeline().WaitForAllTasks();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  logic->OnStop();
  logic->Release();
}

TEST_F(PipelineTest, DestructionWaitsForTheQueueToDrain) {
  PipeLogic* logic = Make();
  Gate gate;
  EventLog log;
  ASSERT_EQ(logic->PostTask([&] {
    log.Add("A");
    gate.Wait();
  }),
            0);
  ASSERT_EQ(logic->PostTask([&] { log.Add("B"); }), 0);
  log.AwaitSize(1);
  oru_host::ThreadPool* pool = factory.LastPool();
  std::thread releaser([&] { logic->Release(); });
  pool->AwaitWaitingCallers(1);  // the pipeline's destructor waits
  gate.Open();
  releaser.join();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"A", "B"}));
  const std::vector<std::string> lines = setting.Lines(800);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string(kPrefix) + "~LogicBaseImpl, ref 0");
  EXPECT_EQ(setting.context->Count(), 1u);
}

}  // namespace
}  // namespace product_platform
