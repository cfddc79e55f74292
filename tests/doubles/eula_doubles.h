// Doubles around the EULA logic: a notification reporter that keeps the
// names reported, a persistent storage nobody reads, the agreements
// manager's acceptance-change source holding its one sink, and an
// IEulaAcceptedEvents sink that writes its name into a shared journal.
// Not synchronised; one test thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agreements/public/eula.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/notification_reporter.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace agreements::test {

// Each double belongs to the test: DeleteThis is empty throughout, so dropping the last reference
// frees nothing. A sink subscribed to AcceptanceChangesDouble gets its acceptance fact when the
// test calls Fire, on the test's own thread. Names passed to ReportNotification are copied into
// `reported`, and accepted events land in the journal, both in call order with duplicates kept.
// The storage takes no real lock and answers null to every lookup.
class NotificationReporterDouble final : public oru::UncountedObjectImpl<INotificationReporter> {
 public:
  oru::result_t ReportNotification(const oru::string8_t& name) override {
    reported.emplace_back(name.view());
    return oru::sOk;
  }
  oru::result_t ReportOldNotification(const oru::string8_t&) override { return oru::sOk; }
  oru::result_t ReportMissedNotification(const oru::string8_t&) override { return oru::sOk; }
  std::vector<std::string> reported;

 protected:
  void DeleteThis() override {}
};

class UnusedPersistentStorage final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string&, const std::string&, const oru::variant_t&, bool) override {
    return nullptr;
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }

 protected:
  void DeleteThis() override {}
};

class AcceptanceChangesDouble final
    : public oru::UncountedObjectImpl<licensing::agreements::IAgreementChangedEventsSubscription> {
 public:
  // A failing subscribe_result returns before the sink is stored, so no reference is taken. On
  // success the one AddRef here is paired with the Release in Unsubscribe.
  oru::result_t Subscribe(licensing::agreements::IAcceptanceFactChangedEvent* s) override {
    if (oru::Failed(subscribe_result)) return subscribe_result;
    sink = s;
    sink->AddRef();
    return oru::sOk;
  }
  oru::result_t Unsubscribe(licensing::agreements::IAcceptanceFactChangedEvent* s) override {
    // The null test matters when nothing is subscribed: Unsubscribe(nullptr) would then match
    // `sink` and call Release on null. Unsubscribing the same sink a second time ends here too.
    if (s != sink || sink == nullptr) return oru::eNotFound;
    sink->Release();
    sink = nullptr;
    return oru::sOk;
  }
  oru::result_t UnsubscribeAndWait(licensing::agreements::IAcceptanceFactChangedEvent* s) override {
    // Fire delivers on its caller's thread, so there is no delivery elsewhere to wait for.
    return Unsubscribe(s);
  }
  oru::result_t Fire(const char* id, bool accepted) {
    licensing::agreements::AcceptanceFact fact;
    fact.agreementId = oru::string8_t(id);
    fact.accepted = accepted;
    // Needs a subscribed sink, whose own result goes back to the caller.
    return sink->OnAcceptanceFactChanged(fact);
  }
  licensing::agreements::IAcceptanceFactChangedEvent* sink = nullptr;
  oru::result_t subscribe_result = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class EulaAcceptedSink final : public oru::UncountedObjectImpl<IEulaAcceptedEvents> {
 public:
  // The journal is borrowed and must outlive the sink; sinks given the same one record the order
  // in which they were called.
  EulaAcceptedSink(std::string name, std::vector<std::string>* journal) : m_name(std::move(name)), m_journal(journal) {}
  void OnEulaAccepted() override {
    m_journal->push_back(m_name);
    if (on_call) on_call();
  }
  std::function<void()> on_call;  // run after the journal entry

 protected:
  void DeleteThis() override {}

 private:
  std::string m_name;
  std::vector<std::string>* m_journal;
};

}  // namespace agreements::test
