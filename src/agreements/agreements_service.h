// AgreementsService (class id 0xEA9D1E4A): the business logic's front to the
// agreements manager (0x6FB48615, asked of the locator on first use and held
// until destruction). It keeps the list of the manager's explicit
// agreements (read once), a copy of their acceptance facts under
// "hklm\<data key>\Agreements\<id>" ("Accepted", "ModificationTime" in
// decimal file time, "Version"), the questions by agreement id and the text
// lookup of IAgreementTexts.
//
// The copy records the accepted version (the fact's, else the agreement's
// current one), so a restore re-registers the acceptance of the version the
// user saw; a copy whose version is no longer defined is skipped. Copies
// without a version restore as the current version.
//
// Threading: any thread. One recursive lock guards the manager pointer, the
// initialisation and the explicit list; the restore and the text lookups
// hold it for their whole run. The reference count is atomic.
#pragma once

#include <mutex>

#include "core/public/agreements_service.h"
#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"

namespace agreements {

class AgreementsService final : public oru::LocatorObjectImpl<IAgreementsService, IAgreementTexts> {
 public:
  explicit AgreementsService(oru::IServiceLocator* locator);
  ~AgreementsService() override = default;

  // IAgreementsService
  oru::result_t RestoreAcceptanceFacts() override;
  oru::result_t SaveAcceptanceFact(const AcceptanceFact& fact) override;
  oru::result_t GetAgreementsInfo(oru::types::vector_t<AgreementInfo>& agreements) override;
  oru::result_t SetAgreementAcceptance(const oru::string8_t& id, bool accepted) override;
  oru::result_t FindAgreementFile(const oru::string16_t& documents_folder, const oru::string16_t& localization,
                                  const oru::string8_t& id, const oru::string16_t& product_type,
                                  oru::string16_t& path) override;
  oru::result_t IsAccepted(const oru::string8_t& id) override;
  oru::result_t IsAgreementAvailable(const oru::string8_t& id) override;

  // IAgreementTexts
  oru::result_t GetAgreementPath(const oru::string8_t& id, oru::string16_t& path) override;
  oru::result_t GetAgreementPathForProduct(const oru::string8_t& id, const oru::string16_t& product_type,
                                           oru::string16_t& path) override;
  oru::result_t CompareAgreementForProducts(const oru::string8_t& id, const oru::string16_t& product_type1,
                                            const oru::string16_t& product_type2, bool& same) override;
  oru::result_t FindAgreementPath(const AgreementFilter& filter, oru::string16_t& path) override;

 private:
  // Throws oru::CheckResultFailedException with the locator's code.
  licensing::agreements::IAgreementsManager* GetAgreementsManager();
  // Reads the explicit list once; 0x8000004C for the one call that finds
  // none.
  oru::result_t CheckAndInitializedAgreementManager();
  // The "Agreements" node of the registry copy; with `create` missing keys
  // and the node are made.
  oru::result_t OpenRegistryCopy(bool create, oru::objptr_t<oru::IStorage>& node);
  oru::result_t RestoreFact(oru::IStorage* copy, const Agreement& agreement, bool* registered);
  // "%ProductType%" of the host's environment.
  oru::result_t GetProductType(oru::string16_t& product_type);
  oru::result_t ResolveProductType(const AgreementFilter& filter, oru::string16_t& product_type);
  // Whether the manager still defines the id in that version.
  oru::result_t IsVersionDefined(const oru::string8_t& id, const oru::string8_t& version, bool& defined);

  std::recursive_mutex m_lock;
  oru::types::vector_t<Agreement> m_explicit;                       // under m_lock
  oru::objptr_t<licensing::agreements::IAgreementsManager> m_manager;  // under m_lock
  bool m_initialised = false;                                       // under m_lock
};

}  // namespace agreements
