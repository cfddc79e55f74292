#include "vpn/adaptive_statistics_sender.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "common/dnx_statistics_send.h"
#include "platform_utils/signature_helper.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/locale_parts_provider.h"
#include "statistics/public/machine_id_service.h"
#include "vpn/vpn_connection.h"

namespace vpn {

namespace {

constexpr uint32_t kRegionLine = 57;
constexpr uint32_t kMachineIdLine = 88;

}  // namespace

uint32_t MapAdaptiveUserAction(uint32_t user_action) noexcept {
  switch (user_action) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
  }
}

uint32_t AdaptiveConnectionMode(const VpnActionSettings& settings, uint32_t user_action) noexcept {
  if (user_action != 0) return 2;
  if (settings.action == vpn_network_action::kStartVpn) return settings.notify ? 1 : 0;
  return 3;
}

void SendAdaptiveStatisticsForReason(oru::IServiceLocator* locator, oru::ITracer* tracer, VpnActionReason reason,
                                     const VpnActionSettings& settings, uint32_t user_action,
                                     const oru::string16_t& trigger) {
  AdaptiveStatisticsSender(locator, tracer).Send(EngineActionCode(reason), settings, user_action, trigger);
}

AdaptiveStatisticsSender::AdaptiveStatisticsSender(oru::IServiceLocator* locator, oru::ITracer* tracer)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)), m_tracer(tracer), m_sender(locator) {}

std::array<uint8_t, 32> AdaptiveStatisticsSender::TriggerId(const oru::string16_t& trigger) {
  statistics::IMachineIdService* raw = nullptr;
  oru::CheckResult(oru::GetInterface<statistics::IMachineIdService>(m_locator.get(), &raw),
                   kAdaptiveStatisticsSenderSource, kMachineIdLine);
  const oru::objptr_t<statistics::IMachineIdService> service(raw);
  oru::string16_t machine_id;
  oru::CheckResult(service->GetMachineIdString(machine_id, false), kAdaptiveStatisticsSenderSource, kMachineIdLine);
  const oru::string8_t utf8 = oru::text::Utf16ToMultiByte(machine_id);
  const oru::string8_t signature = signature_helper::GetMachineSignature(std::string_view(utf8.data(), utf8.size()));

  // The signature as UTF-16LE, of which only as many bytes as it has
  // characters are hashed.
  std::vector<uint8_t> wide;
  for (const char c : signature) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(0);
  }
  oru::string8_t narrow_trigger;
  oru::CheckResult(oru::text::detail::ConvertUtf16ToMultiByte(trigger.data(), trigger.data() + trigger.size(),
                                                              narrow_trigger),
                   kAdaptiveStatisticsSenderSource, kMachineIdLine + 4);

  std::array<uint8_t, 32> digest{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(context, wide.data(), signature.size()) == 1 &&
            EVP_DigestUpdate(context, narrow_trigger.data(), narrow_trigger.size()) == 1;
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw std::bad_alloc();
  return digest;
}

void AdaptiveStatisticsSender::Send(uint32_t scenario, const VpnActionSettings& settings, uint32_t user_action,
                                    const oru::string16_t& trigger) {
  using statistics::vpn::AdaptiveScenarioStatistics;
  if (!m_sender.EnsureTransport(statistics::StructureName(oru::SerObjTraits<AdaptiveScenarioStatistics>::eIID))) {
    return;
  }
  AdaptiveScenarioStatistics record;
  record.scenario = scenario;
  record.connectionMode = AdaptiveConnectionMode(settings, user_action);
  record.userAction = MapAdaptiveUserAction(user_action);
  oru::Check(settings.region.empty() || settings.region.size() == 2, kAdaptiveStatisticsSenderSource, kRegionLine);
  record.exitCountry[0] = settings.region.empty() ? 0 : static_cast<uint8_t>(settings.region[0]);
  record.exitCountry[1] = settings.region.empty() ? 0 : static_cast<uint8_t>(settings.region[1]);
  record.trigger = trigger;
  const std::array<uint8_t, 32> id = TriggerId(trigger);
  std::memcpy(record.triggerId, id.data(), id.size());
  vant::utils::LocalePartsProvider locale;
  locale.Parse(m_locator.get());
  locale.GetLocalization(&record.localization, &record.localizationCustomization);

  const oru::result_t rc = statistics::SendToDnx(m_sender, record, m_tracer);
  ORU_TRACE(m_tracer, 700, << "VPN adaptive statistics send result " << oru::detail::HexValue32{static_cast<uint32_t>(rc)}
                           << ":" << " scenario = " << scenario << "; trigger = " << trigger
                           << "; user action = " << record.userAction << "; connection mode = " << record.connectionMode
                           << "; region = " << settings.region << "; localization = " << record.localization
                           << "; customization = " << record.localizationCustomization);
}

}  // namespace vpn
