/*
 * Carries out the update's downloads, installations and interactive starts as jobs posted to an
 * executor. Each Start method gets the shared SetupProcessWrapper from GetWrapper and queues a job
 * with a weak pointer to it; the matching Run method locks that pointer, drives the wrapper and,
 * for downloads and installations, reports to the sink. CancelDownloading and Stop bypass the
 * queue and act on the wrapper from the calling thread. Stop's flag is set once and not cleared
 * here.
 */
#include "product_update/product_update_task.h"

#include <functional>
#include <utility>

#include "product_update/public/product_update_detail.h"
#include "product_update/win32_specific.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/trace_stream.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/task";
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::u16string Std(const oru::string16_t& text) { return std::u16string(text.c_str(), text.size()); }

class Job final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit Job(std::function<void()> work) : m_work(std::move(work)) {}
  oru::result_t Run() override {
    // A job's failure stays in the job; the queue goes on with the next.
    try {
      m_work();
    } catch (...) {
      ManageExceptionWithHostTracer();
    }
    return 0;
  }

 private:
  std::function<void()> m_work;
};

}  // namespace

ProductUpdateTask::ProductUpdateTask(uintptr_t context, ISetupEventsSink* sink)
    : m_context(context), m_executor(std::make_unique<EventExecutor>(bv_oru::GetHostServiceLocator())), m_sink(sink) {}

ProductUpdateTask::~ProductUpdateTask() {
  // The jobs use the wrapper and this task: they end before either goes.
  m_executor->Stop();
}

// Builds the wrapper on first use, under m_lock, so that calls share one. After a failure
// m_wrapper stays empty: the caller gets an expired pointer and the next call tries again. The
// weak pointer keeps a waiting job from prolonging the wrapper's life.
std::weak_ptr<SetupProcessWrapper> ProductUpdateTask::GetWrapper() {
  std::lock_guard lock(m_lock);
  if (!m_wrapper) {
    try {
      m_wrapper = std::make_shared<SetupProcessWrapper>(m_context, m_sink);
    } catch (...) {
      // The job finds no wrapper and says so.
      ManageExceptionWithHostTracer();
    }
  }
  return m_wrapper;
}

// The negative result of a refused job goes back to the caller, which has to turn it into the
// event the sink expects; StartInteractive reports nothing and drops it.
oru::result_t ProductUpdateTask::Queue(std::function<void()> work) {
  oru::objptr_t<oru::IRunnable> job(new Job(std::move(work)));
  const oru::result_t rc = m_executor->Post(job.get());
  if (rc < 0) {
    oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, __LINE__, "m_executor->Post(job)", rc);
  }
  return rc;
}

void ProductUpdateTask::StartDownload(const oru::string16_t& url, bool setup_downloaded, bool beta_product) {
  if (m_stopped.load() != 0) return;
  std::weak_ptr<SetupProcessWrapper> weak = GetWrapper();
  // The logic waits for the download's end: a job that never runs ends it now.
  if (Queue([this, weak, url = Std(url), setup_downloaded, beta_product] {
        // The url was copied into the job, since the caller's string may be gone when this runs.
        RunDownload(weak, url, setup_downloaded, beta_product);
      }) < 0) {
    m_sink->OnDownloadFinished(-1, SetupDownloadInfo{});
  }
}

void ProductUpdateTask::StartInstallation(bool use_installed_settings, const oru::string16_t& content_id,
                                          bool product_setting_set, bool beta_product) {
  // m_stopped is not tested here but in RunInstallation, so that a stopped task still answers the
  // sink with a failed start.
  std::weak_ptr<SetupProcessWrapper> weak = GetWrapper();
  if (const oru::result_t rc =
          Queue([this, weak, use_installed_settings, id = Std(content_id), product_setting_set, beta_product] {
            RunInstallation(weak, use_installed_settings, id, product_setting_set, beta_product);
          });
      rc < 0) {
    m_sink->OnInstallationStartFailed(rc);
  }
}

void ProductUpdateTask::StartInteractive(bool with_old_data_dir) {
  std::weak_ptr<SetupProcessWrapper> weak = GetWrapper();
  Queue([this, weak, with_old_data_dir] { RunInteractive(weak, with_old_data_dir); });
}

void ProductUpdateTask::CancelDownloading() {
  if (m_stopped.load() != 0) return;
  ORU_TRACE(ModuleTracer(), 700, << "product update\tProductUpdateTask::CancelDownloading");
  std::shared_ptr<SetupProcessWrapper> wrapper;
  {
    std::lock_guard lock(m_lock);
    wrapper = m_wrapper;
  }
  // Called outside m_lock, so other threads can take it meanwhile; the copied shared pointer keeps
  // the wrapper alive. As a queued job, the cancel could wait behind the very download it is to
  // break. m_stopped stays clear, so a later download may start.
  if (wrapper) wrapper->CancelDownloading();
}

void ProductUpdateTask::Stop() {
  ORU_TRACE(ModuleTracer(), 700, << "product update\tProductUpdateTask::Stop");
  // Only the first call goes on. The flag is set before the wrapper is told, so an installation or
  // interactive job that begins afterwards sees it and starts no setup.
  if (m_stopped.exchange(1) != 0) return;
  std::shared_ptr<SetupProcessWrapper> wrapper;
  {
    std::lock_guard lock(m_lock);
    wrapper = m_wrapper;
  }
  if (wrapper) wrapper->StopDownloading();
}

void ProductUpdateTask::RunDownload(const std::weak_ptr<SetupProcessWrapper>& weak, const std::u16string& url,
                                    bool skip_setup, bool beta) {
  const std::shared_ptr<SetupProcessWrapper> wrapper = weak.lock();
  if (!wrapper) {
    bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tDownloadVerInfoOrDistr: no setup process");
    return;
  }
  int32_t status = -1;
  oru::result_t rc = wrapper->DownloadVerInfo(url, skip_setup, &status, beta);
  if (rc < 0) {
    // A failed call overrides whatever it left in status, so the steps below can test status
    // alone.
    status = -1;
    bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tDownloadVerInfo failed: %x", rc);
  }
  // If the version information gives 0 and the remaining download then fails, status ends as -1:
  // the sink hears -1 and the registry key below is not created. With skip_setup the setup was
  // there already, so its event is left out.
  if (status == 0) {
    if (!skip_setup) m_sink->OnSetupDownloaded();
    rc = wrapper->DownloadRemainingDistributive(&status, beta);
    if (rc < 0) {
      status = -1;
      bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tDownloadRemainingDistributive failed: %x", rc);
    }
  }
  SetupDownloadInfo info;
  wrapper->GetVersionInfo(&info);
  rc = m_sink->OnDownloadFinished(status, info);
  // The exception ends in Job::Run; a sink that answers with an error thus also keeps the registry
  // key from being created.
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  // Setup writes its results there, as the service's peer.
  if (status == 0) {
    detail::CreateRegistryKey(MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator()).KeyPath(), true);
  }
}

void ProductUpdateTask::RunInstallation(const std::weak_ptr<SetupProcessWrapper>& weak, bool old_data,
                                        const std::u16string& content_id, bool keep_protection, bool beta) {
  // Whenever no setup was started the logic hears of a failed start, so a
  // failed start never looks like one that runs.
  oru::result_t failure = kOperationCancelled;
  // Declared outside the try block, because an id the wrapper wrote before an exception must still
  // count in the decision at the end.
  uint32_t process_id = 0;
  try {
    if (m_stopped.load() != 0) {
      m_sink->OnInstallationStartFailed(failure);
      return;
    }
    const std::shared_ptr<SetupProcessWrapper> wrapper = weak.lock();
    if (!wrapper) {
      bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tStartInstallation: no setup process");
      m_sink->OnInstallationStartFailed(failure);
      return;
    }
    const oru::result_t key = detail::CreateProtectedKey();
    if (key < 0) {
      oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, __LINE__, "detail::CreateProtectedKey()", key);
      m_sink->OnInstallationStartFailed(key);
      return;
    }
    oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
    // The pieces are joined without a separator, so a new one must bring its own leading space.
    const std::u16string line = u"-s -force" + MakeRegistryKeySwitch(MakeProductUpdateKey(locator)) +
                                MakeRegistryKeySwitch(MakeProductTypeUpdateKey(locator)) +
                                MakeSetupCommandLine(old_data, content_id, keep_protection);
    const oru::result_t rc = wrapper->StartInstallation(line, &process_id, beta);
    ORU_TRACE(ModuleTracer(), 700, << "Start inst res: " << oru::detail::HexValue32(rc));
    // Counts only while process_id is 0: rc 0 then reports 0x80000051 and a negative rc reports
    // itself. With a process id of 4321 even a negative rc ends in OnInstallationStarted(4321).
    failure = rc < 0 ? rc : kOperationCancelled;
  } catch (...) {
    failure = ManageExceptionWithHostTracer();
  }
  // A setup that runs is watched and its result read, also when the
  // conversation with it broke.
  if (process_id != 0) {
    m_sink->OnInstallationStarted(process_id);
  } else {
    m_sink->OnInstallationStartFailed(failure);
  }
}

void ProductUpdateTask::RunInteractive(const std::weak_ptr<SetupProcessWrapper>& weak, bool old_data) {
  if (m_stopped.load() != 0) return;
  const std::shared_ptr<SetupProcessWrapper> wrapper = weak.lock();
  if (!wrapper) {
    bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tStartInteractive: no setup process");
    return;
  }
  const std::u16string arguments = old_data ? MakeOldProductDataDirArg() : std::u16string();
  const oru::result_t rc = wrapper->StartInteractive(arguments);
  // The exception ends in Job::Run, and the sink gets no event for an interactive start.
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
}

// Returns null when the task cannot be built, so the caller has to test for it.
std::shared_ptr<IProductUpdateTask> MakeProductUpdateTask(oru::IServiceLocator* locator, ISetupEventsSink* sink) {
  try {
    return std::make_shared<ProductUpdateTask>(reinterpret_cast<uintptr_t>(locator), sink);
  } catch (...) {
    ManageExceptionWithHostTracer();
    return nullptr;
  }
}

}  // namespace bl::product_update
