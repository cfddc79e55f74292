// The host's in-product message component as tests drive it (IIpmComponent
// 0x76845167). GetRawContent gives what a test stored for the (serid,
// locale tag) pair; with nothing stored for the pair, the built-in contents
// of that type from the module's IStaticContentStore (0xB650FD2D), asked of
// the locator on each call (their filters go unevaluated). Every call is
// recorded and GetRawContent fails on demand. Statistics texts are kept as
// they come. Production starts with an empty store.
//
// The task "IpmService" is made, once, at the first UpdateContent, when the
// product that adjusts its settings is running: a fresh
// in_product_marketing::IpmSettings carrying the installation's index
// address (SetSettings) goes with the task's name to the configurator (the
// service-configuration source), and what comes back is kept: the address
// UpdateContent fetches and the custom content folder.
//
// UpdateContent downloads the content index named by the task's settings,
// on the process's thread pool (a finished update holds no thread), through
// the host's HTTP client (0x8C2A356B), having every server chain judged by
// the handler the object registry holds under 0x09F09E4C; the callback then
// hears once: 0 and the index's "secondsTillNextRequest" (seconds), or the
// failure (a refused certificate, a failed request, a status other than
// 200). Without an https index address: 0x80000063 and no callback.
//
// HostRawContent is the raw content tests store: a copy of a structure with
// its id, folder and state word, of source 1 (content from the host).
//
// IpmComponentProviderSimulation is the loader's facade handing it out.
//
// Host objects, not counted in the module object count. The locator is
// borrowed: it holds the component, not the other way round. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipm/public/content.h"
#include "ipm/public/ipm_component.h"
#include "ipm/public/ipm_settings.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class HostObjectRegistry;

class HostRawContent final : public oru::UncountedObjectImpl<ipm::IRawContent, ipm::IContentSource> {
 public:
  static oru::objptr_t<HostRawContent> Create(const ipm::ContentId& id, const oru::anydescrptr_holder_t<>& structure,
                                              oru::string16_t folder = oru::string16_t(), uint32_t state = 0);

  oru::result_t GetId(ipm::ContentId* id) override;
  oru::result_t GetContentState(uint32_t* state) override;
  // The held structure, kept by this object (no allocator).
  oru::result_t GetContent(oru::anyptr_holder_t* content) override;
  oru::result_t Reserved6() override;
  oru::result_t GetContentFolder(oru::string16_t* folder) override;
  oru::result_t GetSource(uint32_t* source) override;

 private:
  HostRawContent(const ipm::ContentId& id, const oru::anydescrptr_holder_t<>& structure, oru::string16_t folder,
                 uint32_t state);
  ~HostRawContent() override = default;

  const ipm::ContentId m_id;
  const oru::anydescrptr_holder_t<> m_structure;
  const oru::string16_t m_folder;
  const uint32_t m_state;
};

class IpmComponentSimulation final : public oru::UncountedObjectImpl<ipm::IIpmComponent> {
 public:
  struct Call {
    std::string operation;  // "GetRawContent" or "UpdateContent"
    oru::types::serid_t serid = 0;
    std::u16string locale;
    friend bool operator==(const Call&, const Call&) = default;
  };

  static oru::objptr_t<IpmComponentSimulation> Create(oru::IServiceLocator* locator);

  oru::result_t GetRawContent(oru::types::serid_t serid, const char16_t* locale,
                              ipm::RawContentVector* contents) override;
  oru::result_t UpdateContent(uint32_t reserved, const oru::types::vector_t<oru::types::serid_t>& serids,
                              ipm::IContentUpdateCallback* callback, uint32_t* request) override;
  // Keeps a copy of each text; answers the chosen result (0 by default).
  oru::result_t ReceiveStatistics(const ipm::IpmTextRanges& texts) override;

  void Store(oru::types::serid_t serid, const std::u16string& locale, std::vector<oru::objptr_t<ipm::IRawContent>> contents);
  // The content index address the installation gives the host task.
  void SetSettings(const std::u16string& index_url);
  // Where the task's settings go to be adjusted before they take effect
  // (none: they stay as made).
  using TaskConfigurator =
      std::function<oru::result_t(const char16_t* name, const oru::anydescrptr_holder_t<>* settings)>;
  void SetTaskConfigurator(TaskConfigurator configurator);
  // The task's settings as kept (default ones before the task is made).
  in_product_marketing::IpmSettings TaskSettings() const;
  // Where UpdateContent finds the certificate handler (borrowed; null: none).
  void SetObjectRegistry(HostObjectRegistry* registry);
  // Returns when every update started has called its callback and ended.
  void WaitForUpdates();
  // Updates started whose work has not ended yet.
  size_t UpdatesInProgress() const;
  // 0 ends the failure.
  void FailGetRawContent(oru::result_t result);
  void AnswerReceiveStatistics(oru::result_t result);
  // Every text received, in order, and the number of ReceiveStatistics calls.
  std::vector<std::string> ReceivedStatistics() const;
  size_t ReceiveStatisticsCalls() const;
  std::vector<Call> Calls() const;

 private:
  explicit IpmComponentSimulation(oru::IServiceLocator* locator) : m_locator(locator) {}
  ~IpmComponentSimulation() override { WaitForUpdates(); }

  // The index download: 0 and the interval, or the failure.
  oru::result_t Download(const std::u16string& url, uint32_t* seconds);
  // Makes the task once; outside the lock, since its subscribers may call
  // back into the component.
  void MakeTask();

  oru::IServiceLocator* const m_locator;
  mutable std::mutex m_lock;
  std::map<std::pair<oru::types::serid_t, std::u16string>, std::vector<oru::objptr_t<ipm::IRawContent>>> m_store;
  oru::result_t m_failure = 0;
  std::vector<Call> m_calls;
  oru::result_t m_receive_answer = 0;
  std::vector<std::string> m_statistics;
  size_t m_receive_calls = 0;
  std::u16string m_index_url;
  TaskConfigurator m_configurator;
  std::once_flag m_task_made;
  in_product_marketing::IpmSettings m_task_settings;
  HostObjectRegistry* m_registry = nullptr;
  uint32_t m_requests = 0;  // updates started
  // Shared with each update's end, which tells it after its work is done.
  struct Updates {
    mutable std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
  };
  const std::shared_ptr<Updates> m_updates = std::make_shared<Updates>();
};

// The loader's facade (IIpmComponentProvider 0xD2E75B7B) as tests drive it:
// GetService hands out the component it was made with, or a failure set on
// demand (0x80000063 as while the product stops). The parameters manager is
// not simulated (0x80000043). Holds the component; thread-safe.
class IpmComponentProviderSimulation final : public oru::UncountedObjectImpl<ipm::IIpmComponentProvider> {
 public:
  static oru::objptr_t<IpmComponentProviderSimulation> Create(oru::objptr_t<ipm::IIpmComponent> component);

  oru::result_t GetService(ipm::IIpmComponent** component) override;
  oru::result_t GetParamsManager(ipm::IParamsManager** manager) override;

  // 0 ends the failure.
  void FailGetService(oru::result_t result);
  uint32_t GetServiceCalls() const;

 private:
  explicit IpmComponentProviderSimulation(oru::objptr_t<ipm::IIpmComponent> component)
      : m_component(std::move(component)) {}
  ~IpmComponentProviderSimulation() override = default;

  const oru::objptr_t<ipm::IIpmComponent> m_component;
  mutable std::mutex m_lock;
  oru::result_t m_failure = 0;
  uint32_t m_calls = 0;
};

// Registers an empty simulation under 0x76845167 with the locator, and the
// component's content subscription and parameters manager
// (RegisterIpmHostServices); `out` (when given) receives the simulation. 0,
// or the first registration's failure.
oru::result_t RegisterIpmComponentSimulation(ServiceLocator& locator,
                                             oru::objptr_t<IpmComponentSimulation>* out = nullptr);

}  // namespace oru_host
