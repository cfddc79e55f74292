// The agreements manager (class id 0x363CDEE0): the agreements the product
// offers and their versions, the user's decisions on them, the permission
// rules that depend on those decisions, and the acceptance statistics.
//
// The agreements lock (recursive, as the host's critical sections are, so
// that the send checker may call back on its own thread) guards the table,
// the rules and the send count; the permitted keys have a lock of their own,
// taken inside it. The additional information is collected and the change
// events are pushed and dispatched outside the agreements lock, so
// subscribers may call back into the manager. The events wait in an outbox
// that is filled under the agreements lock and emptied, outside it, by one
// thread at a time: two registrations running at once push their events in
// the order their states were set, so the last fact subscribers hear is the
// one the getters answer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "agreements/agreement_table.h"
#include "agreements/permission_rules.h"
#include "agreements/persistent_data.h"
#include "agreements/public/permission_checker.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/public/agreements_manager.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace licensing::agreements {

class AgreementsManager final
    : public oru::LocatorObjectImpl<IAgreementsManager, IInitWithSettings, ISettingsReset, IPermissionChecker,
                                    IPermissionChecker2, IPermissionChecker3, IPermissionCheckerEx,
                                    IAgreementFactsProvider, IAgreementsStatisticsSender, IUserAgreementsProvider> {
 public:
  // Ids of the additional information collected at a registration, in order.
  static constexpr uint32_t kAdditionalInfoIds[] = {0xBD8F6221, 0x0490077B, 0x9EED5951};

  // Throws when the persistent data or the change dispatcher cannot be had.
  explicit AgreementsManager(oru::IServiceLocator* locator);
  ~AgreementsManager() override;

  // IAgreementsManager
  oru::result_t GetAgreements(oru::types::vector_t<AgreementDefinition>* out) override;
  oru::result_t GetAuxiliaryAgreements(oru::types::vector_t<AgreementDefinition>* out) override;
  oru::result_t RegisterAcceptanceFact(const AcceptanceFact& fact) override;
  oru::result_t RegisterAcceptanceFacts(const oru::types::vector_t<AcceptanceFact>& facts) override;
  oru::result_t GetAcceptanceFact(const oru::string8_t& agreement_id, AcceptanceFact* out) override;
  oru::result_t GetAcceptanceFactInfo(const AgreementDefinition& agreement, AcceptanceFact* out) override;
  oru::result_t GetAllAcceptanceFacts(oru::types::vector_t<AcceptanceFact>* out) override;
  oru::result_t GetAllAcceptanceFactInfos(oru::types::vector_t<AcceptanceFactInfo>* out) override;

  // IInitWithSettings, ISettingsReset
  oru::result_t Init(const AgreementsManagerSettings& settings) override;
  oru::result_t Reset(const AgreementsManagerSettings& settings) override;
  oru::result_t Reserved4() override;

  // The permission checkers
  oru::result_t IsPermitted(uint32_t id) override;
  oru::result_t IsPermittedPart(uint32_t id, uint32_t sub_id) override;

  oru::result_t GetAgreementFacts(oru::types::vector_t<AgreementFact>* out) override;
  oru::result_t GetAllUserAgreements(oru::types::vector_t<AgreementFact>* out) override;
  oru::result_t SendAgreementsStatistics() override;

 private:
  enum class Mode { kStrict, kLenient };

  oru::result_t ApplySettings(const AgreementsManagerSettings& settings, bool reset);
  void TraceSettings(const AgreementsManagerSettings& settings);
  oru::result_t RegisterAcceptanceFactsImpl(const AcceptanceFact* first, const AcceptanceFact* last);

  // Under the lock. Applies the facts to the table; in strict mode an
  // unknown agreement throws (0x80000046) before anything changes, in
  // lenient mode it is collected (accepted false) when `collected` is given.
  void ApplyAcceptanceFacts(const AcceptanceFact* first, const AcceptanceFact* last, Mode mode,
                            std::vector<AcceptanceFact>* collected);
  AgreementTable::iterator Resolve(const AcceptanceFact& fact, Mode mode);
  void RecomputePermissions();
  oru::types::vector_t<Agreement> StoredAgreements() const;

  // Change events. `Post` runs under the agreements lock and cannot fail
  // (the batch was made before); `PushPosted` runs outside it and pushes
  // every posted batch in order, unless another thread already does, which
  // then pushes these too.
  using EventBatches = std::list<std::vector<AcceptanceFact>>;
  void Post(EventBatches* batch) noexcept;
  void PushPosted();
  void PushAndDispatchPosted();

  // Statistics.
  oru::types::vector_t<AdditionalInfo> CollectAdditionalInfo();
  // The stored history with a record of the table as it is now appended.
  oru::types::vector_t<StatisticsHistoryRecord> HistoryWithRecord(const oru::types::vector_t<AdditionalInfo>& addons);
  bool Known(const StatisticAcceptanceFact& fact) const;

  std::recursive_mutex m_lock;
  std::unique_ptr<AgreementTable> m_table;
  PermissionRuleMap m_rules;
  PermittedKeySet m_permitted;
  uint32_t m_send_count = 0;
  std::unique_ptr<PersistentData> m_data;
  oru::objptr_t<IAcceptanceFactChangedEventDispatcher> m_dispatcher;

  std::mutex m_outbox_lock;  // never held while calling out
  EventBatches m_outbox;
  bool m_pushing = false;
};

}  // namespace licensing::agreements
