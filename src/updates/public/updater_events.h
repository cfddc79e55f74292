// The events of the host's updater that the update logics follow: the run of
// an update (started, a component updated, finished) and the state changes
// of tasks. Both are the host's own subscription interfaces, asked of the
// service locator by id; they follow no events-id rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace updater {

// One component record of an updated unit; the fields the updater keeps
// beside these are its own.
struct UpdaterComponentRecord {
  uint32_t reserved0[16];
  uint32_t takes_part;                 // not 0: the record's restart wish counts
  const char16_t* restart_action;      // may be empty ("restart_gui", "restart_service", ...)
  size_t restart_action_length;
  uint32_t reserved1[7];
  uint64_t restart_delay;              // 100-ns units
  uint32_t installed;                  // 1: installed (with takes_part not 0)
  const char16_t* name;
  size_t name_length;
};

// A unit the updater has just updated: its component records, then its name.
struct UpdatedComponent {
  const UpdaterComponentRecord* records_begin;
  const UpdaterComponentRecord* records_end;
  oru::string16_t name;
};

struct IUpdateProcessEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xD88596DA;

  virtual oru::result_t OnUpdateStarted() = 0;                                        // slot 3
  virtual oru::result_t OnComponentUpdated(const UpdatedComponent* component) = 0;    // slot 4
  // `outcome`: whether the run's changes may be rolled back.
  virtual oru::result_t OnUpdateFinished(bool outcome) = 0;                           // slot 5

 protected:
  ~IUpdateProcessEvents() = default;
};

// Subscribes sinks of IUpdateProcessEvents.
using IUpdateProcessEventsSubscription = product_platform::ISinkSubscription<0x932D78D5>;

}  // namespace updater

// The state a task reached, and its detail.
struct TaskStateRecord {
  uint32_t state;
  uint32_t detail;
};

struct ITaskStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x939628D5;

  // `task_name`: the task's name (e.g. "Updater"). The two plain values are
  // the host's and carry nothing the module reads.
  virtual oru::result_t OnTaskStateChanged(uint32_t value1, const oru::string16_t* task_name, uint32_t value2,
                                           const TaskStateRecord* state) = 0;  // slot 3

 protected:
  ~ITaskStateEvents() = default;
};

// Subscribes sinks of ITaskStateEvents.
using ITaskStateEventsSubscription = product_platform::ISinkSubscription<0x7C1A1510>;
