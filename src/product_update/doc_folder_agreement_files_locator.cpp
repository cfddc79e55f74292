/*
 * Looks up one agreement by id in the agreements service's list and turns it into a file record
 * for the product update. The two getters only choose the id; FindAgreement does the work and
 * reports failures, exceptions included, as result codes. The record is appended last, so a failed
 * lookup leaves the caller's list as it was.
 */
#include "product_update/doc_folder_agreement_files_locator.h"

#include <cstring>

#include "core/public/agreements_service.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/boundary.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace bl::product_update {

namespace {

constexpr const char* kSource = "zad_platform/src/product_update/doc_folder_agreement_files_locator";

void TraceFailed(oru::ITracer* tracer, int32_t line, const char* expression, oru::result_t rc) {
  oru::detail::TraceFailedSucceededCheck(tracer, kSource, line, expression, rc);
}

// An exact match, case included: "Eula" matches neither "eula" nor "Eula2". The length test comes
// first and keeps memcmp inside the id.
bool SameId(const oru::string8_t& id, const char* wanted) {
  const size_t length = std::strlen(wanted);
  return id.size() == length && std::memcmp(id.c_str(), wanted, length) == 0;
}

}  // namespace

oru::result_t DocFolderAgreementFilesLocator::GetEulaAgreementFiles(AgreementFileList& files) {
  return FindAgreement("Eula", files);
}

oru::result_t DocFolderAgreementFilesLocator::GetDnxAgreementFiles(AgreementFileList& files) {
  return FindAgreement("Dnx", files);
}

oru::result_t DocFolderAgreementFilesLocator::FindAgreement(const char* id, AgreementFileList& files) {
  try {
    oru::objptr_t<::agreements::IAgreementsService> service;
    oru::result_t rc = oru::GetInterface<::agreements::IAgreementsService>(services().locator(), service.put());
    // Success without a service becomes a failure here, before the pointer is used below.
    if (oru::Succeeded(rc) && !service) rc = oru::eUnexpected;
    if (oru::Failed(rc)) {
      TraceFailed(tracer(), __LINE__, "oru::GetInterface(GetServiceLocator(), agreementsService.Ref())", rc);
      return rc;
    }
    oru::types::vector_t<::agreements::AgreementInfo> agreements;
    rc = service->GetAgreementsInfo(agreements);
    if (oru::Failed(rc)) {
      TraceFailed(tracer(), __LINE__, "agreementsService->GetAgreementsInfo(agreementsInfo)", rc);
      return rc;
    }
    // Points into the agreements vector, which must stay unchanged until the record is filled. The
    // first match wins.
    const ::agreements::AgreementInfo* found = nullptr;
    for (const ::agreements::AgreementInfo& info : agreements) {
      if (SameId(info.m_agreement.id, id)) {
        found = &info;
        break;
      }
    }
    if (found == nullptr) {
      ORU_TRACE(tracer(), 300, << "Can't find agrement " << id);
      return static_cast<oru::result_t>(0x8000004C);
    }
    AgreementFileRecord record;
    // Comes from the host's environment, not from the agreement; a failed expansion throws and
    // ends in the catch below.
    const std::u16string localization = ExpandEnvironmentStringOrThrow(services().locator(), u"%Localization%");
    record.localization = oru::string16_t(localization.data(), localization.size());
    record.path = found->m_path;
    record.version = oru::text::MultiByteToUtf16(found->m_agreement.version);
    record.accepted = found->m_acceptanceFact.accepted;
    files.push_back(std::move(record));
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

oru::result_t MakeDocFolderAgreementFilesLocator(oru::IServiceLocator* locator, IAgreementFilesLocator** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  DocFolderAgreementFilesLocator* made = nullptr;
  const oru::result_t rc = oru::CreateLocatorObject(locator, &made);
  // The caller's pointer is already null by now, so a failure never leaves an old value in it.
  if (oru::Failed(rc)) return rc;
  *out = made;
  return oru::sOk;
}

}  // namespace bl::product_update
