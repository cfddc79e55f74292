#include "oru_host/ipm_component_simulation.h"

#include <new>

#include "ipm/public/static_content.h"
#include "runtime/result.h"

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
  content->serid = m_structure.descriptor() != nullptr ? m_structure.descriptor()->serid : 0;
  content->allocator = oru::abi_v1_allocator();
  return oru::sOk;
}

oru::result_t HostRawContent::Reserved6() { return oru::eNotImplemented; }

oru::result_t HostRawContent::GetContentFolder(oru::string16_t* folder) {
  if (folder == nullptr) return oru::eInvalidArgument;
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
    const std::u16string tag = locale != nullptr ? std::u16string(locale) : std::u16string();
    {
      std::lock_guard lock(m_lock);
      m_calls.push_back(Call{"GetRawContent", serid, tag});
      if (m_failure < 0) return m_failure;
      if (contents == nullptr) return oru::eInvalidArgument;
      if (const auto it = m_store.find({serid, tag}); it != m_store.end()) {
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
    if (m_locator != nullptr && m_locator->GetInterface(ipm::IStaticContentStore::iid, 0, reinterpret_cast<void**>(&raw)) >= 0 &&
        raw != nullptr) {
      const oru::objptr_t<ipm::IStaticContentStore> store(raw);
      oru::types::vector_t<ipm::StaticContentDescriptor> descriptors;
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

oru::result_t IpmComponentSimulation::UpdateContent(uint32_t, const oru::types::vector_t<oru::types::serid_t>&,
                                                    ipm::IContentUpdateCallback*, uint32_t*) {
  try {
    std::lock_guard lock(m_lock);
    m_calls.push_back(Call{"UpdateContent", 0, std::u16string()});
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return oru::eNotImplemented;
}

oru::result_t IpmComponentSimulation::ReceiveStatistics(const ipm::IpmTextRanges& texts) {
  try {
    std::lock_guard lock(m_lock);
    ++m_receive_calls;
    for (const ipm::IpmTextRange* range = texts.first; range != nullptr && range != texts.last; ++range)
      m_statistics.emplace_back(range->first, range->last);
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
  m_store[{serid, locale}] = std::move(contents);
}

void IpmComponentSimulation::FailGetRawContent(oru::result_t result) {
  std::lock_guard lock(m_lock);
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
  ++m_calls;
  if (m_failure < 0) return m_failure;
  if (!m_component) return oru::MakeResult(0x80000063);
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
  const auto component = IpmComponentSimulation::Create(&locator);
  const oru::result_t rc = locator.Register(ipm::IIpmComponent::iid, static_cast<ipm::IIpmComponent*>(component.get()));
  if (rc < 0) return rc;
  if (out != nullptr) *out = component;
  return oru::sOk;
}

}  // namespace oru_host
