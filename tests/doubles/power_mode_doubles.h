// Doubles of what the power-mode logics use: the DNX information provider
// (counts suspensions and resumes), the DNX notifier, the host's
// remote-calls switch and the power-mode observer, each journalling its
// calls. Not part of the module object count; the test owns them and
// Release never deletes them. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "device_modes/public/power_modes.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace device_modes::test {

// One journal for all of them, so the order across them shows.
class PowerJournal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_entries, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

class DnxInfoProviderDouble final : public oru::UncountedObjectImpl<IDnxInfoProvider> {
 public:
  explicit DnxInfoProviderDouble(PowerJournal& journal) : m_journal(journal) {}
  oru::result_t SuspendBackgroundActivity() override {
    m_journal.Add("dnx suspend");
    return oru::sOk;
  }
  oru::result_t ResumeBackgroundActivity() override {
    m_journal.Add("dnx resume");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  PowerJournal& m_journal;
};

class DnxNotifierDouble final : public oru::UncountedObjectImpl<IDnxNotifier> {
 public:
  explicit DnxNotifierDouble(PowerJournal& journal) : m_journal(journal) {}
  oru::result_t Notify() override {
    m_journal.Add("dnx notify");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  PowerJournal& m_journal;
};

class RemoteCallsStateDouble final : public oru::UncountedObjectImpl<IRemoteCallsState> {
 public:
  explicit RemoteCallsStateDouble(PowerJournal& journal) : m_journal(journal) {}
  oru::result_t SetRemoteCallsState(bool enabled) override {
    m_journal.Add(enabled ? "remote calls on" : "remote calls off");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  PowerJournal& m_journal;
};

class PowerModeObserverDouble final : public oru::UncountedObjectImpl<IPowerModeObserver> {
 public:
  explicit PowerModeObserverDouble(PowerJournal& journal) : m_journal(journal) {}
  void OnPowerModeBegin() override { m_journal.Add("power mode begin"); }
  void OnPowerModeEnd() override { m_journal.Add("power mode end"); }

 protected:
  void DeleteThis() override {}

 private:
  PowerJournal& m_journal;
};

}  // namespace device_modes::test
