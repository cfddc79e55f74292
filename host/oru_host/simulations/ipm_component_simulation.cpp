/*
 * Simulates the message component: it serves stored or built-in contents, downloads the content
 * index and keeps statistics texts. An update first makes the task, which may replace the index
 * address, then queues a work item that downloads the index and reports to the callback. m_lock
 * guards the component's own state and is released before calls into the content store, the
 * configurator or the network. The count of running updates has its own mutex in a shared block,
 * so the end of an update can report without touching the component. The provider hands out the
 * component, and the registration function connects it to the locator and the object registry.
 */
#include "oru_host/simulations/ipm_component_simulation.h"

#include <new>

#include "ipm/public/content_requests.h"
#include "ipm/public/https_certificate_handler.h"
#include "ipm/public/static_content.h"
#include "oru_host/network/http_client.h"
#include "oru_host/simulations/ipm_host_services.h"
#include "platform_utils/public/http_client.h"
#include "runtime/result.h"
#include "oru_host/framework/call_records.h"
#include "win32/processes/threads.h"

namespace oru_host {

// --- HostRawContent ---

HostRawContent::HostRawContent(const ipm::ContentId& id, const oru::anydescrptr_holder_t<>& structure,
                               oru::string16_t folder, uint32_t state)
    : m_id(id), m_structure(structure), m_folder(std::move(folder)), m_state(state) {}

oru::objptr_t<HostRawContent> HostRawContent::Create(const ipm::ContentId& id,
                                                     const oru::anydescrptr_holder_t<>& structure,
                                                     oru::string16_t folder, uint32_t state) {
  return oru::objptr_t<HostRawContent>(new HostRawContent(id, structure, std::move(folder), state));
}

oru::result_t HostRawContent::GetId(ipm::ContentId* id) {
  if (id == nullptr) return oru::eInvalidArgument;
  *id = m_id;
  return oru::sOk;
}

oru::result_t HostRawContent::GetContentState(uint32_t* state) {
  if (state == nullptr) return oru::eInvalidArgument;
  *state = m_state;
  return oru::sOk;
}

oru::result_t HostRawContent::GetContent(oru::anyptr_holder_t* content) {
  if (content == nullptr) return oru::eInvalidArgument;
  content->value = m_structure.value();
  // A holder without a descriptor is reported with serid 0.
  content->serid = m_structure.descriptor() != nullptr ? m_structure.descriptor()->serid : 0;
  content->allocator = oru::abi_v1_allocator();
  return oru::sOk;
}

oru::result_t HostRawContent::Reserved6() { return oru::eNotImplemented; }

oru::result_t HostRawContent::GetContentFolder(oru::string16_t* folder) {
  if (folder == nullptr) return oru::eInvalidArgument;
  // The string copy may allocate; the exception is turned into a result code here instead of
  // leaving the interface method.
  try {
    *folder = m_folder;
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t HostRawContent::GetSource(uint32_t* source) {
  if (source == nullptr) return oru::eInvalidArgument;
  *source = 1;
  return oru::sOk;
}

// --- IpmComponentSimulation ---

oru::objptr_t<IpmComponentSimulation> IpmComponentSimulation::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<IpmComponentSimulation>(new IpmComponentSimulation(locator));
}

oru::result_t IpmComponentSimulation::GetRawContent(oru::types::serid_t serid, const char16_t* locale,
                                                    ipm::RawContentVector* contents) {
  try {
    // A null locale is looked up as the empty tag, the same key as Store with an empty locale.
    const std::u16string tag = locale != nullptr ? std::u16string(locale) : std::u16string();
    {
      std::lock_guard lock(m_lock);
      // Recorded before the checks below, so failed calls and calls with a null `contents` are in
      // the record too. The chosen failure is tested before the null check and wins when both
      // apply.
      if (::oru_host::KeepsCallRecords()) m_calls.push_back(Call{"GetRawContent", serid, tag});
      if (m_failure < 0) return m_failure;
      if (contents == nullptr) return oru::eInvalidArgument;
      // The pair must match exactly; there is no fallback from one locale to another. A pair
      // stored with an empty vector counts as found and gives an empty success, which keeps the
      // built-in contents out.
      if (const auto it = m_store.find({serid, tag}); it != m_store.end()) {
        // Filled apart and moved at the end, so running out of memory halfway leaves the caller's
        // vector as it was.
        ipm::RawContentVector found;
        for (const auto& content : it->second) found.push_back(content);
        *contents = std::move(found);
        return oru::sOk;
      }
    }
    // Nothing stored: the built-in contents of the type, outside the lock
    // (the store is the module's).
    ipm::RawContentVector found;
    ipm::IStaticContentStore* raw = nullptr;
    // Without a locator or a content store the call still succeeds, with no contents.
    if (m_locator != nullptr && m_locator->GetInterface(ipm::IStaticContentStore::iid, 0, reinterpret_cast<void**>(&raw)) >= 0 &&
        raw != nullptr) {
      // Takes over the reference GetInterface returned, so it is released on each way out.
      const oru::objptr_t<ipm::IStaticContentStore> store(raw);
      oru::types::vector_t<ipm::StaticContentDescriptor> descriptors;
      // Failing to list the descriptors fails the whole call, whereas a single content that cannot
      // be fetched is skipped below.
      if (const oru::result_t rc = store->GetDescriptors(&descriptors); rc < 0) return rc;
      for (const ipm::StaticContentDescriptor& descriptor : descriptors) {
        if (descriptor.serid != serid) continue;
        oru::objptr_t<ipm::IRawContent> content;
        if (store->GetContent(descriptor, &content) >= 0 && content) found.push_back(std::move(content));
      }
    }
    *contents = std::move(found);
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t IpmComponentSimulation::UpdateContent(uint32_t, const oru::types::vector_t<oru::types::serid_t>& serids,
                                                    ipm::IContentUpdateCallback* callback, uint32_t* request) {
  try {
    // Must come before the lock: MakeTask takes m_lock itself and the mutex is not recursive. It
    // must also come before the address is tested, because the configurator may change it.
    MakeTask();
    std::lock_guard lock(m_lock);
    if (::oru_host::KeepsCallRecords()) m_calls.push_back(Call{"UpdateContent", serids.empty() ? 0 : serids[0], std::u16string()});
    // Only an exact "https" scheme: the index is never fetched in the clear.
    if (m_index_url.rfind(u"https://", 0) != 0) return oru::MakeResult(0x80000063);
    if (callback == nullptr) return oru::eInvalidArgument;
    // The update runs after this call has returned, so it needs its own reference to the callback.
    const auto held = oru::objptr_t<ipm::IContentUpdateCallback>::share(callback);
    // Copied because the work runs without m_lock, while SetSettings may replace the member.
    const std::u16string url = m_index_url;
    // The pool's thread goes back to it when the update ends; only the count
    // of those in progress stays here, for the stop to wait on.
    std::function<void()> work = [this, held, url] {
      // The raw `this` in the work item relies on the destructor, which waits for the running
      // count to reach 0 before the members go away.
      uint32_t seconds = 0;
      const oru::result_t rc = Download(url, &seconds);
      static_cast<void>(held->OnResponse(rc, rc < 0 ? 0 : seconds));
    };
    // Captures the shared block and not `this`: once the count reaches 0 a waiting destructor may
    // finish, while this function still has to notify and unlock.
    std::function<void()> ended = [updates = m_updates] {
      std::lock_guard counting(updates->mutex);
      --updates->running;
      updates->ended.notify_all();
    };
    {
      // Counted before queueing. A quick work item could otherwise end first and decrement the
      // unsigned count below 0.
      std::lock_guard counting(m_updates->mutex);
      ++m_updates->running;
    }
    // When the pool takes no work, the count is given back so that WaitForUpdates does not wait
    // for this update, and no request number is used up.
    if (!win32::QueueWorkItem(std::move(work), std::move(ended))) {
      std::lock_guard counting(m_updates->mutex);
      --m_updates->running;
      m_updates->ended.notify_all();
      return oru::eUnexpected;
    }
    // Numbers start at 1. m_lock is still held here and Download begins by taking it, so the
    // callback cannot be called before `*request` is written.
    ++m_requests;
    if (request != nullptr) *request = m_requests;
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

namespace {

// The server chains of the index download go to the module's handler.
class CertificateCheckAdapter final : public oru::UncountedObjectImpl<ICertificateCheckCallback> {
 public:
  // The handler may be null; each check then answers eNoInterface with `*trusted` false.
  explicit CertificateCheckAdapter(oru::objptr_t<oru::IObject> handler) : m_handler(std::move(handler)) {}
  oru::result_t CheckCertificate(uint32_t, const char16_t* url, uint32_t length, const EncodedCertificateChain* chain,
                                 bool* trusted) override {
    if (trusted == nullptr) return oru::eInvalidArgument;
    *trusted = false;
    if (!m_handler || chain == nullptr) return oru::eNoInterface;
    try {
      // The chain arrives as pointer ranges, so each certificate is copied byte by byte into the
      // handler's own vector types.
      ipm::ServerCertificateChain certificates;
      for (const EncodedCertificate* c = chain->begin; c != chain->end; ++c) {
        ipm::ServerCertificateEntry entry;
        for (const uint8_t* b = c->begin; b != c->end; ++b) entry.encoded.push_back(*b);
        certificates.push_back(entry);
      }
      // The address comes with a length, which bounds the copy; no terminator is needed.
      const oru::string16_t text(std::u16string(url, length).c_str());
      // The cast relies on Download having asked the registry for this very interface id.
      return static_cast<ipm::IHttpsCertificateHandler*>(m_handler.get())
          ->CheckServerCertificate(0, text, certificates, trusted);
    } catch (const std::bad_alloc&) {
      return oru::eOutOfMemory;
    }
  }

 private:
  ~CertificateCheckAdapter() override = default;
  const oru::objptr_t<oru::IObject> m_handler;
};

// The number after "secondsTillNextRequest" in the index; 0 without one.
uint32_t SecondsIn(const std::string& body) {
  // A plain text search, not a JSON parser: the first occurrence of the quoted name counts,
  // wherever it is nested. For `"secondsTillNextRequest": 3600` the scan goes to the colon, skips
  // the blank and builds 3, 36, 360, 3600.
  const size_t name = body.find("\"secondsTillNextRequest\"");
  if (name == std::string::npos) return 0;
  size_t at = body.find(':', name);
  if (at == std::string::npos) return 0;
  ++at;
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
  uint64_t value = 0;
  // Stops at the first character that is not a digit, so a quoted or negative number gives 0.
  for (; at < body.size() && body[at] >= '0' && body[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(body[at] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow: it is at most 0xFFFFFFFF
    // before the next multiplication. 4294967296 gives 0xFFFFFFFF.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// Runs on the pool's thread and blocks until the request is over. `*seconds` is written only on
// success.
oru::result_t IpmComponentSimulation::Download(const std::u16string& url, uint32_t* seconds) {
  HostObjectRegistry* registry = nullptr;
  {
    // Held only to read the pointer; keeping it during the request would block the component's
    // other methods for as long as the download takes.
    std::lock_guard lock(m_lock);
    registry = m_registry;
  }
  oru::objptr_t<oru::IObject> handler =
      registry != nullptr ? registry->Find(ipm::kHttpsCertificateHandlerClassId, ipm::IHttpsCertificateHandler::iid)
                          : oru::objptr_t<oru::IObject>();
  IHttpClientFactory* raw_factory = nullptr;
  oru::result_t rc = m_locator != nullptr
                         ? m_locator->GetInterface(IHttpClientFactory::iid, 0, reinterpret_cast<void**>(&raw_factory))
                         : oru::eNoInterface;
  // A success code with a null pointer is turned into eUnexpected, here and for the client and the
  // holder below.
  if (rc < 0 || raw_factory == nullptr) return rc < 0 ? rc : oru::eUnexpected;
  const oru::objptr_t<IHttpClientFactory> factory(raw_factory);
  oru::objptr_t<IHttpClient> client;
  rc = factory->CreateClient(kHttpRequestGet, client.put());
  if (rc < 0 || !client) return rc < 0 ? rc : oru::eUnexpected;
  ICertificateCheckCallbackHolder* holder = nullptr;
  // A client that cannot take a certificate callback ends the download here, before any request is
  // sent.
  rc = client->QueryInterface(ICertificateCheckCallbackHolder::iid, reinterpret_cast<void**>(&holder));
  if (rc < 0 || holder == nullptr) return rc < 0 ? rc : oru::eUnexpected;
  const oru::objptr_t<ICertificateCheckCallbackHolder> held_holder(holder);
  const oru::objptr_t<CertificateCheckAdapter> adapter(new CertificateCheckAdapter(std::move(handler)));
  // Has to be set before GetBody, which makes the connection whose chain is to be judged.
  rc = held_holder->SetCertificateCheckCallback(adapter.get());
  if (rc < 0) return rc;
  oru::blob_t body;
  uint32_t status = 0;
  rc = GetBody(*client, url.c_str(), &body, &status);
  if (rc < 0) return rc;
  if (status != 200) return oru::MakeResult(0x8000004B);
  *seconds = SecondsIn(std::string(body.begin(), body.end()));
  return oru::sOk;
}

void IpmComponentSimulation::SetSettings(const std::u16string& index_url) {
  // Before the first UpdateContent this address goes into the task's settings; afterwards it
  // directly replaces the one to fetch and the configurator is not asked again.
  std::lock_guard lock(m_lock);
  m_index_url = index_url;
}

void IpmComponentSimulation::SetTaskConfigurator(TaskConfigurator configurator) {
  // Has an effect only until the task is made, since MakeTask runs the configurator once.
  std::lock_guard lock(m_lock);
  m_configurator = std::move(configurator);
}

in_product_marketing::IpmSettings IpmComponentSimulation::TaskSettings() const {
  std::lock_guard lock(m_lock);
  return m_task_settings;
}

void IpmComponentSimulation::MakeTask() {
  // Simultaneous first updates wait here until the task is made, so they all go on with the
  // adjusted address. If the function throws, as on lack of memory, the flag stays unset and the
  // next update tries again.
  std::call_once(m_task_made, [this] {
    TaskConfigurator configure;
    in_product_marketing::IpmSettings settings;
    {
      std::lock_guard lock(m_lock);
      // Copied so that it can be called after the lock is released.
      configure = m_configurator;
      settings.indexUrl = oru::string16_t(m_index_url.c_str());
    }
    // The holder points at the local settings, so the configurator's changes are read back from
    // `settings` below.
    const oru::anydescrptr_holder_t<> holder(&settings, in_product_marketing::IpmSettings_SerObjTraits::descriptor,
                                             nullptr);
    // Refused settings leave the task as the installation made it.
    if (configure && configure(in_product_marketing::kIpmServiceTaskName, &holder) < 0) return;
    std::lock_guard lock(m_lock);
    m_index_url = std::u16string(settings.indexUrl.c_str(), settings.indexUrl.size());
    m_task_settings = std::move(settings);
  });
}

void IpmComponentSimulation::SetObjectRegistry(HostObjectRegistry* registry) {
  std::lock_guard lock(m_lock);
  m_registry = registry;
}

void IpmComponentSimulation::WaitForUpdates() {
  // Must not be called with m_lock held: a running update needs that lock in Download and could
  // then never end.
  std::unique_lock counting(m_updates->mutex);
  m_updates->ended.wait(counting, [&] { return m_updates->running == 0; });
}

size_t IpmComponentSimulation::UpdatesInProgress() const {
  std::lock_guard counting(m_updates->mutex);
  return m_updates->running;
}

oru::result_t IpmComponentSimulation::ReceiveStatistics(const ipm::IpmTextRanges& texts) {
  try {
    std::lock_guard lock(m_lock);
    ++m_receive_calls;
    // A null `first` is an empty list; the call is still counted. Each text is copied from its
    // first/last pair, since the ranges point into the caller's memory.
    for (const ipm::IpmTextRange* range = texts.first; range != nullptr && range != texts.last; ++range)
      m_statistics.emplace_back(range->first, range->last);
    // Returned after the texts are kept, so a chosen failure does not drop them.
    return m_receive_answer;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

void IpmComponentSimulation::AnswerReceiveStatistics(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_receive_answer = result;
}

std::vector<std::string> IpmComponentSimulation::ReceivedStatistics() const {
  std::lock_guard lock(m_lock);
  return m_statistics;
}

size_t IpmComponentSimulation::ReceiveStatisticsCalls() const {
  std::lock_guard lock(m_lock);
  return m_receive_calls;
}

void IpmComponentSimulation::Store(oru::types::serid_t serid, const std::u16string& locale,
                                   std::vector<oru::objptr_t<ipm::IRawContent>> contents) {
  std::lock_guard lock(m_lock);
  // Replaces what the pair held before; it does not append.
  m_store[{serid, locale}] = std::move(contents);
}

void IpmComponentSimulation::FailGetRawContent(oru::result_t result) {
  std::lock_guard lock(m_lock);
  // Only negative values make GetRawContent fail.
  m_failure = result;
}

std::vector<IpmComponentSimulation::Call> IpmComponentSimulation::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

// --- IpmComponentProviderSimulation ---

oru::objptr_t<IpmComponentProviderSimulation> IpmComponentProviderSimulation::Create(
    oru::objptr_t<ipm::IIpmComponent> component) {
  return oru::objptr_t<IpmComponentProviderSimulation>(new IpmComponentProviderSimulation(std::move(component)));
}

oru::result_t IpmComponentProviderSimulation::GetService(ipm::IIpmComponent** component) {
  if (component == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_lock);
  // Counts failed calls too, except those with a null `component`.
  ++m_calls;
  if (m_failure < 0) return m_failure;
  if (!m_component) return oru::MakeResult(0x80000063);
  // The out pointer must be null or own a reference on entry, because a previous object is
  // released here. If it is the same component, m_component still keeps it alive. The copy
  // detached below gives the caller a reference of its own.
  if (*component != nullptr) (*component)->Release();
  *component = oru::objptr_t<ipm::IIpmComponent>(m_component).detach();
  return oru::sOk;
}

oru::result_t IpmComponentProviderSimulation::GetParamsManager(ipm::IParamsManager**) { return oru::eNotImplemented; }

void IpmComponentProviderSimulation::FailGetService(oru::result_t result) {
  std::lock_guard lock(m_lock);
  m_failure = result;
}

uint32_t IpmComponentProviderSimulation::GetServiceCalls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

oru::result_t RegisterIpmComponentSimulation(ServiceLocator& locator, oru::objptr_t<IpmComponentSimulation>* out) {
  // The component keeps this locator as a plain pointer, so the locator must outlive its use
  // there.
  const auto component = IpmComponentSimulation::Create(&locator);
  oru::result_t rc = locator.Register(ipm::IIpmComponent::iid, static_cast<ipm::IIpmComponent*>(component.get()));
  if (rc < 0) return rc;
  oru::objptr_t<HostObjectRegistry> registry;
  rc = RegisterIpmHostServices(locator, nullptr, nullptr, &registry);
  // The component is already registered at this point and stays so when the host services fail;
  // `out` is not written.
  if (rc < 0) return rc;
  // The locator holds the registry as long as it holds the component.
  component->SetObjectRegistry(registry.get());
  if (out != nullptr) *out = component;
  return oru::sOk;
}

}  // namespace oru_host
