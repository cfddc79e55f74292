/*
 * Keeps the agreements table, the decisions in it and the permissions derived from them in step
 * with storage, and tells subscribers about decisions. `Init` and `Reset` build a new table and
 * rules, swap them in under the lock and lay the stored decisions over them. A registration
 * resolves its facts, changes the entries, recomputes the permissions, stores decisions and
 * history together, and posts one event; if computing or storing throws, the entries go back to
 * what they were. Posted events leave through the outbox after the lock is released.
 * `SendAgreementsStatistics` later works through the history that the registrations left.
 */
#include "agreements/agreements_manager.h"

#include <algorithm>
#include <utility>

#include "agreements/agreements_text.h"
#include "agreements/history_additional_info_provider.h"
#include "agreements/public/dnx_statistics.h"
#include "common/json_helpers.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace licensing::agreements {

namespace {

constexpr const char* kSource = "agreements_manager.cpp";
// The qualified name of an operation, as its boundary traces it.
#define AGR_MANAGER_OPERATION(name) "licensing::agreements::AgreementsManager::" name
// The statistic's name for the send checker: its serid in lower-case hex.
constexpr char16_t kStatisticName[] = u"0x1413ab69";

// An undecided entry is stored as `kNone`, which lets `ApplySettings` tell it from a rejection
// when the records are read back.
uint8_t StoredDecision(AcceptanceState state) {
  switch (state) {
    case Accepted:
      return stored_decision::kAccepted;
    case Rejected:
      return stored_decision::kRejected;
    default:
      return stored_decision::kNone;
  }
}

// Two steps: the locator gives the subscription, and that object is asked for its dispatcher
// interface. A negative code is thrown as it is, a success code without an object as
// `eNoInterface`, so the manager is not constructed without a dispatcher.
oru::objptr_t<IAcceptanceFactChangedEventDispatcher> ObtainDispatcher(oru::IServiceLocator* locator) {
  IAgreementChangedEventsSubscription* raw = nullptr;
  oru::result_t rc = oru::GetInterface<IAgreementChangedEventsSubscription>(locator, &raw);
  const oru::objptr_t<IAgreementChangedEventsSubscription> subscription(raw);
  oru::objptr_t<IAcceptanceFactChangedEventDispatcher> dispatcher;
  if (rc >= 0 && subscription) {
    rc = subscription->QueryInterface(IAcceptanceFactChangedEventDispatcher::iid, dispatcher.put_void());
  }
  if (rc < 0 || !dispatcher) {
    throw oru::CheckResultFailedException(kSource, __LINE__, rc < 0 ? rc : oru::eNoInterface,
                                          u"Failed to get AgreementChangedEventsSubscription");
  }
  return dispatcher;
}

}  // namespace

// The table starts empty but not null: until `Init` has run the getters find no agreements, and a
// fact handed to a registration is refused as unknown.
AgreementsManager::AgreementsManager(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_table(std::make_unique<AgreementTable>()),
      m_data(std::make_unique<PersistentData>(locator)),
      m_dispatcher(ObtainDispatcher(locator)) {}

AgreementsManager::~AgreementsManager() = default;

// --- settings ---

oru::result_t AgreementsManager::Init(const AgreementsManagerSettings& settings) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("Init"), [&] {
    AGR_TRACE(tracer(), 700, << "Ferrowind Delivery 30.587.0.1060");
    AGR_TRACE(tracer(), 700, << "Constructing AgreementManager");
    return ApplySettings(settings, false);
  });
}

// Differs from `Init` in the flag: stored facts whose agreement the new settings lack are reported
// to subscribers as not accepted, where `Init` just traces them.
oru::result_t AgreementsManager::Reset(const AgreementsManagerSettings& settings) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("Reset"), [&] {
    AGR_TRACE(tracer(), 700, << "Resetting AgreementsManager settings");
    return ApplySettings(settings, true);
  });
}

oru::result_t AgreementsManager::Reserved4() { return oru::eNotImplemented; }

void AgreementsManager::TraceSettings(const AgreementsManagerSettings& settings) {
  oru::detail::TraceRecord record;
  // The JSON text is made after this check, so nothing is serialized when no record opens at this
  // level.
  if (!record.Open(tracer(), 700)) return;
  oru::detail::TraceStream stream(record);
  oru::string8_t text;
  try {
    const oru::SerObjDescriptor* descriptor = nullptr;
    oru::FindDescriptorBySerId(services().locator(), serids::kAgreementsManagerSettings, &descriptor);
    const oru::anydescrptr_holder_t<> described(const_cast<AgreementsManagerSettings*>(&settings), descriptor, nullptr);
    oru::JsonStorageOptions options;
    options.word0 = 4;
    options.word1 = 4;
    options.flag = 1;
    options.reserved = 0;
    dnx_tools::SerializeToJsonText(services().locator(), described, options, &text);
  } catch (...) {
    // Showing the settings is not applying them: the failure is traced and
    // the settings go on to be applied.
    stream << "agr_mgr\t[" << SourceFileName(__FILE__) << ':' << uint32_t{__LINE__} << "] Settings = \n";
    // Committed before the exception is handled, so that this record goes out ahead of what the
    // handler traces.
    stream.Commit();
    ManageAgreementsException(tracer(), AGR_MANAGER_OPERATION("ApplySettings"));
    return;
  }
  stream << "agr_mgr\t[" << SourceFileName(__FILE__) << ':' << uint32_t{__LINE__} << "] Settings = \n" << text;
}

oru::result_t AgreementsManager::ApplySettings(const AgreementsManagerSettings& settings, bool reset) {
  TraceSettings(settings);

  // The new table is filled as a local, outside the lock, so settings refused for an empty version
  // leave the current table and rules in use.
  auto table = std::make_unique<AgreementTable>();
  const auto add = [&](const oru::types::vector_t<AgreementDefinition>& definitions, bool auxiliary) {
    for (const AgreementDefinition& definition : definitions) {
      // An empty version in a fact has a meaning of its own, the first non-auxiliary entry of the
      // id (see `Resolve` and `Known`), so no entry may carry one.
      if (definition.version.empty()) {
        throw oru::CheckFailedException(kSource, __LINE__, u"Empty version is not allowed");
      }
      AgreementEntry entry;
      entry.version = definition.version;
      entry.kind = definition.kind;
      entry.auxiliary = auxiliary;
      // After the entries of equal id already there.
      table->emplace(definition.id, std::move(entry));
    }
  };
  // Explicit definitions go in first and entries of equal id keep their order, so where an
  // explicit and an auxiliary entry share id and version, a lookup by version ends at the explicit
  // one.
  add(settings.explicitAgreements, false);
  add(settings.auxiliaryAgreements, true);
  // Built against the new table, so rules and table have to be swapped in under the same hold of
  // the lock.
  PermissionRuleMap rules = BuildPermissionRules(settings, *table);

  // The facts a reset no longer finds, made ready outside the lock.
  EventBatches collected(1);
  // `collected` starts as one empty batch and is posted only if a fact was put into it. An `Init`,
  // which passes null below, and a reset that loses no agreement therefore push no event.
  bool posted = false;
  {
    std::lock_guard lock(m_lock);
    m_send_count = settings.statisticsSendCount;
    m_table.swap(table);
    m_rules.swap(rules);

    // A save cut short is finished now, the history's too, which nothing
    // may read before the next registration.
    m_data->FinishSaves();
    oru::types::vector_t<Agreement> stored;
    m_data->ReadAgreementsInfo(&stored);
    std::vector<AcceptanceFact> facts;
    for (const Agreement& record : stored) {
      // `StoredAgreements` writes undecided entries too. Without this test such a record would
      // become a fact with `accepted` false and turn the entry from undecided to rejected. A
      // record with time 0 counts as undecided as well, whatever its decision.
      if (record.accepted == stored_decision::kNone || record.modificationTimestamp == 0) continue;
      AcceptanceFact fact;
      fact.agreementId = record.id;
      fact.factModiticationDate = record.modificationTimestamp;
      fact.accepted = record.accepted == stored_decision::kAccepted;
      fact.version = record.version;
      facts.push_back(std::move(fact));
    }
    // Lenient, because stored decisions can name versions that the new settings do not define;
    // strict mode would throw at the first of them and apply none.
    ApplyAcceptanceFacts(facts.data(), facts.data() + facts.size(), Mode::kLenient,
                         reset ? &collected.front() : nullptr);
    RecomputePermissions();
    posted = !collected.front().empty();
    if (posted) Post(&collected);
  }
  // The old table and rules go here, outside the lock.
  rules.clear();
  table.reset();

  if (posted) PushAndDispatchPosted();
  return oru::sOk;
}

// --- facts ---

AgreementTable::iterator AgreementsManager::Resolve(const AcceptanceFact& fact, Mode mode) {
  // With eula 1.0 auxiliary and eula 2.0 explicit, a strict fact for version 1.0 finds the first
  // and one without a version the second. In lenient mode an empty version is compared like any
  // other and, as no entry has one, finds nothing.
  const bool use_version = mode == Mode::kLenient || !fact.version.empty();
  auto [it, end] = m_table->equal_range(fact.agreementId);
  for (; it != end; ++it) {
    if (use_version ? it->second.version == fact.version : !it->second.auxiliary) return it;
  }
  return m_table->end();
}

// Works in two passes: the first finds the entry of each fact, the second writes. A strict batch
// of one known and one unknown agreement thus throws with the known one still unchanged. Facts are
// written in the order given, so if two name the same entry, the decision and date of the later
// one stay.
void AgreementsManager::ApplyAcceptanceFacts(const AcceptanceFact* first, const AcceptanceFact* last, Mode mode,
                                             std::vector<AcceptanceFact>* collected) {
  std::vector<AgreementTable::iterator> resolved;
  resolved.reserve(static_cast<size_t>(last - first));
  for (const AcceptanceFact* fact = first; fact != last; ++fact) {
    const auto it = Resolve(*fact, mode);
    if (it == m_table->end() && mode == Mode::kStrict) {
      oru::string8_t message("Unknown agreement: ");
      message.append(fact->agreementId);
      message.push_back('(');
      message.append(fact->version);
      message.push_back(')');
      throw oru::CheckResultFailedException(kSource, __LINE__, oru::eInvalidArgument, WidenText(message));
    }
    // In lenient mode the end iterator is stored as well, so that `resolved[i]` and `first[i]`
    // stay a pair in the second pass.
    resolved.push_back(it);
  }
  for (size_t i = 0; i < resolved.size(); ++i) {
    const AcceptanceFact& fact = first[i];
    if (resolved[i] == m_table->end()) {
      AGR_TRACE(tracer(), 700, << "Unknown agreement: " << FactText{fact.agreementId, fact.version});
      if (collected != nullptr) {
        // The copy keeps id, version and date; just the decision changes, so subscribers hear
        // which version stopped counting as accepted.
        collected->push_back(fact);
        collected->back().accepted = false;
      }
      continue;
    }
    AGR_TRACE(tracer(), 700, << "Registering acceptance fact for " << FactText{fact.agreementId, fact.version}
                             << ", state = " << (fact.accepted ? "accepted" : "not accepted"));
    AgreementEntry& entry = resolved[i]->second;
    entry.modificationDate = fact.factModiticationDate;
    entry.state = fact.accepted ? Accepted : Rejected;
  }
}

// Has to follow a change of entry states or rules, otherwise `IsPermittedPart` goes on answering
// from the old decisions.
void AgreementsManager::RecomputePermissions() { m_permitted.Recompute(m_rules); }

// Takes the whole table, auxiliary and undecided entries included, not just those a registration
// touched.
oru::types::vector_t<Agreement> AgreementsManager::StoredAgreements() const {
  oru::types::vector_t<Agreement> agreements;
  for (const auto& [id, entry] : *m_table) {
    Agreement record;
    record.id = id;
    record.version = entry.version;
    record.modificationTimestamp = entry.modificationDate;
    record.accepted = StoredDecision(entry.state);
    agreements.push_back(std::move(record));
  }
  return agreements;
}

oru::result_t AgreementsManager::RegisterAcceptanceFact(const AcceptanceFact& fact) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("RegisterAcceptanceFact"),
                            [&] { return RegisterAcceptanceFactsImpl(&fact, &fact + 1); });
}

oru::result_t AgreementsManager::RegisterAcceptanceFacts(const oru::types::vector_t<AcceptanceFact>& facts) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("RegisterAcceptanceFacts"),
                            [&] { return RegisterAcceptanceFactsImpl(facts.begin(), facts.end()); });
}

oru::result_t AgreementsManager::RegisterAcceptanceFactsImpl(const AcceptanceFact* first, const AcceptanceFact* last) {
  // An empty batch succeeds without a history record, a save or an event.
  if (first == last) return oru::sOk;
  AGR_TRACE(tracer(), 700, << "Registering " << static_cast<uint32_t>(last - first) << " acceptance fact(s)");
  const oru::types::vector_t<AdditionalInfo> addons = CollectAdditionalInfo();
  // Every fact of the batch, as given, is one event.
  EventBatches events;
  // Copied here because the copy can throw: after the save nothing but `Post` is left to do, and
  // that merely moves the list node into the outbox.
  events.emplace_back(first, last);
  {
    std::lock_guard lock(m_lock);
    // The entries as they were, so that a failure to store leaves queries,
    // subscribers and storage agreeing.
    struct Previous {
      AgreementTable::iterator entry;
      uint64_t date;
      AcceptanceState state;
    };
    std::vector<Previous> previous;
    // The iterators stay valid up to `restore`, since nothing in between adds or removes entries
    // and the table is replaced only in `ApplySettings`, under the same lock. Saving the whole
    // table also covers a batch that names one entry twice.
    for (auto it = m_table->begin(); it != m_table->end(); ++it) {
      previous.push_back(Previous{it, it->second.modificationDate, it->second.state});
    }
    // Outside the `try`: a refused fact throws before an entry has changed, so there is nothing to
    // put back.
    ApplyAcceptanceFacts(first, last, Mode::kStrict, nullptr);
    const auto restore = [&] {
      for (const Previous& p : previous) {
        p.entry->second.modificationDate = p.date;
        p.entry->second.state = p.state;
      }
      // The permissions may already reflect the new states when the save fails, so they are
      // derived again from the restored ones.
      RecomputePermissions();
    };
    try {
      RecomputePermissions();
      // The decisions and their record are stored together: a restart finds
      // both or neither, so a registration made again is recorded once.
      m_data->SaveAgreementsAndHistory(StoredAgreements(), HistoryWithRecord(addons));
    } catch (...) {
      restore();
      throw;
    }
    // After the save, so a decision that could not be stored is not announced, and still under the
    // lock, so the outbox has the order in which the states changed.
    Post(&events);
  }
  PushAndDispatchPosted();
  return oru::sOk;
}

void AgreementsManager::Post(EventBatches* batch) noexcept {
  std::lock_guard lock(m_outbox_lock);
  m_outbox.splice(m_outbox.end(), *batch);
}

void AgreementsManager::PushPosted() {
  {
    std::lock_guard lock(m_outbox_lock);
    // The batch this thread posted is not lost: the pushing thread gives up the flag only after
    // finding the outbox empty under this lock, or after an exception.
    if (m_pushing) return;
    m_pushing = true;
  }
  EventBatches batches;
  try {
    for (;;) {
      {
        std::lock_guard lock(m_outbox_lock);
        // The test and the clearing of the flag share one hold of the lock. Were they apart, a
        // batch posted in between would be missed by both: its own thread would still see the flag
        // set, and this one would have stopped looking.
        if (m_outbox.empty()) {
          m_pushing = false;
          return;
        }
        // Takes everything posted so far and pushes it with the lock released. Batches posted
        // meanwhile, even by a subscriber calling back, are picked up by the next round.
        batches.splice(batches.end(), m_outbox);
      }
      while (!batches.empty()) {
        const std::vector<AcceptanceFact>& batch = batches.front();
        const oru::result_t pushed = m_dispatcher->Push(batch.data(), batch.data() + batch.size());
        // A failure code is traced and the batch is dropped all the same; only an exception keeps
        // it for another push.
        if (pushed < 0) {
          AGR_TRACE(tracer(),
                    300, << "Acceptance facts were not dispatched: " << oru::detail::MakeResultFormatter(pushed));
        }
        batches.pop_front();
      }
    }
  } catch (...) {
    // What is left goes first at the next push.
    std::lock_guard lock(m_outbox_lock);
    // A batch is removed after its `Push` returns, so the one that threw is still at the front and
    // will be pushed again. With A and B left here and C posted meanwhile, the outbox becomes A,
    // B, C.
    m_outbox.splice(m_outbox.begin(), batches);
    m_pushing = false;
    throw;
  }
}

void AgreementsManager::PushAndDispatchPosted() {
  PushPosted();
  // Runs also when `PushPosted` left the work to another thread. A failure is traced but not
  // returned, as the decisions are already in place and stored by then.
  const oru::result_t dispatched = m_dispatcher->Dispatch();
  if (dispatched < 0) {
    AGR_TRACE(tracer(),
              300, << "Acceptance facts were not dispatched: " << oru::detail::MakeResultFormatter(dispatched));
  }
}

// --- queries ---

oru::result_t AgreementsManager::GetAgreements(oru::types::vector_t<AgreementDefinition>* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAgreements"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    out->clear();
    std::lock_guard lock(m_lock);
    for (const auto& [id, entry] : *m_table) {
      if (!entry.auxiliary) out->push_back(AgreementDefinition{id, entry.version, entry.kind});
    }
    return oru::sOk;
  });
}

oru::result_t AgreementsManager::GetAuxiliaryAgreements(oru::types::vector_t<AgreementDefinition>* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAuxiliaryAgreements"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    AGR_TRACE(tracer(), 700, << "All auxiliary agreements requested");
    out->clear();
    std::lock_guard lock(m_lock);
    for (const auto& [id, entry] : *m_table) {
      if (entry.auxiliary) out->push_back(AgreementDefinition{id, entry.version, entry.kind});
    }
    return oru::sOk;
  });
}

oru::result_t AgreementsManager::GetAcceptanceFact(const oru::string8_t& agreement_id, AcceptanceFact* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAcceptanceFact"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    AGR_TRACE(tracer(), 700, << "Acceptance fact for " << agreement_id << " requested");
    std::lock_guard lock(m_lock);
    // Answers for the first non-auxiliary entry of the id, the same one a registration without a
    // version changes, so a decision made that way is read back here. An id with nothing but
    // auxiliary entries is not found, and `out` then stays as it was.
    const auto range = m_table->equal_range(agreement_id);
    auto it = range.first;
    const auto end = range.second;
    while (it != end && it->second.auxiliary) ++it;
    if (it == end) {
      AGR_TRACE(tracer(), 300, << "Agreement " << agreement_id << "() was not found");
      return oru::eNotFound;
    }
    AcceptanceFact fact;
    fact.agreementId = it->first;
    fact.factModiticationDate = it->second.modificationDate;
    // Rejected and undecided both come out as false here; `GetAllAcceptanceFactInfos` hands out
    // the state itself and keeps them apart.
    fact.accepted = it->second.state == Accepted;
    fact.version = it->second.version;
    *out = std::move(fact);
    AGR_TRACE(tracer(), 700, << EntryText{it->first, it->second});
    return oru::sOk;
  });
}

oru::result_t AgreementsManager::GetAcceptanceFactInfo(const AgreementDefinition& agreement, AcceptanceFact* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAcceptanceFactInfo"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    AGR_TRACE(tracer(), 700, << "Acceptance fact for " << FactText{agreement.id, agreement.version} << " requested");
    std::lock_guard lock(m_lock);
    // Auxiliary entries are searched too, and the version has to match exactly. An empty one finds
    // nothing, as the table has no entry without a version.
    const auto range = m_table->equal_range(agreement.id);
    auto it = range.first;
    const auto end = range.second;
    while (it != end && !(it->second.version == agreement.version)) ++it;
    if (it == end) {
      AGR_TRACE(tracer(), 300, << "Agreement " << FactText{agreement.id, agreement.version} << " was not found");
      return oru::eNotFound;
    }
    AcceptanceFact fact;
    fact.agreementId = it->first;
    fact.factModiticationDate = it->second.modificationDate;
    fact.accepted = it->second.state == Accepted;
    fact.version = it->second.version;
    *out = std::move(fact);
    AGR_TRACE(tracer(), 700, << EntryText{it->first, it->second});
    return oru::sOk;
  });
}

oru::result_t AgreementsManager::GetAllAcceptanceFacts(oru::types::vector_t<AcceptanceFact>* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAllAcceptanceFacts"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    AGR_TRACE(tracer(), 700, << "All acceptance facts requested");
    out->clear();
    std::lock_guard lock(m_lock);
    for (const auto& item : *m_table) {
      const auto& id = item.first;
      const auto& entry = item.second;
      AcceptanceFact fact;
      fact.agreementId = id;
      fact.factModiticationDate = entry.modificationDate;
      fact.accepted = entry.state == Accepted;
      fact.version = entry.version;
      out->push_back(std::move(fact));
      AGR_TRACE(tracer(), 700, << EntryText{id, entry});
    }
    return oru::sOk;
  });
}

oru::result_t AgreementsManager::GetAllAcceptanceFactInfos(oru::types::vector_t<AcceptanceFactInfo>* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAllAcceptanceFactInfos"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    AGR_TRACE(tracer(), 700, << "All acceptance facts' infos requested");
    out->clear();
    std::lock_guard lock(m_lock);
    for (const auto& item : *m_table) {
      const auto& id = item.first;
      const auto& entry = item.second;
      out->push_back(AcceptanceFactInfo{id, entry.version, entry.modificationDate, entry.state});
      AGR_TRACE(tracer(), 700, << EntryText{id, entry});
    }
    return oru::sOk;
  });
}

oru::result_t AgreementsManager::GetAgreementFacts(oru::types::vector_t<AgreementFact>* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAgreementFacts"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    AGR_TRACE(tracer(), 700, << "IPM requested agreement facts");
    out->clear();
    std::lock_guard lock(m_lock);
    // Unlike `GetAgreements`, this includes the auxiliary agreements.
    for (const auto& [id, entry] : *m_table) out->push_back(AgreementFact{id, entry.version, entry.state == Accepted});
    return oru::sOk;
  });
}

oru::result_t AgreementsManager::GetAllUserAgreements(oru::types::vector_t<AgreementFact>* out) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("GetAllUserAgreements"), [&] {
    if (out == nullptr) return oru::eInvalidArgument;
    AGR_TRACE(tracer(), 700, << "All user agreements requested");
    out->clear();
    std::lock_guard lock(m_lock);
    for (const auto& [id, entry] : *m_table) out->push_back(AgreementFact{id, entry.version, entry.state == Accepted});
    return oru::sOk;
  });
}

// --- permissions ---

oru::result_t AgreementsManager::IsPermitted(uint32_t id) { return IsPermittedPart(id, 0); }

// Does not take the agreements lock, so a query need not wait for a registration that is saving or
// a statistics run that is sending.
oru::result_t AgreementsManager::IsPermittedPart(uint32_t id, uint32_t sub_id) {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("IsPermittedPart"),
                            [&] { return m_permitted.IsPermittedPart(id, sub_id); });
}

// --- statistics ---

oru::types::vector_t<AdditionalInfo> AgreementsManager::CollectAdditionalInfo() {
  oru::types::vector_t<AdditionalInfo> addons;
  IAdditionalInfoProvider* raw = nullptr;
  // The information is optional: without a provider the list is empty, and an id not answered with
  // exactly `sOk` is left out. The registration goes on in both cases.
  if (oru::GetInterface<IAdditionalInfoProvider>(services().locator(), &raw) < 0 || raw == nullptr) return addons;
  const oru::objptr_t<IAdditionalInfoProvider> provider(raw);
  for (const uint32_t id : kAdditionalInfoIds) {
    AdditionalInfo info;
    info.id = id;
    if (provider->GetAdditionalInfo(id, &info.data) == oru::sOk) addons.push_back(std::move(info));
  }
  return addons;
}

// Needs the lock and the new decisions already applied. The record is a snapshot of the whole
// table, not of the batch: one fact registered in a table of three entries gives a record of three
// facts, undecided ones as not accepted.
oru::types::vector_t<StatisticsHistoryRecord> AgreementsManager::HistoryWithRecord(
    const oru::types::vector_t<AdditionalInfo>& addons) {
  StatisticsHistoryRecord record;
  for (const auto& [id, entry] : *m_table) {
    StatisticAcceptanceFact fact;
    fact.agreementId = id;
    fact.version = entry.version;
    fact.accepted = entry.state == Accepted;
    fact.factModificationTime = entry.modificationDate;
    record.statistic.acceptanceFacts.push_back(std::move(fact));
  }
  record.addons = addons;
  oru::types::vector_t<StatisticsHistoryRecord> history;
  m_data->ReadHistory(&history);
  history.push_back(std::move(record));
  return history;
}

// Matches as a strict `Resolve` does: a fact without a version is known if its id has a
// non-auxiliary entry, one with a version if an entry of either sort has it.
bool AgreementsManager::Known(const StatisticAcceptanceFact& fact) const {
  auto [it, end] = m_table->equal_range(fact.agreementId);
  for (; it != end; ++it) {
    if (fact.version.empty() ? !it->second.auxiliary : it->second.version == fact.version) return true;
  }
  return false;
}

oru::result_t AgreementsManager::SendAgreementsStatistics() {
  return AgreementsBoundary(tracer(), AGR_MANAGER_OPERATION("SendAgreementsStatistics"), [&] {
    AGR_TRACE(tracer(), 700, << "Sending Agreements statistics");
    // Held from `ReadHistory` to `SaveHistory`, the sending included. Otherwise a registration
    // could append its record in between and have it overwritten by the older list.
    std::lock_guard lock(m_lock);
    IDnxSendChecker* raw = nullptr;
    const oru::result_t got = oru::GetInterface<IDnxSendChecker>(services().locator(), &raw);
    const oru::objptr_t<IDnxSendChecker> checker(raw);
    if (got < 0 || !checker) {
      throw oru::CheckResultFailedException(kSource, __LINE__, got < 0 ? got : oru::eNoInterface,
                                            u"Failed to get DNX SendChecker");
    }
    oru::types::vector_t<StatisticsHistoryRecord> history;
    m_data->ReadHistory(&history);
    for (StatisticsHistoryRecord& record : history) {
      auto& facts = record.statistic.acceptanceFacts;
      // Facts about agreements the table no longer has are taken out of the record itself, so the
      // save at the end removes them from storage too.
      facts.erase(
          std::remove_if(facts.begin(), facts.end(), [&](const StatisticAcceptanceFact& fact) { return !Known(fact); }),
          facts.end());
      oru::objptr_t<IAdditionalDataProvider> provider;
      if (!record.addons.empty()) {
        provider.attach(new HistoryAdditionalInfoProvider(record.addons, services().locator()));
      }
      oru::objptr_t<IDnxStatisticSender> sender;
      // The end pointer leaves out the terminating zero: the array has 11 characters, the checker
      // is given 10.
      const oru::result_t checked = checker->CheckStatistic(
          kStatisticName, kStatisticName + (sizeof kStatisticName / sizeof kStatisticName[0]) - 1, provider.get(),
          sender.put());
      // Without a plain `sOk` and a sender the record is skipped and its count is not raised, so a
      // record still below the send count is tried again at the next run.
      if (checked != oru::sOk || !sender) continue;
      const oru::anydescrptr_holder_t<> statistic(
          &record.statistic, oru::SerObjDescriptorImpl<AgreementAcceptanceStatistic>::GetDescriptor(), nullptr);
      if (sender->Send(&statistic) >= 0) ++record.sentCount;
    }
    // With a send count of 2, a record stored with 1 and sent now reaches 2 and is dropped, while
    // one sent for the first time stays at 1 for another run. A send count of 0 drops the records
    // whether they were sent or not.
    history.erase(std::remove_if(history.begin(), history.end(),
                                 [&](const StatisticsHistoryRecord& r) { return r.sentCount >= m_send_count; }),
                  history.end());
    m_data->SaveHistory(history);
    return oru::sOk;
  });
}

}  // namespace licensing::agreements
