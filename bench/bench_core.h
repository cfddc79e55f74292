// A business-logic core over both hosts, started through the older
// framework's object protocol as ztr-service starts it, with a logic table of
// the benchmark's own: the three logics the core asks for at start
// (synchronisation data and task-manager events as scripted doubles, the life
// cycle as a small logic whose Init creates every logic of the table, as the
// product's does) and whatever records the benchmark adds.
//
// Trace lines are formatted at the production level (700) and dropped, so a
// long run does not pile them up. One setting at a time per process: the
// table is the module's edition table while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/lifecycle/bl_core.h"
#include "core/framework/logic_registration.h"
#include "doubles/core_hosts.h"
#include "doubles/logic_double.h"

namespace bench {

class BenchCore {
 public:
  BenchCore();
  ~BenchCore();
  BenchCore(const BenchCore&) = delete;
  BenchCore& operator=(const BenchCore&) = delete;

  // An ordinary record of the table; before the first Start.
  void Add(oru::clsid_t clsid, const product_platform::test::RecordBook::Lists& lists,
           product_platform::LogicCreator creator, const char* display_name = nullptr);

  // A new core, started: false when the core could not be made or its start
  // failed.
  bool Start();
  // The stop sequence and the core's destruction; the calls the hosts
  // recorded are dropped.
  void Stop();

  bl_lib::BlCore& Core() const;
  product_platform::test::CoreHosts& hosts() { return m_hosts; }

 private:
  product_platform::test::CoreHosts m_hosts{false};
  product_platform::test::RecordBook m_book;
  std::vector<const product_platform::LogicRegistration*> m_records;
  bl_lib::RegistrationTables m_tables;
};

// The floor of a start and stop with `n` logics: each iteration makes `n`
// logic objects with `new` over a context of the hosts' locator, puts them
// into a hash map by class id (from `first_class` on) and releases them.
void NewLogicsAndHashMap(benchmark::State& state, uint32_t n, oru::clsid_t first_class);

}  // namespace bench
