// The update history: whether the bases updater has completed a run, kept
// across restarts, its two interfaces and the event announcing a change; and
// the task states of the task manager's task-state message (the profile
// record of message 0x1000 that ITmProfileMessageEvents carries) that move it.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"

// States of the update history.
inline constexpr uint32_t kUpdateHistoryNone = 0;         // nothing stored, or reset
inline constexpr uint32_t kUpdateHistoryInstalled = 1;    // updated, then installed or migrated over
inline constexpr uint32_t kUpdateHistoryUpdated = 2;      // the updater completed a run

struct IUpdateHistory : oru::IObject {
  static constexpr oru::iid_t iid = 0xD4E463AC;
  virtual oru::result_t GetUpdateHistoryState(uint32_t* state) = 0;  // slot 3

 protected:
  ~IUpdateHistory() = default;
};

struct IUpdateHistoryFlag : oru::IObject {
  static constexpr oru::iid_t iid = 0x16999A5A;
  virtual oru::result_t WasUpdated(bool* updated) = 0;  // slot 3

 protected:
  ~IUpdateHistoryFlag() = default;
};

// Fired on every change of the state.
struct IUpdateHistoryEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x131B00E6;
  virtual void OnUpdateHistoryChanged(uint32_t previous, uint32_t current) = 0;  // slot 3

 protected:
  ~IUpdateHistoryEvents() = default;
};

// Asks the history to forget every completed run.
struct IUpdateHistoryResetEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x4625281F;
  virtual void OnUpdateHistoryReset() = 0;  // slot 3

 protected:
  ~IUpdateHistoryResetEvents() = default;
};

// Task states of the task manager's messages.
inline constexpr uint32_t kTaskStateUpdaterBegins = 0x00300021;
inline constexpr uint32_t kTaskStateRunning = 0x00300031;
inline constexpr uint32_t kTaskStateStopped = 0x94;
inline constexpr uint32_t kTaskStateCompleted = 0xA0;
inline constexpr uint32_t kTaskStateD0 = 0xD0;
inline constexpr uint32_t kTaskStateFailed = 0x004000F0;

