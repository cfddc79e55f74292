/*
 * Turns the progress of single sending stages into one overall percentage for an observer, and
 * builds the names and paths used for dumps and archives. Each working stage owns a span of the
 * scale, fixed at construction by a base and a weight; SetProgress places a stage's own percentage
 * inside that span and notifies the observer only of changes.
 */
#include "diagnostics/error_report_sending.h"

#include <cmath>

#include "core/lifecycle/product_environment.h"
#include "platform_utils/path_helpers.h"

namespace error_reporting {

namespace {

size_t IndexOf(SendingStage stage) noexcept {
  // A negative stage becomes a huge unsigned number, so it too lands on index 6.
  const auto i = static_cast<size_t>(stage);
  return i < 7 ? i : 6;
}

}  // namespace

SenderProgressModel::SenderProgressModel(bool with_system_info, IReportsSendingObserver* observer) noexcept
    : m_observer(observer) {
  m_weights[IndexOf(SendingStage::Preparing)] = 0.05;
  m_weights[IndexOf(SendingStage::SystemInfo)] = with_system_info ? 0.5 : 0.0;
  m_weights[IndexOf(SendingStage::Packing)] = with_system_info ? 0.2 : 0.4;
  m_weights[IndexOf(SendingStage::Sending)] = with_system_info ? 0.25 : 0.55;
  const SendingStage chain[] = {SendingStage::Preparing, SendingStage::SystemInfo, SendingStage::Packing,
                                SendingStage::Sending};
  m_bases[IndexOf(SendingStage::Preparing)] = 0;
  // Each base is the previous base plus that stage's share. With system info the bases are 0, 5,
  // 55 and 75; without it 0, 5, 5 and 45, the system info stage taking no room.
  for (size_t k = 0; k + 1 < std::size(chain); ++k) {
    m_bases[IndexOf(chain[k + 1])] =
        m_bases[IndexOf(chain[k])] + static_cast<uint32_t>(std::trunc(m_weights[IndexOf(chain[k])] * 100.0));
  }
  m_bases[IndexOf(SendingStage::Done)] = 100;
  m_bases[IndexOf(SendingStage::Aborted)] = 100;
}

uint32_t SenderProgressModel::Base(SendingStage stage) const noexcept { return m_bases[IndexOf(stage)]; }
double SenderProgressModel::Weight(SendingStage stage) const noexcept { return m_weights[IndexOf(stage)]; }

void SenderProgressModel::SetProgress(SendingStage stage, uint32_t percent) {
  if (stage != m_stage) {
    m_stage = stage;
    if (m_observer != nullptr) m_observer->OnStageChanged(static_cast<int32_t>(stage));
  }
  // The percentage is expected within 0 to 100. With system info, packing at 50 gives 55 + 10 =
  // 65; at 52 the 10.4 is cut to 10, the result is 65 again and the observer hears nothing.
  const auto overall =
      static_cast<int32_t>(Base(stage) + static_cast<uint32_t>(std::trunc(static_cast<double>(percent) * Weight(stage))));
  if (overall == m_overall) return;
  m_overall = overall;
  if (m_observer != nullptr) m_observer->OnProgressChanged(static_cast<uint32_t>(overall));
}

oru::string16_t DefaultDumpPrefix(const platform::ProductInfo& info) {
  return info.record().base_product_short_name;
}

oru::string16_t GetDumpPrefix(const platform::ProductInfo& info) {
  // A non-empty expansion wins over the product's short name.
  oru::string16_t prefix = info.ExpandPath(oru::string16_t(u"DumpPrefixOverride"));
  if (!prefix.empty()) return prefix;
  return DefaultDumpPrefix(info);
}

oru::string16_t MakeArchivePath(const platform::ProductInfo& info, const oru::string16_t& dumps_folder,
                                const oru::string16_t& base_name, const oru::string16_t& extension) {
  const platform::ProductEnvironment environment(info);
  oru::string16_t name(base_name);
  name.push_back(u'.');
  name.append(extension);
  const oru::string16_t file = environment.MakeTraceFileName(environment.GetProductType(), name);
  const char16_t* first = file.c_str();
  oru::string16_t path(dumps_folder);
  // Only the file-name part of the generated name is used, so the archive lands in dumps_folder
  // whatever folder that name carries.
  oru::filesystem::PathAppend(path, oru::filesystem::FindFileName(first, first + file.size()));
  return path;
}

bool HasFileType(const ErrorReportsSenderSettings& settings, uint32_t type) noexcept {
  for (const ReportFileToSend& file : settings.files) {
    if (file.info.type == type) return true;
  }
  return false;
}

}  // namespace error_reporting
