// The download task of the product update: it downloads the distributive and
// starts setup on a worker of its own and reports through the setup events
// sink it was made with. The task's maker is registered by the part of the
// product that builds the task; without one the logic has no task.
//
// Threading: every operation returns at once; the maker is set before the
// logic first asks for a task and may be read from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "product_update/public/setup_events.h"
#include "runtime/basic_string.h"
#include "runtime/service_locator.h"

namespace bl::product_update {

class IProductUpdateTask {
 public:
  virtual ~IProductUpdateTask() = default;

  virtual void CancelDownloading() = 0;
  virtual void Stop() = 0;
  // Queued; `with_old_data_dir` adds the old product data folder parameter.
  virtual void StartInteractive(bool with_old_data_dir) = 0;
  // Queued unless the task was stopped; the end comes through the sink.
  virtual void StartDownload(const oru::string16_t& url, bool setup_downloaded, bool beta_product) = 0;
  // Queued silent start of the downloaded setup; the outcome comes through
  // the sink.
  virtual void StartInstallation(bool use_installed_settings, const oru::string16_t& content_id,
                                 bool product_setting_set, bool beta_product) = 0;
};

// Makes a task over the logic's service locator that reports to `sink`
// (which outlives it); null when it cannot.
using DownloadTaskMaker = std::shared_ptr<IProductUpdateTask> (*)(oru::IServiceLocator* locator,
                                                                  ISetupEventsSink* sink);

namespace detail {
inline std::atomic<DownloadTaskMaker>& DownloadTaskMakerSlot() noexcept {
  static std::atomic<DownloadTaskMaker> maker{nullptr};
  return maker;
}
}  // namespace detail

// Null removes the maker.
inline void SetDownloadTaskMaker(DownloadTaskMaker maker) noexcept { detail::DownloadTaskMakerSlot().store(maker); }
inline DownloadTaskMaker GetDownloadTaskMaker() noexcept { return detail::DownloadTaskMakerSlot().load(); }

}  // namespace bl::product_update
