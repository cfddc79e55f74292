// The product update's download task: the logic's requests (download the
// new version, install it, start setup in the user's session) run one after
// another on a single job thread against one setup process wrapper, and each
// outcome goes back through the logic's setup events sink. Cancel and stop
// reach the wrapper at once from the caller's thread, which is how they cut
// a long download short.
//
// Threading: every operation returns without waiting for setup; the queued
// jobs never overlap. Going, the task waits for its queued jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "product_update/event_executor.h"
#include "product_update/public/download_task.h"
#include "product_update/setup_process_wrapper.h"

namespace bl::product_update {

class ProductUpdateTask final : public IProductUpdateTask {
 public:
  // Throws without the host's thread-pool factory. `sink` outlives the task.
  ProductUpdateTask(uintptr_t context, ISetupEventsSink* sink);
  ~ProductUpdateTask() override;
  ProductUpdateTask(const ProductUpdateTask&) = delete;
  ProductUpdateTask& operator=(const ProductUpdateTask&) = delete;

  void CancelDownloading() override;
  void Stop() override;
  void StartInteractive(bool with_old_data_dir) override;
  void StartDownload(const oru::string16_t& url, bool setup_downloaded, bool beta_product) override;
  // `use_installed_settings`: the old data folder; `product_setting_set`:
  // keep the protection.
  void StartInstallation(bool use_installed_settings, const oru::string16_t& content_id, bool product_setting_set,
                         bool beta_product) override;

 private:
  std::weak_ptr<SetupProcessWrapper> GetWrapper();
  // The queue's answer; a refused job is traced and never runs.
  oru::result_t Queue(std::function<void()> job);
  void RunDownload(const std::weak_ptr<SetupProcessWrapper>& weak, const std::u16string& url, bool skip_setup,
                   bool beta);
  void RunInstallation(const std::weak_ptr<SetupProcessWrapper>& weak, bool old_data, const std::u16string& content_id,
                       bool keep_protection, bool beta);
  void RunInteractive(const std::weak_ptr<SetupProcessWrapper>& weak, bool old_data);

  uintptr_t m_context;
  std::shared_ptr<SetupProcessWrapper> m_wrapper;
  std::unique_ptr<EventExecutor> m_executor;
  ISetupEventsSink* m_sink;
  std::atomic<uint32_t> m_stopped{0};
  std::mutex m_lock;
};

// The download task maker the product-update logic is given.
std::shared_ptr<IProductUpdateTask> MakeProductUpdateTask(oru::IServiceLocator* locator, ISetupEventsSink* sink);

}  // namespace bl::product_update
