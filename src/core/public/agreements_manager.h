// The agreements component as other components and the hosts see it: its
// class ids, the records of acceptance facts and the manager's interfaces,
// in slot order with their ids. Texts are 8-bit framework strings; a date is
// a Windows file time, 0 meaning never.
#pragma once

#include <cstdint>

#include "core/public/agreements_settings.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace licensing::agreements {

inline constexpr oru::clsid_t kAgreementsManagerClassId = 0x363CDEE0;
inline constexpr oru::clsid_t kAcceptanceFactChangedEventDispatcherClassId = 0xF65AF14B;
inline constexpr oru::clsid_t kStatisticSendTaskClassId = 0xD02D11A3;
inline constexpr oru::clsid_t kSettingsUpgraderClassId = 0x98010B85;

enum AcceptanceState : uint32_t {
  NotAccepted = 0,  // no decision yet
  Accepted = 1,
  Rejected = 2,
};

// What callers register and read. `version` may be empty when registering:
// the fact then concerns the first explicit entry of the id.
struct AcceptanceFact {
  oru::string8_t agreementId;
  uint64_t factModiticationDate = 0;
  bool accepted = false;
  oru::string8_t version;
};

struct AcceptanceFactInfo {
  oru::string8_t id;
  oru::string8_t version;
  uint64_t modificationDate = 0;
  uint32_t state = NotAccepted;
};

struct AgreementFact {
  oru::string8_t id;
  oru::string8_t version;
  bool accepted = false;
};

struct IAgreementsManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x6FB48615;

  // The explicit (non-auxiliary) agreements, in table order.
  virtual oru::result_t GetAgreements(oru::types::vector_t<AgreementDefinition>* out) = 0;           // slot 3
  virtual oru::result_t GetAuxiliaryAgreements(oru::types::vector_t<AgreementDefinition>* out) = 0;  // slot 4
  // 0x80000046 (nothing changed) for a fact naming an unknown agreement.
  virtual oru::result_t RegisterAcceptanceFact(const AcceptanceFact& fact) = 0;                          // slot 5
  virtual oru::result_t RegisterAcceptanceFacts(const oru::types::vector_t<AcceptanceFact>& facts) = 0;  // slot 6
  // The first explicit entry of the id; 0x8000004C when there is none.
  virtual oru::result_t GetAcceptanceFact(const oru::string8_t& agreement_id, AcceptanceFact* out) = 0;  // slot 7
  // The entry of exactly that id and version; 0x8000004C when there is none.
  virtual oru::result_t GetAcceptanceFactInfo(const AgreementDefinition& agreement,
                                              AcceptanceFact* out) = 0;                                // slot 8
  virtual oru::result_t GetAllAcceptanceFacts(oru::types::vector_t<AcceptanceFact>* out) = 0;          // slot 9
  virtual oru::result_t GetAllAcceptanceFactInfos(oru::types::vector_t<AcceptanceFactInfo>* out) = 0;  // slot 10

 protected:
  ~IAgreementsManager() = default;
};

struct IInitWithSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x869F8511;

  virtual oru::result_t Init(const AgreementsManagerSettings& settings) = 0;  // slot 3

 protected:
  ~IInitWithSettings() = default;
};

struct ISettingsReset : oru::IObject {
  static constexpr oru::iid_t iid = 0x599793EB;

  virtual oru::result_t Reset(const AgreementsManagerSettings& settings) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                                       // slot 4, 0x80000043

 protected:
  ~ISettingsReset() = default;
};

// Every agreement entry with its decision, in table order.
struct IAgreementFactsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xBC641AAD;

  virtual oru::result_t GetAgreementFacts(oru::types::vector_t<AgreementFact>* out) = 0;  // slot 3

 protected:
  ~IAgreementFactsProvider() = default;
};

struct IUserAgreementsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x11875CA6;

  virtual oru::result_t GetAllUserAgreements(oru::types::vector_t<AgreementFact>* out) = 0;  // slot 3

 protected:
  ~IUserAgreementsProvider() = default;
};

// Sends the stored acceptance statistics through the cloud network.
struct IAgreementsStatisticsSender : oru::IObject {
  static constexpr oru::iid_t iid = 0xAD548409;

  virtual oru::result_t SendAgreementsStatistics() = 0;  // slot 3

 protected:
  ~IAgreementsStatisticsSender() = default;
};

}  // namespace licensing::agreements
