#include "diagnostics/perfmon_tracer_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_object_factory.h"
#include "diagnostics/public/performance_monitor.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"

namespace product::performance {
namespace {

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

// The host's tracing component: sessions recorded, ids increasing.
class TracingDouble : public oru::UncountedObjectImpl<IRazirivurarARI> {
 public:
  struct Start {
    uint32_t type, flags, size;
    friend bool operator==(const Start&, const Start&) = default;
  };
  oru::result_t StartSession(uint32_t type, uint32_t flags, uint32_t file_size, uint32_t* id) override {
    started.push_back({type, flags, file_size});
    *id = ++last;
    return 0;
  }
  oru::result_t StopSession(uint32_t id) override {
    stopped.push_back(id);
    return stopResult;
  }
  oru::result_t CloseSession(uint32_t id) override {
    closed.push_back(id);
    return 0;
  }
  std::vector<Start> started;
  std::vector<uint32_t> stopped, closed;
  uint32_t last = 40;
  oru::result_t stopResult = 0;

 protected:
  void DeleteThis() override {}
};

// The host's persistent storage: named byte values, commits counted.
class StorageDouble : public oru::UncountedObjectImpl<IHostPersistentStorage> {
 public:
  oru::result_t Read(const char* name, uint8_t* data, uint32_t* size) override {
    auto found = values.find(name);
    if (found == values.end()) return kNotFound;
    const uint32_t room = *size;
    *size = static_cast<uint32_t>(found->second.size());
    if (room < *size) return static_cast<oru::result_t>(0x80000041);
    std::memcpy(data, found->second.data(), *size);
    return 0;
  }
  oru::result_t Write(const char* name, const uint8_t* data, uint32_t size) override {
    values[name] = std::vector<uint8_t>(data, data + size);
    return 0;
  }
  oru::result_t Remove(const char* name) override { return values.erase(name) != 0 ? 0 : kNotFound; }
  oru::result_t Commit() override {
    ++commits;
    return 0;
  }
  std::map<std::string, std::vector<uint8_t>> values;
  int commits = 0;

 protected:
  void DeleteThis() override {}
};

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> fields) {
  std::vector<uint8_t> bytes;
  for (uint32_t f : fields) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(f >> (8 * i)));
  }
  return bytes;
}

class PerfmonTracerLogicTest : public ::testing::Test {
 protected:
  PerfmonTracerLogicTest() {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(IRazirivurarARI::iid, &m_tracing);
    m_locator.Provide(IHostPersistentStorage::iid, &m_storage);
    m_sessions = Make<IPerfmonSessionStorage>(kPerfmonSessionStorageClassId);
    m_locator.Provide(IPerfmonSessionStorage::iid, m_sessions.get());
  }
  ~PerfmonTracerLogicTest() override { m_locator.Provide(IPerfmonSessionStorage::iid, nullptr); }

  template <class I>
  oru::objptr_t<I> Make(oru::clsid_t class_id, oru::result_t expected = 0) {
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(diagnostics::GetPerformanceMonitorObjectFactory(&m_locator, class_id, &factory), 0);
    oru::objptr_t<oru::IObjectFactory> hold(factory);
    I* made = nullptr;
    const oru::result_t rc = factory->CreateInstance(&m_locator, I::iid, reinterpret_cast<void**>(&made));
    if (expected == 0) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_LT(rc, 0);
    }
    return oru::objptr_t<I>(made);
  }

  bool Has(const std::string& part) const {
    for (const std::string& line : m_tracer.Texts()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  TracingDouble m_tracing;
  StorageDouble m_storage;
  oru::test::FakeServiceLocator m_locator;
  oru::objptr_t<IPerfmonSessionStorage> m_sessions;
};

TEST_F(PerfmonTracerLogicTest, SettingsBecomeSessionsAndTheirRecord) {
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> stored;
    PerfmonServiceSettings next;
    std::vector<TracingDouble::Start> started;
    std::vector<uint32_t> stopped;
    std::optional<std::vector<uint8_t>> after;
  };
  const Case cases[] = {
      {"nothing stored, off", std::nullopt, {0, 0, 0, 0}, {}, {}, std::nullopt},
      {"on", std::nullopt, {1, 0, 1, 7}, {{1, 0x10000, 0}}, {}, Bytes({41, 1, 0, 1, 7})},
      {"rotation", std::nullopt, {2, 5, 1, 100}, {{2, 0x30000, 100}}, {}, Bytes({41, 2, 5, 1, 100})},
      {"rotation, other type", std::nullopt, {2, 0, 0, 9}, {{1, 0x20000, 9}}, {}, Bytes({41, 2, 0, 0, 9})},
      {"unchanged", Bytes({7, 1, 0, 1, 0}), {1, 0, 1, 0}, {}, {}, Bytes({7, 1, 0, 1, 0})},
      {"turned off", Bytes({7, 1, 0, 1, 0}), {0, 0, 1, 0}, {}, {7}, std::nullopt},
      {"changed", Bytes({7, 1, 0, 1, 0}), {1, 3, 1, 0}, {{2, 0x10000, 0}}, {7}, Bytes({41, 1, 3, 1, 0})},
  };
  for (const Case& c : cases) {
    m_storage.values.clear();
    m_tracing.started.clear();
    m_tracing.stopped.clear();
    m_tracing.last = 40;
    if (c.stored) m_storage.values["PerfMonActiveSessionId"] = *c.stored;
    auto logic = Make<IPerfmonTracerLogic>(kPerfmonTracerLogicClassId);
    EXPECT_EQ(logic->ChangeTracingState(&c.next), 0) << c.what;
    EXPECT_EQ(m_tracing.started, c.started) << c.what;
    EXPECT_EQ(m_tracing.stopped, c.stopped) << c.what;
    auto found = m_storage.values.find("PerfMonActiveSessionId");
    EXPECT_EQ(found != m_storage.values.end(), c.after.has_value()) << c.what;
    if (c.after && found != m_storage.values.end()) {
      EXPECT_EQ(found->second, *c.after) << c.what;
    }
  }
  EXPECT_TRUE(Has("New session is similar to the current, continue tracing"));
  EXPECT_TRUE(Has("Settings to RazirivurarARI: traceType = 2, traceFlags = 0x30000, fileSize = 100"));
}

TEST_F(PerfmonTracerLogicTest, AFailedStopKeepsTheRecordAndStartsNothing) {
  m_storage.values["PerfMonActiveSessionId"] = Bytes({7, 1, 0, 1, 0});
  m_tracing.stopResult = static_cast<oru::result_t>(0x80000040);
  auto logic = Make<IPerfmonTracerLogic>(kPerfmonTracerLogicClassId);
  const PerfmonServiceSettings next{1, 3, 1, 0};
  EXPECT_EQ(logic->ChangeTracingState(&next), static_cast<oru::result_t>(0x80000040));
  EXPECT_TRUE(m_tracing.started.empty());
  EXPECT_TRUE(m_tracing.closed.empty());
  EXPECT_EQ(m_storage.values["PerfMonActiveSessionId"], Bytes({7, 1, 0, 1, 0}));

  m_tracing.stopResult = kNotFound;  // the session is gone already: the record goes too
  EXPECT_EQ(logic->ChangeTracingState(&next), 0);
  EXPECT_EQ(m_tracing.started.size(), 1u);
  EXPECT_TRUE(m_tracing.closed.empty());
}

TEST_F(PerfmonTracerLogicTest, TheStorageClearsAfterItsCommitAndReadsOnlyWholeRecords) {
  EXPECT_EQ(m_sessions->Clear(), kNotFound);
  EXPECT_EQ(m_storage.commits, 1);
  PerfmonSessionRecord record{1, 2, 3, 4, 5};
  EXPECT_EQ(m_sessions->GetActiveSession(&record), kNotFound);
  EXPECT_EQ(record, (PerfmonSessionRecord{1, 2, 3, 4, 5}));  // left as it was
  for (const std::vector<uint8_t>& odd : {std::vector<uint8_t>(19, 1), std::vector<uint8_t>(24, 1)}) {
    m_storage.values["PerfMonActiveSessionId"] = odd;
    EXPECT_LT(m_sessions->GetActiveSession(&record), 0);
    EXPECT_NE(m_sessions->GetActiveSession(&record), kNotFound);
    EXPECT_EQ(record, (PerfmonSessionRecord{1, 2, 3, 4, 5}));
  }
  EXPECT_TRUE(Has("bytes instead of 20, not read"));
}

TEST_F(PerfmonTracerLogicTest, WithoutTheTracingComponentTheLogicIsNotMade) {
  m_locator.Provide(IRazirivurarARI::iid, nullptr);
  auto logic = Make<IPerfmonTracerLogic>(kPerfmonTracerLogicClassId, -1);
  EXPECT_EQ(logic.get(), nullptr);
}

}  // namespace
}  // namespace product::performance
