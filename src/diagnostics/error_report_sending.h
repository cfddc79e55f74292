// The small operations every step of an error-report sending shares: the
// progress model that turns a stage's percentage into an overall one and
// tells the observer, the naming of report archives, the product's
// dump-file prefix, and the sender's tests of its stop word and its files.
//
// Threading: the progress model belongs to the sending thread; the free
// functions run on any thread (the stop word is read atomically).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/lifecycle/product_info.h"
#include "diagnostics/public/error_reports.h"
#include "runtime/basic_string.h"

namespace error_reporting {

class SenderProgressModel {
 public:
  // The observer is not owned and may be null.
  SenderProgressModel(bool with_system_info, IReportsSendingObserver* observer) noexcept;

  // A new stage becomes current (OnStageChanged first); then the overall
  // value base + truncation of percent x weight is told when it changed.
  void SetProgress(SendingStage stage, uint32_t percent);

  SendingStage stage() const noexcept { return m_stage; }
  int32_t overall() const noexcept { return m_overall; }
  uint32_t Base(SendingStage stage) const noexcept;
  double Weight(SendingStage stage) const noexcept;

 private:
  IReportsSendingObserver* m_observer;
  double m_weights[7] = {};
  uint32_t m_bases[7] = {};
  SendingStage m_stage = SendingStage::NotStarted;
  int32_t m_overall = -1;
};

// "DumpPrefixOverride" of the product when it is not empty, else the
// product's default dump prefix.
oru::string16_t GetDumpPrefix(const platform::ProductInfo& info);
// The prefix of dumps the product writes when nothing overrides it: the
// product's short name, the start of its report file names.
oru::string16_t DefaultDumpPrefix(const platform::ProductInfo& info);

// dumps_folder joined with
// <type>.<major>.<minor>.<build>.<revision><hotfix>_MM.DD_hh.mm_<pid>.<base>.<extension>
// (local time).
oru::string16_t MakeArchivePath(const platform::ProductInfo& info, const oru::string16_t& dumps_folder,
                                const oru::string16_t& base_name, const oru::string16_t& extension);

inline bool IsStopRequested(const std::atomic<bool>& stop_requested) noexcept { return stop_requested.load(); }
// Whether a file of `type` is among the settings' files.
bool HasFileType(const ErrorReportsSenderSettings& settings, uint32_t type) noexcept;

}  // namespace error_reporting
