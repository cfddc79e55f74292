/*
 * Stands between the agreements manager, a copy of the user's decisions in the registry and the
 * agreement text files on disk. The manager is fetched at first use and the explicit agreements
 * are listed once, both under `m_lock`. `SaveAcceptanceFact` writes a decision to the registry,
 * and `RestoreAcceptanceFacts` later reads such decisions back and registers them with the
 * manager. The path methods expand the product's folders, take the version from the explicit list
 * or the finder, and leave the search to `LookUpAgreementFile`; the comparison of two products'
 * texts builds on them.
 */
#include "agreements/agreements_service.h"

#include <charconv>
#include <cstring>

#include "agreements/agreement_finder.h"
#include "agreements/agreement_texts.h"
#include "agreements/service_check.h"
#include "common/md5_hasher.h"
#include "core/lifecycle/product_info.h"
#include "platform_utils/file.h"
#include "platform_utils/path_helpers.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "win32/system/clock.h"

namespace agreements {

namespace {

using licensing::agreements::AcceptanceFactInfo;
using licensing::agreements::IAgreementsManager;

// Names inside the registry copy, shared by `SaveAcceptanceFact` and `RestoreFact`. Changing one
// means that decisions saved under the old name are no longer found.
constexpr const char* kAgreementsDataGroupName = "Agreements";
constexpr const char* kAgreementsValueName = "Accepted";
constexpr const char* kAgreementsTimeValueName = "ModificationTime";
constexpr const char* kAgreementsVersionValueName = "Version";
constexpr const char* kExplicitKind = "explicit";
// This variable is expanded by the `IEnvironment` service, the next two by
// `ProductInfo::ExpandPath`.
constexpr const char16_t* kProductTypeVariable = u"%ProductType%";
constexpr const char16_t* kDocumentsVariable = u"%Doc%";
constexpr const char16_t* kLocalizationVariable = u"%Localization%";
constexpr const char* kContext = "AgreementsService: ";

// Passed as the line argument of `TraceIfFailedCall` and of the manager exception. The values are
// fixed and do not follow the position of the calls in this source, and some serve several calls.
constexpr uint32_t kManagerLine = 112;
constexpr uint32_t kGetAgreementsLine = 131;
constexpr uint32_t kRegisterLine = 170;
constexpr uint32_t kFactoryLine = 201;
constexpr uint32_t kCreateStorageLine = 204;
constexpr uint32_t kGetNodeLine = 207;
constexpr uint32_t kAgreementNodeLine = 233;
constexpr uint32_t kSetAcceptedLine = 236;
constexpr uint32_t kSetTimeLine = 240;
constexpr uint32_t kSetVersionLine = 243;
constexpr uint32_t kFactInfosLine = 262;
constexpr uint32_t kGetFactLine = 291;
constexpr uint32_t kEnvironmentLine = 330;
constexpr uint32_t kExpandLine = 332;
constexpr uint32_t kFinderLine = 371;
constexpr uint32_t kCompareLookupLine = 402;
constexpr uint32_t kCompareExistsLine = 404;
constexpr uint32_t kCompareSizeLine = 414;
constexpr uint32_t kCompareHashLine = 418;

constexpr oru::result_t kPathNotFound = oru::MakeResult(0x80010103);

// Compares without regard to case for A-Z alone: 'E' is 69, plus 32 gives 101, which is 'e'. The
// length is tested first, so "Explicit" matches while "explicit " with a trailing blank does not,
// and the loop cannot run past the constant.
bool IsExplicit(const Agreement& agreement) noexcept {
  const std::string_view kind = agreement.kind.view();
  if (kind.size() != std::strlen(kExplicitKind)) return false;
  for (size_t i = 0; i < kind.size(); ++i) {
    char c = kind[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kExplicitKind[i]) return false;
  }
  return true;
}

// Used for files and for registry values alike: callers treat these two codes as absence and other
// negative ones as real failures.
bool IsMissing(oru::result_t rc) noexcept { return rc == oru::eFileNotFound || rc == kPathNotFound; }

uint64_t CurrentFileTime() { return ::win32::GetClock().SystemTimeAsFileTime(); }

// The data key is appended right behind the backslash and so names a place below the machine-wide
// hive, shared by the users of the computer.
oru::string8_t StoragePath() {
  oru::string8_t path("hklm\\");
  const oru::string8_t key = oru::text::Utf16ToMultiByte(platform::ProductInfo::GetInstance().GetDataKey());
  path.append(key.c_str(), key.size());
  return path;
}

// The file's MD5 digest; a missing file is traced and reported.
oru::result_t GetAgreementHash(oru::ITracer* tracer, const oru::string16_t& path, zad_common::Md5Hasher::Digest& digest) {
  uint32_t attributes = 0;
  // A probe for failures other than absence, which are traced here; the attributes themselves are
  // not used. A missing file goes on to `Open`, whose code is then returned.
  if (const oru::result_t rc = oru::filesystem::GetFileAttributes(path, attributes); rc < 0 && !IsMissing(rc)) {
    return TraceIfFailedCall(tracer, rc, kCompareExistsLine, "oru::filesystem::GetFileAttributes(path, attributes)");
  }
  oru::filesystem::File file;
  if (const oru::result_t rc =
          file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead, oru::file_flags::OpenExisting, 0);
      rc < 0) {
    return rc;
  }
  zad_common::Md5Hasher hasher;
  if (const oru::result_t rc = zad_common::TryDigestFile(file, hasher); rc < 0) return rc;
  // Written last, so `digest` keeps its earlier content when opening or reading fails.
  digest = hasher.digest();
  return oru::sOk;
}

}  // namespace

AgreementsService::AgreementsService(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

// Throws instead of returning a code, so it is called from inside `CallAtBoundary`. The pointer is
// borrowed from `m_manager`, which nothing here replaces once it is set. Methods already holding
// `m_lock` come through here and lock it again, so the mutex has to be a recursive one.
IAgreementsManager* AgreementsService::GetAgreementsManager() {
  std::lock_guard lock(m_lock);
  if (!m_manager) {
    oru::objptr_t<IAgreementsManager> manager;
    oru::result_t rc = services().locator()->GetInterface(IAgreementsManager::iid, 0, manager.put_void());
    // A success code without an object would otherwise put null into the cache and hand it to the
    // callers.
    if (oru::Succeeded(rc) && !manager) rc = oru::eUnexpected;
    if (rc < 0) throw oru::CheckResultFailedException(kAgreementsServiceSource, kManagerLine, rc);
    // Stored only after the checks, so a failed attempt is repeated at the next call.
    m_manager = std::move(manager);
  }
  return m_manager.get();
}

// Fills `m_explicit`, which `RestoreAcceptanceFacts` and `FindAgreementFile` depend on. The list
// is a snapshot: agreements or versions the manager takes on later do not show up in it.
oru::result_t AgreementsService::CheckAndInitializedAgreementManager() {
  std::lock_guard lock(m_lock);
  if (m_initialised) return oru::sOk;
  ORU_TRACE(tracer(), 700, << "Initialization of agreement manager");
  oru::types::vector_t<Agreement> agreements;
  // A failure here leaves `m_initialised` false, so the next call asks the manager again.
  if (const oru::result_t rc = TraceIfFailedCall(tracer(), GetAgreementsManager()->GetAgreements(&agreements),
                                                 kGetAgreementsLine, "GetAgreementsManager().GetAgreements(agreements)");
      rc < 0) {
    return rc;
  }
  for (const Agreement& agreement : agreements) {
    if (!IsExplicit(agreement)) continue;
    ORU_TRACE(tracer(), 700,
              << "Explicit agreement - " << agreement.id << " with version " << agreement.version);
    m_explicit.push_back(agreement);
  }
  m_initialised = true;
  if (m_explicit.empty()) {
    ORU_TRACE(tracer(), 300, << "There is no explicit agreements");
    return oru::eNotFound;
  }
  return oru::sOk;
}

// With `create` false nothing is made, neither the root nor the group below it, so a restore
// without an earlier save ends with the failure to open. With `create` true both are made as
// needed for a save.
oru::result_t AgreementsService::OpenRegistryCopy(bool create, oru::objptr_t<oru::IStorage>& node) {
  oru::objptr_t<oru::IRegistryStorageFactory> factory;
  if (const oru::result_t rc = TraceIfFailedCall(
          tracer(), services().locator()->GetInterface(oru::IRegistryStorageFactory::iid, 0, factory.put_void()),
          kFactoryLine, "oru::GetInterface(GetServiceLocator(), registryFactory.Ref())");
      rc < 0) {
    return rc;
  }
  // The call succeeded but gave no object; this is reported as `eUnexpected` instead of being used
  // below.
  if (!factory) return TraceIfFailedCall(tracer(), oru::eUnexpected, kFactoryLine, "registryFactory");
  const oru::string8_t path = StoragePath();
  oru::objptr_t<oru::IStorage> root;
  if (const oru::result_t rc =
          TraceIfFailedCall(tracer(), factory->CreateRegistryStorage(path.c_str(), root.put(), create ? 1 : 0),
                            kCreateStorageLine, "registryFactory->CreateRegistryStorage(storagePath.c_str(), rootNode.Ref(), false)");
      rc < 0) {
    return rc;
  }
  const oru::result_t rc =
      create ? root->CreateChild(kAgreementsDataGroupName, node.put()) : root->OpenChild(kAgreementsDataGroupName, node.put());
  return TraceIfFailedCall(tracer(), rc, kGetNodeLine, "rootNode->GetNode(AgreementsDataGroupName, storage.Ref())");
}

oru::result_t AgreementsService::RestoreAcceptanceFacts() {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    if (const oru::result_t rc = CheckAndInitializedAgreementManager(); rc < 0) {
      return TraceIfFailedCall(tracer(), rc, kGetAgreementsLine, "CheckAndInitializedAgreementManager()");
    }
    // Held over the whole walk, because the loop reads `m_explicit` by reference.
    std::lock_guard lock(m_lock);
    oru::objptr_t<oru::IStorage> copy;
    if (const oru::result_t rc = OpenRegistryCopy(false, copy); rc < 0) return rc;
    // An agreement without a usable copy is skipped with `sOk` and the walk goes on; a failure
    // code stops it, and the facts registered before that stay registered.
    for (const Agreement& agreement : m_explicit) {
      bool registered = false;
      if (const oru::result_t rc = RestoreFact(copy.get(), agreement, &registered); rc < 0) return rc;
    }
    return oru::sOk;
  });
}

// Returns `sOk` both for a registered fact and for a skipped one; `registered` is set only in the
// first case. A negative code is meant to end the whole restore.
oru::result_t AgreementsService::RestoreFact(oru::IStorage* copy, const Agreement& agreement, bool* registered) {
  oru::objptr_t<oru::IStorage> node;
  if (copy->OpenChild(agreement.id.c_str(), node.put()) < 0 || !node) {
    ORU_TRACE(tracer(), 700, << "Can't get agreement id storage for " << agreement.id);
    return oru::sOk;
  }
  uint32_t accepted = 0;
  // The variant refers to the local, so `GetValue` delivers straight into `accepted`; the time and
  // the version are read the same way.
  oru::variant_t accepted_value = oru::variant_t::reference(&accepted);
  oru::string16_t time_text;
  oru::variant_t time_value = oru::variant_t::reference(&time_text);
  const oru::result_t accepted_read = node->GetValue(kAgreementsValueName, &accepted_value, 0);
  // If the decision could not be read, its code is taken over and the time is not asked for.
  const oru::result_t time_read = accepted_read < 0 ? accepted_read : node->GetValue(kAgreementsTimeValueName, &time_value, 0);
  // A value of another type ends the whole restore; a missing one skips.
  if (accepted_read < 0 && !IsMissing(accepted_read)) return accepted_read;
  if (time_read < 0 && !IsMissing(time_read)) return time_read;
  AcceptanceFact fact;
  fact.agreementId = agreement.id;
  fact.accepted = accepted != 0;
  int64_t time = 0;
  const oru::string8_t narrow_time = oru::text::Utf16ToMultiByte(time_text);
  // The whole text has to be one decimal number that fits 64 signed bits. "12ab" stops at the 'a',
  // short of the end, an empty text gives an error code and so does one that is too large; such a
  // copy is skipped, not registered with a wrong date.
  const auto parsed = std::from_chars(narrow_time.c_str(), narrow_time.c_str() + narrow_time.size(), time, 10);
  if (accepted_read < 0 || time_read < 0 || parsed.ec != std::errc() ||
      parsed.ptr != narrow_time.c_str() + narrow_time.size()) {
    ORU_TRACE(tracer(), 700, << "Can't get agreement id storage");
    return oru::sOk;
  }
  fact.factModiticationDate = static_cast<uint64_t>(time);
  oru::string16_t version;
  oru::variant_t version_value = oru::variant_t::reference(&version);
  // A copy without a version is still usable: the fact then has none, and the manager registers it
  // on its first non-auxiliary agreement of that id.
  if (const oru::result_t rc = node->GetValue(kAgreementsVersionValueName, &version_value, 0); rc < 0) {
    if (!IsMissing(rc)) return rc;
  } else {
    fact.version = oru::text::Utf16ToMultiByte(version);
  }
  // The manager refuses a fact with an unknown version, and that failure would end the restore for
  // the remaining agreements too. Hence the question beforehand: a copy saved for version 1 while
  // only version 2 is defined is skipped, and the old decision is not carried over to the new
  // text.
  if (!fact.version.empty()) {
    bool defined = false;
    if (const oru::result_t rc = IsVersionDefined(fact.agreementId, fact.version, defined); rc < 0) return rc;
    if (!defined) {
      ORU_TRACE(tracer(), 700,
                << "Skip agreement fact for '" << fact.agreementId << "': version [" << fact.version
                << "] is no longer defined");
      return oru::sOk;
    }
  }
  ORU_TRACE(tracer(), 700,
            << "Set agreement fact for '" << fact.agreementId << "', is accepted - " << fact.accepted
            << ", accepted date - " << oru::detail::FileTimeValue(fact.factModiticationDate) << ", version - ["
            << fact.version << "]");
  if (const oru::result_t rc = TraceIfFailedCall(tracer(), GetAgreementsManager()->RegisterAcceptanceFact(fact),
                                                 kRegisterLine, "GetAgreementsManager().RegisterAcceptanceFact(fact)");
      rc < 0) {
    return rc;
  }
  *registered = true;
  return oru::sOk;
}

// Turns the finder's answer into a flag, so that "not found" is a result and a negative code is
// left for real failures.
oru::result_t AgreementsService::IsVersionDefined(const oru::string8_t& id, const oru::string8_t& version,
                                                  bool& defined) {
  AgreementFilter filter;
  filter.type = kFindByIdAndVersion;
  filter.id = id;
  filter.version = version;
  Agreement found;
  const oru::result_t rc = AgreementFinder(GetAgreementsManager(), tracer()).TryFind(filter, found);
  defined = rc == oru::sOk;
  // `eNotFound` becomes `sOk` with `defined` false; other negative codes pass through and success
  // codes are evened out to `sOk`.
  return rc == oru::eNotFound ? oru::sOk : (rc < 0 ? rc : oru::sOk);
}

// Writes the registry copy only; the manager is not told of the fact, which is the task of
// `SetAgreementAcceptance` or a later restore.
oru::result_t AgreementsService::SaveAcceptanceFact(const AcceptanceFact& fact) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700,
              << "Schedule register agreement " << fact.agreementId << " with accepted "
              << (fact.accepted ? "yes" : "no"));
    // The version the fact is about: its own, else the agreement's current one.
    oru::string8_t version = fact.version;
    // The version is saved along so that `RestoreFact` can tell later whether the decision still
    // fits. If the finder does not know the id either, it stays empty, and an empty stored version
    // reads back like a missing one.
    if (version.empty()) {
      AgreementFilter filter;
      filter.id = fact.agreementId;
      Agreement current;
      const oru::result_t rc = AgreementFinder(GetAgreementsManager(), tracer()).TryFind(filter, current);
      if (rc < 0 && rc != oru::eNotFound) return rc;
      if (rc == oru::sOk) version = current.version;
    }
    oru::objptr_t<oru::IStorage> copy;
    if (const oru::result_t rc = OpenRegistryCopy(true, copy); rc < 0) return rc;
    oru::objptr_t<oru::IStorage> node;
    if (const oru::result_t rc =
            TraceIfFailedCall(tracer(), copy->CreateChild(fact.agreementId.c_str(), node.put()), kAgreementNodeLine,
                              "storage->GetNode(fact.agreementId.c_str(), agreementDataStorage.Ref())");
        rc < 0) {
      return rc;
    }
    // The values are written one by one, and a failure returns at once with the earlier ones in
    // place. A first save cut off after this step has no time, and `RestoreFact` skips such a
    // copy.
    if (const oru::result_t rc =
            TraceIfFailedCall(tracer(), node->SetValue(kAgreementsValueName, oru::variant_t(fact.accepted), 0),
                              kSetAcceptedLine,
                              "agreementDataStorage->SetValue(AgreementsValueName, oru::variant_t(fact.accepted), nullptr)");
        rc < 0) {
      return rc;
    }
    // The moment of saving is stored, not `fact.factModiticationDate`. It is written as decimal
    // text because `RestoreFact` parses it as such.
    const std::string time = std::to_string(CurrentFileTime());
    if (const oru::result_t rc = TraceIfFailedCall(
            tracer(), node->SetValue(kAgreementsTimeValueName, oru::variant_t(oru::string8_t(time.c_str())), 0),
            kSetTimeLine, "agreementDataStorage->SetValue(AgreementsTimeValueName, oru::variant_t(time), nullptr)");
        rc < 0) {
      return rc;
    }
    return TraceIfFailedCall(tracer(), node->SetValue(kAgreementsVersionValueName, oru::variant_t(version), 0),
                             kSetVersionLine,
                             "agreementDataStorage->SetValue(AgreementsVersionValueName, oru::variant_t(version), nullptr)");
  });
}

oru::result_t AgreementsService::GetAgreementsInfo(oru::types::vector_t<AgreementInfo>& agreements) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    agreements.clear();
    IAgreementsManager* manager = GetAgreementsManager();
    oru::types::vector_t<Agreement> list;
    if (const oru::result_t rc = TraceIfFailedCall(tracer(), manager->GetAgreements(&list), kGetAgreementsLine,
                                                   "GetAgreementsManager().GetAgreements(agreements)");
        rc < 0) {
      return rc;
    }
    for (const Agreement& agreement : list) {
      AgreementInfo info;
      info.m_agreement = agreement;
      // A path is looked up for explicit agreements only, and a failure is ignored on purpose: an
      // agreement whose text file cannot be found is still listed.
      if (IsExplicit(agreement)) static_cast<void>(GetAgreementPath(agreement.id, info.m_path));
      // Asked by id alone, so the manager answers for its first non-auxiliary entry of that id. A
      // failure ends the call, with the entries added so far left in `agreements`.
      if (const oru::result_t rc =
              TraceIfFailedCall(tracer(), manager->GetAcceptanceFact(agreement.id, &info.m_acceptanceFact), kGetFactLine,
                                "GetAgreementsManager().GetAcceptanceFact(agreement.id, info.m_acceptanceFact)");
          rc < 0) {
        return rc;
      }
      agreements.push_back(std::move(info));
    }
    return oru::sOk;
  });
}

oru::result_t AgreementsService::SetAgreementAcceptance(const oru::string8_t& id, bool accepted) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    // No version is set, so the manager applies the decision to its first non-auxiliary agreement
    // of the id and refuses an id that has none. The registry copy is not written here.
    AcceptanceFact fact;
    fact.agreementId = id;
    fact.accepted = accepted;
    fact.factModiticationDate = CurrentFileTime();
    return GetAgreementsManager()->RegisterAcceptanceFact(fact);
  });
}

oru::result_t AgreementsService::IsAccepted(const oru::string8_t& id) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    oru::types::vector_t<AcceptanceFactInfo> infos;
    if (const oru::result_t rc = TraceIfFailedCall(tracer(), GetAgreementsManager()->GetAllAcceptanceFactInfos(&infos),
                                                   kFactInfosLine, "GetAgreementsManager().GetAllAcceptanceFactInfos(infos)");
        rc < 0) {
      return rc;
    }
    for (const AcceptanceFactInfo& info : infos) {
      // One accepted entry is enough, whatever its version and auxiliary or not: with version 1
      // accepted and version 2 undecided the answer is `sOk`. An id the manager does not know
      // gives `sFalse`, just like a rejected one, so callers have to compare with `sOk`.
      if (info.id.view() == id.view() && info.state == licensing::agreements::Accepted) return oru::sOk;
    }
    return oru::sFalse;
  });
}

oru::result_t AgreementsService::IsAgreementAvailable(const oru::string8_t& id) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    AgreementFilter filter;
    filter.id = id;
    Agreement found;
    const oru::result_t rc = AgreementFinder(GetAgreementsManager(), tracer()).TryFind(filter, found);
    // Absence is an answer here, not a failure; other negative codes from the finder are passed
    // on.
    if (rc == oru::eNotFound) return oru::sFalse;
    return rc < 0 ? rc : oru::sOk;
  });
}

oru::result_t AgreementsService::FindAgreementFile(const oru::string16_t& documents_folder,
                                                   const oru::string16_t& localization, const oru::string8_t& id,
                                                   const oru::string16_t& product_type, oru::string16_t& path) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "Providing agreements path for " << product_type);
    if (const oru::result_t rc = CheckAndInitializedAgreementManager(); rc < 0) {
      return TraceIfFailedCall(tracer(), rc, kGetAgreementsLine, "CheckAndInitializedAgreementManager()");
    }
    // `known` points into `m_explicit`, so the lock is held until the lookup has used the version.
    std::lock_guard lock(m_lock);
    const Agreement* known = nullptr;
    for (const Agreement& agreement : m_explicit) {
      if (agreement.id.view() == id.view()) {
        known = &agreement;
        break;
      }
    }
    // An id outside the explicit list is no failure: the lookup goes on with an empty version. For
    // id "eula" the file is "3_eula.txt" when version "3" is known and "eula.txt" when none is.
    if (known == nullptr) ORU_TRACE(tracer(), 700, << "Can't find path for " << id);
    return LookUpAgreementFile(tracer(), documents_folder, localization, id,
                               known != nullptr ? known->version : oru::string8_t(), product_type, path);
  });
}

oru::result_t AgreementsService::GetProductType(oru::string16_t& product_type) {
  oru::objptr_t<IEnvironment> environment;
  if (const oru::result_t rc =
          TraceIfFailedCall(tracer(), services().locator()->GetInterface(IEnvironment::iid, 0, environment.put_void()),
                            kEnvironmentLine, "oru::GetInterface<IEnvironment>(GetServiceLocator(), environment.Ref())");
      rc < 0) {
    return rc;
  }
  if (!environment) return TraceIfFailedCall(tracer(), oru::eUnexpected, kEnvironmentLine, "environment");
  // `product_type` is the raw expansion; matching it with a folder name is left to
  // `LookUpAgreementFile`.
  return TraceIfFailedCall(tracer(), environment->ExpandEnvironmentVars(kProductTypeVariable, &product_type),
                           kExpandLine, "environment->ExpandEnvironmentVars(L\"%ProductType%\", productType)");
}

// Uses the product type of the running product; `GetAgreementPathForProduct` does the rest and
// also serves callers that name another one.
oru::result_t AgreementsService::GetAgreementPath(const oru::string8_t& id, oru::string16_t& path) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    oru::string16_t product_type;
    if (const oru::result_t rc = GetProductType(product_type); rc < 0) return rc;
    return GetAgreementPathForProduct(id, product_type, path);
  });
}

oru::result_t AgreementsService::GetAgreementPathForProduct(const oru::string8_t& id,
                                                            const oru::string16_t& product_type,
                                                            oru::string16_t& path) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    const platform::ProductInfo& product = platform::ProductInfo::GetInstance();
    return FindAgreementFile(product.ExpandPath(oru::string16_t(kDocumentsVariable)),
                             product.ExpandPath(oru::string16_t(kLocalizationVariable)), id, product_type, path);
  });
}

// Goes from cheap to costly: equal paths, then sizes, then digests. Two texts of 1200 and 1201
// bytes differ without being read, two of 1200 bytes are hashed.
oru::result_t AgreementsService::CompareAgreementForProducts(const oru::string8_t& id,
                                                             const oru::string16_t& product_type1,
                                                             const oru::string16_t& product_type2, bool& same) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    // Set first, so a failure on the way does not leave an earlier true behind.
    same = false;
    oru::string16_t paths[2];
    const oru::string16_t* types[2] = {&product_type1, &product_type2};
    for (int i = 0; i < 2; ++i) {
      if (const oru::result_t rc = TraceIfFailedCall(tracer(), GetAgreementPathForProduct(id, *types[i], paths[i]),
                                                     kCompareLookupLine,
                                                     "GetAgreementPathForProduct(agreementId, productType, path)");
          rc < 0) {
        return rc;
      }
      uint32_t attributes = 0;
      // Only failures other than absence stop here; a missing file is left to the steps below.
      if (const oru::result_t rc = oru::filesystem::GetFileAttributes(paths[i], attributes); rc < 0 && !IsMissing(rc)) {
        return TraceIfFailedCall(tracer(), rc, kCompareExistsLine, "oru::filesystem::GetFileAttributes(path, attributes)");
      }
    }
    // Both product types can lead to the same file, for instance when neither has a folder of its
    // own. The comparison is exact, so paths that differ in case alone go on to the size test.
    if (paths[0].view() == paths[1].view()) {
      same = true;
    } else {
      uint64_t sizes[2] = {0, 0};
      for (int i = 0; i < 2; ++i) {
        if (const oru::result_t rc = TraceIfFailedCall(tracer(), oru::filesystem::GetFileSize(paths[i], sizes[i]),
                                                       kCompareSizeLine, "oru::filesystem::GetFileSize(path, size)");
            rc < 0) {
          return rc;
        }
      }
      if (sizes[0] == sizes[1]) {
        zad_common::Md5Hasher::Digest digests[2];
        for (int i = 0; i < 2; ++i) {
          if (const oru::result_t rc = TraceIfFailedCall(tracer(), GetAgreementHash(tracer(), paths[i], digests[i]),
                                                         kCompareHashLine, "GetAgreementHash(path, hash)");
              rc < 0) {
            return rc;
          }
        }
        // Equal size and equal MD5 count as the same text; the contents are not compared byte by
        // byte.
        same = digests[0] == digests[1];
      }
    }
    ORU_TRACE(tracer(), 700,
              << "Agreement " << id << " for " << product_type1 << " is " << (same ? "the same" : "not the same")
              << " with " << product_type2);
    return oru::sOk;
  });
}

oru::result_t AgreementsService::ResolveProductType(const AgreementFilter& filter, oru::string16_t& product_type) {
  // An empty product type in the filter counts as none, and the running product's type is used.
  if (filter.productType.has_value() && !filter.productType->empty()) {
    product_type = oru::text::MultiByteToUtf16(*filter.productType);
    return oru::sOk;
  }
  return GetProductType(product_type);
}

// Takes the agreement from the finder, not from the explicit list, so it does not need
// `CheckAndInitializedAgreementManager`, and an agreement that is not found ends the call instead
// of being looked up without a version.
oru::result_t AgreementsService::FindAgreementPath(const AgreementFilter& filter, oru::string16_t& path) {
  return oru::CallAtBoundary(tracer(), kContext, [&]() -> oru::result_t {
    Agreement agreement;
    if (const oru::result_t rc = AgreementFinder(GetAgreementsManager(), tracer()).TryFind(filter, agreement);
        rc != oru::sOk) {
      // Whatever the finder returned, the caller gets `eNotFound`; the real code appears in the
      // trace alone, and a success code other than `sOk` is traced as `eNotFound` too.
      TraceIfFailedCall(tracer(), rc < 0 ? rc : oru::eNotFound, kFinderLine,
                        "AgreementFinder(GetAgreementsManager(), GetTracer()).TryFind(filter, agreement)");
      return oru::eNotFound;
    }
    oru::string16_t product_type;
    if (const oru::result_t rc = ResolveProductType(filter, product_type); rc < 0) return rc;
    const platform::ProductInfo& product = platform::ProductInfo::GetInstance();
    const oru::string16_t documents = product.ExpandPath(oru::string16_t(kDocumentsVariable));
    const oru::string16_t localization = product.ExpandPath(oru::string16_t(kLocalizationVariable));
    ORU_TRACE(tracer(), 700, << "Providing agreements path for " << product_type);
    std::lock_guard lock(m_lock);
    // The lookup writes to a local, so `path` keeps its earlier value when no file is found.
    oru::string16_t found;
    if (const oru::result_t rc = LookUpAgreementFile(tracer(), documents, localization, agreement.id,
                                                     agreement.version, product_type, found);
        rc < 0) {
      return rc;
    }
    path = found;
    return oru::sOk;
  });
}

}  // namespace agreements
