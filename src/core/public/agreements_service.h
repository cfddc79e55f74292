// The business logic's agreements service (class id 0xEA9D1E4A), as other
// subsystems and the hosts reach it through the service locator by either of
// its two interface ids: acceptance questions and actions by agreement id,
// the registry copy of the explicit agreements' acceptance facts, a combined
// view per agreement, and the location of agreement text files.
#pragma once

#include <cstdint>
#include <optional>

#include "core/public/agreements_manager.h"
#include "core/public/agreements_settings.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace agreements {

inline constexpr oru::clsid_t kAgreementsServiceClassId = 0xEA9D1E4A;

using Agreement = licensing::agreements::AgreementDefinition;
using licensing::agreements::AcceptanceFact;

// One agreement of the manager with its fact and, for explicit agreements,
// the path of its text file (empty when none was found).
struct AgreementInfo {
  Agreement m_agreement;
  AcceptanceFact m_acceptanceFact;
  oru::string16_t m_path;
};

// Search kinds of AgreementFilter::type.
inline constexpr uint32_t kFindById = 0;
inline constexpr uint32_t kFindByLatestAcceptedVersion = 1;
inline constexpr uint32_t kFindByIdAndVersion = 2;

struct AgreementFilter {
  uint32_t type = kFindById;
  oru::string8_t id;
  std::optional<oru::string8_t> version;
  // Used only by the text lookup.
  std::optional<oru::string8_t> productType;
};

struct IAgreementsService : oru::IObject {
  static constexpr oru::iid_t iid = 0x05004A92;

  // Registers the facts of the registry copy with the agreements manager.
  virtual oru::result_t RestoreAcceptanceFacts() = 0;                         // slot 3
  // Writes one fact into the registry copy.
  virtual oru::result_t SaveAcceptanceFact(const AcceptanceFact& fact) = 0;  // slot 4
  virtual oru::result_t GetAgreementsInfo(oru::types::vector_t<AgreementInfo>& agreements) = 0;  // slot 5
  // Registers a fact stamped now, with no version.
  virtual oru::result_t SetAgreementAcceptance(const oru::string8_t& id, bool accepted) = 0;  // slot 6
  virtual oru::result_t FindAgreementFile(const oru::string16_t& documents_folder,
                                          const oru::string16_t& localization, const oru::string8_t& id,
                                          const oru::string16_t& product_type, oru::string16_t& path) = 0;  // slot 7
  // 0 when the agreement is accepted; 1 when not.
  virtual oru::result_t IsAccepted(const oru::string8_t& id) = 0;  // slot 8
  // 0 when the manager knows the agreement; 1 when not.
  virtual oru::result_t IsAgreementAvailable(const oru::string8_t& id) = 0;  // slot 9

 protected:
  ~IAgreementsService() = default;
};

// The text files: 0x8000004C when no file is found.
struct IAgreementTexts : oru::IObject {
  static constexpr oru::iid_t iid = 0x1EB9F5F9;

  // For the product type of the running product.
  virtual oru::result_t GetAgreementPath(const oru::string8_t& id, oru::string16_t& path) = 0;  // slot 3
  virtual oru::result_t GetAgreementPathForProduct(const oru::string8_t& id, const oru::string16_t& product_type,
                                                   oru::string16_t& path) = 0;  // slot 4
  // Whether both product types get the same text.
  virtual oru::result_t CompareAgreementForProducts(const oru::string8_t& id, const oru::string16_t& product_type1,
                                                    const oru::string16_t& product_type2, bool& same) = 0;  // slot 5
  // The text of the agreement the filter selects.
  virtual oru::result_t FindAgreementPath(const AgreementFilter& filter, oru::string16_t& path) = 0;  // slot 6

 protected:
  ~IAgreementTexts() = default;
};

}  // namespace agreements
