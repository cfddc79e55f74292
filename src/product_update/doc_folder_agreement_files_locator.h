// The product update's agreement files locator: where the texts of the
// licence agreement ("Eula") and of the cloud-network statement ("Dnx") lie,
// as the agreements service knows them, in the records the setup download
// conversation also collects. The "Agreements" logic makes one per call
// through its maker seam.
#pragma once

#include "core/logics/small_component_logics.h"
#include "runtime/interface_helpers.h"

namespace bl::product_update {

class DocFolderAgreementFilesLocator final : public oru::LocatorObjectImpl<IAgreementFilesLocator> {
 public:
  explicit DocFolderAgreementFilesLocator(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  // Each appends at most one record and leaves the rest of the list.
  oru::result_t GetEulaAgreementFiles(AgreementFileList& files) override;
  oru::result_t GetDnxAgreementFiles(AgreementFileList& files) override;
  oru::result_t Reserved5() override { return oru::sOk; }
  oru::result_t GetLanguageCodes(LanguageCodeList&) override { return oru::sOk; }

 private:
  oru::result_t FindAgreement(const char* id, AgreementFileList& files);
};

// The maker the "Agreements" logic is given (0 and one reference in *out, or
// a failure).
oru::result_t MakeDocFolderAgreementFilesLocator(oru::IServiceLocator* locator, IAgreementFilesLocator** out);

}  // namespace bl::product_update
