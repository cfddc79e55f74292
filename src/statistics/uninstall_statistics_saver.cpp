#include "statistics/uninstall_statistics_saver.h"

#include <cstdio>
#include <exception>
#include <string>

#include "common/agreements.h"
#include "common/environment_variables.h"
#include "core/persistence/persistent_param.h"
#include "core/public/system_info_provider.h"
#include "core/support/formatting.h"
#include "platform_utils/guid_utils.h"
#include "platform_utils/signature_helper.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"
#include "statistics/public/locale_parts_provider.h"
#include "win32/system/guid_text.h"
#include "win32/system/version.h"

namespace dnx {

namespace {

constexpr uint32_t kGdprLine = 114;

int StoiOf(const oru::string16_t& text) {
  const std::string narrow(text_utils::Utf16ToUtf8(text).c_str());
  return std::stoi(narrow);
}

}  // namespace

oru::string16_t FormatBytesAsGuidText(const std::array<uint8_t, 16>& b) {
  return ::win32::text::GuidText<oru::string16_t>(b.data(), ::win32::text::HexCase::kUpper,
                                                  ::win32::text::GuidBraces::kNone);
}

std::array<uint8_t, 16> GuidTextToBytes(const oru::string8_t& text) {
  std::array<uint8_t, 16> bytes = platform_utils::NormalizeGuidHex(text_utils::Utf8ToUtf16(text).view());
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
  std::swap(bytes[4], bytes[5]);
  std::swap(bytes[6], bytes[7]);
  return bytes;
}

oru::string8_t StripBraces(const oru::string8_t& text) {
  std::string kept;
  for (const char c : text.view()) {
    if (c != '{' && c != '}') kept.push_back(c);
  }
  return oru::string8_t(kept.c_str());
}

UninstallStatisticsSaver::UninstallStatisticsSaver(oru::ITracer* tracer, oru::IServiceLocator* locator,
                                                   diagnostics::IMachineId* machine_id,
                                                   edition::ICustomBuildInfoProvider* custom_build,
                                                   bl::IPersistentStorage* storage)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_machine_id(oru::objptr_t<diagnostics::IMachineId>::share(machine_id)),
      m_custom_build(oru::objptr_t<edition::ICustomBuildInfoProvider>::share(custom_build)),
      m_storage(oru::objptr_t<bl::IPersistentStorage>::share(storage)) {}

oru::string16_t UninstallStatisticsSaver::Expand(const char16_t* text) const {
  try {
    const oru::objptr_t<IEnvironment> environment = oru::GetInterfaceChecked<IEnvironment>(m_locator.get());
    return environment::ExpandWithEnvironment(*environment, text, oru::string16_t());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return oru::string16_t();
  }
}

bool UninstallStatisticsSaver::IsAccepted(const std::vector<licensing::agreements::AcceptanceFact>& facts,
                                          const char* id) const {
  for (const auto& fact : facts) {
    if (fact.agreementId.view() == std::string_view(id)) return fact.accepted;
  }
  ORU_TRACE(m_tracer.get(), 300, << "Fill uninstall statistics: agreement with id " << id
                                 << " not found, defaults to not accepted");
  return false;
}

void UninstallStatisticsSaver::FillIdentifiers(const oru::string8_t& locale, UninstallEvent& event) {
  InstallEventBase& record = event.base;
  oru::string16_t machine_id;
  if (const oru::result_t rc = m_machine_id->GetMachineIdString(machine_id, false); oru::Failed(rc)) {
    ORU_TRACE(m_tracer.get(), 300, << "Fill uninstall statistics: Get Machine Id error "
                                   << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  }
  if (!machine_id.empty()) {
    record.machineId = text_utils::Utf16ToUtf8(machine_id);
    // The signature is of the text as stored, braces and all.
    const std::array<uint8_t, 16> installation =
        GuidTextToBytes(signature_helper::GetMachineSignature(record.machineId.view()));
    for (const uint8_t b : installation) record.installationId.push_back(b);
    record.machineId = StripBraces(record.machineId);
  }
  record.ppcsId = static_cast<uint32_t>(StoiOf(Expand(u"%PpcsID%")));

  oru::string8_t language, script, region, customization;
  if (common::SplitLocalization(locale, &language, &script, &region, &customization)) {
    std::string text(language.view());
    for (const oru::string8_t* part : {&script, &region}) {
      if (part->empty()) continue;
      text += '-';
      text += part->view();
    }
    record.localization = oru::string8_t(text.c_str());
    record.localizationCustomization = customization;
  } else {
    record.localization = locale;
    record.localizationCustomization = oru::string8_t();
  }

  uint32_t application = 0;
  const oru::result_t app_rc = m_custom_build->GetApplicationId(&application);
  ORU_TRACE(m_tracer.get(), 700, << "App id: " << application << ", err: "
                                 << oru::detail::HexValue32(static_cast<uint32_t>(app_rc)));
  record.applicationId = application;

  record.osType = 1;
  win32::OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (win32::GetVersionExA(&version)) {
    record.osMajorVer = version.dwMajorVersion;
    record.osMinorVer = version.dwMinorVersion;
    record.osBuildNumber = version.dwBuildNumber;
    record.osServicePackNumber = version.wServicePackMajor;
    record.osEdition = version.wSuiteMask;
    record.osProductType = version.wProductType;
  }
  bool is64 = false;
  oru::objptr_t<ISystemInfoProvider> system;
  if (m_locator->GetInterface(ISystemInfoProvider::iid, 0, system.put_void()) >= 0 && system) {
    uint32_t unused = 0;
    system->IsOs64Bit(&unused, &is64);
    uint32_t edition = 0;
    uint32_t edition_ex = 0;
    if (system->GetOsEdition(&edition, &edition_ex) >= 0) {
      record.osEdition = edition;
      record.osEditionEx = edition_ex;
    }
  }
  record.osBits = is64 ? 64 : 32;

  const oru::string16_t pc_type = Expand(u"%PcType%");
  record.pcType = pc_type.empty() ? 0 : static_cast<uint32_t>(StoiOf(pc_type));

  const oru::string16_t visitor = Expand(u"%WebVisitorId%");
  if (!visitor.empty()) {
    try {
      const std::array<uint8_t, 16> bytes = platform_utils::StringToGuid(visitor.c_str());
      std::copy(bytes.begin(), bytes.end(), record.webVisitorId);
    } catch (const std::exception& e) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to convert Web visitor ID (" << visitor << "), err: "
                                     << (e.what() != nullptr ? e.what() : "(null)"));
    }
  }
}

void UninstallStatisticsSaver::Fill(const oru::string8_t& locale, const Generate& generate, const Store& store) {
  const oru::string16_t gdpr_text = Expand(u"%UseGDPR%");
  if (gdpr_text.empty() || gdpr_text[0] == u'%') {
    throw oru::CheckFailedException(kUninstallStatisticsSaverSource, kGdprLine,
                                    oru::string16_t(u"UseGDPR flag is empty, skip statistics"));
  }
  const oru::string16_t pcid_text = Expand(u"%PCID%");
  const bool gdpr = environment::ParseUnsignedDecimal(gdpr_text.c_str()) > 0;

  std::vector<licensing::agreements::AcceptanceFact> facts;
  oru::objptr_t<licensing::agreements::IAgreementsManager> manager;
  if (m_locator->GetInterface(licensing::agreements::IAgreementsManager::iid, 0, manager.put_void()) >= 0 && manager) {
    oru::types::vector_t<licensing::agreements::AcceptanceFact> all;
    const oru::result_t rc = manager->GetAllAcceptanceFacts(&all);
    if (oru::Failed(rc)) {
      ORU_TRACE(m_tracer.get(), 700, << "Fill uninstall statistics: unable to get all agreements states, err: "
                                     << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
    } else {
      facts.assign(all.begin(), all.end());
    }
  }

  UninstallEvent record;
  FillIdentifiers(locale, record);

  std::lock_guard lock(m_lock);
  bl::PersistentParam<uint32_t> bundle_param;
  bundle_param.Create(m_storage.get(), "", "BundleProductType", 0, m_tracer.get());
  uint32_t bundle = bundle_param.Get();
  std::array<uint8_t, 16> pcid = platform_utils::StringToGuid(pcid_text.c_str());

  if (!gdpr) {
    if (!IsAccepted(facts, agreements::kDnxStatementName)) record.base.osAdditionalInfo = oru::string16_t();
  } else if (!IsAccepted(facts, "Marketing")) {
    record.base.machineId = text_utils::Utf16ToUtf8(FormatBytesAsGuidText({}));
    record.base.installationId.clear();
    record.base.osAdditionalInfo = oru::string16_t();
    std::fill(std::begin(record.base.webVisitorId), std::end(record.base.webVisitorId), uint8_t{0});
    pcid.fill(0);
    bundle = 0;
  }

  const struct {
    const char* name;
    uint32_t code;
    uint32_t category;
  } outcomes[] = {{"SuccessUninstallStat", 0, 0}, {"CancelUninstallStat", 1602, 1}, {"FailUninstallStat", 1603, 9}};
  for (const auto& outcome : outcomes) {
    record.base.errorCode = outcome.code;
    record.base.errorCategory = outcome.category;
    // The ids go to the packet; the trace shows them masked.
    UninstallEvent shown = record;
    if (!shown.base.machineId.empty()) shown.base.machineId = oru::string8_t("<hidden>");
    shown.base.installationId.clear();
    std::fill(std::begin(shown.base.webVisitorId), std::end(shown.base.webVisitorId), uint8_t{0});
    oru::string8_t json;
    try {
      platform::helpers::FormatObject(m_locator.get(), json, shown);
    } catch (const std::exception&) {
      json = oru::string8_t("(not formatted)");
    }
    ORU_TRACE(m_tracer.get(), 700, << outcome.name << ": " << json);
    const std::string packet = generate(record, pcid, bundle);
    store(packet, outcome.name);
  }
}

}  // namespace dnx
