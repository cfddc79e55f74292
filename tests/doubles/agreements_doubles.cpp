#include "doubles/agreements_doubles.h"

#include "agreements/persistent_records.h"

namespace oru::test {

result_t AdditionalInfoProviderDouble::GetAdditionalInfo(uint32_t id, types::vector_t<uint8_t>* bytes) {
  std::lock_guard lock(m_mutex);
  m_asked.push_back(id);
  if (const auto code = m_codes.find(id); code != m_codes.end()) return code->second;
  const auto found = m_bytes.find(id);
  if (found == m_bytes.end()) return 1;
  bytes->clear();
  for (const uint8_t b : found->second) bytes->push_back(b);
  return 0;
}

std::vector<uint32_t> AdditionalInfoProviderDouble::Asked() const {
  std::lock_guard lock(m_mutex);
  return m_asked;
}

class DnxSendCheckerDouble::Sender : public UncountedObjectImpl<licensing::agreements::IDnxStatisticSender> {
 public:
  Sender(DnxSendCheckerDouble* owner, result_t result) : m_owner(owner), m_result(result) {}
  result_t Reserved3() override { return static_cast<result_t>(0x80000043); }
  result_t Send(const anydescrptr_holder_t<>* statistic) override {
    const auto* value = statistic->get<licensing::agreements::AgreementAcceptanceStatistic>();
    std::lock_guard lock(m_owner->m_mutex);
    DnxSendRecord& record = m_owner->m_records.back();
    record.sent = true;
    if (value != nullptr) {
      for (const auto& fact : value->acceptanceFacts) {
        record.facts.push_back(std::string(fact.agreementId.c_str()) + "/" + fact.version.c_str() + "=" +
                               (fact.accepted ? "1" : "0"));
      }
    }
    return m_result;
  }

 protected:
  // Made per check; the last Release deletes it.
  void DeleteThis() override { delete this; }

 private:
  DnxSendCheckerDouble* m_owner;
  result_t m_result;
};

result_t DnxSendCheckerDouble::CheckStatistic(const char16_t* name, const char16_t* name_end,
                                              licensing::agreements::IAdditionalDataProvider* provider,
                                              licensing::agreements::IDnxStatisticSender** sender) {
  DnxSendRecord record;
  for (const char16_t* c = name; c != name_end; ++c) record.name.push_back(static_cast<char>(*c));
  record.provider = provider != nullptr;
  if (provider != nullptr) {
    objptr_t<licensing::agreements::IAdditionalDataProvider> asked;
    record.provider_answers_9d19ed4c = provider->QueryInterface(0x9D19ED4C, asked.put_void()) == 0;
    for (const uint32_t id : m_probe) {
      types::vector_t<uint8_t> bytes;
      const result_t rc = provider->GetAdditionalInfo(id, &bytes);
      record.provided[id] = {rc, std::vector<uint8_t>(bytes.begin(), bytes.end())};
    }
  }
  std::function<void()> action;
  {
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
    action = m_on_check;
  }
  if (action) action();
  if (m_answer != 0) return m_answer;
  *sender = new Sender(this, m_send_result);
  return 0;
}

std::vector<DnxSendRecord> DnxSendCheckerDouble::Records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

result_t FailingStorageSerializer::Serialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode,
                                             IObject** error) {
  {
    std::lock_guard lock(m_mutex);
    if (m_countdown != 0 && value->descriptor() != nullptr && value->descriptor()->serid == m_serid &&
        --m_countdown == 0) {
      return m_code;
    }
  }
  return m_inner->Serialize(value, storage, mode, error);
}

void FailingStorageSerializer::FailSerialize(uint32_t serid, uint32_t nth, result_t code) {
  std::lock_guard lock(m_mutex);
  m_serid = serid;
  m_countdown = nth;
  m_code = code;
}

result_t UpgradeSourceDouble::GetServiceNames(ServiceNameList* names) {
  names->clear();
  for (const auto& [name, value] : m_stored) names->push_back(string16_t(name.c_str()));
  return 0;
}

result_t UpgradeSourceDouble::GetServiceSettings(const string16_t& name, anydescrptr_holder_t<>* settings) {
  asked.emplace_back(name.c_str(), name.size());
  if (m_get_failure < 0) return m_get_failure;
  const auto found = m_stored.find(asked.back());
  if (found == m_stored.end()) return static_cast<result_t>(0x80010102);
  *settings = anydescrptr_holder_t<>(found->second.first, found->second.second, nullptr);
  return 0;
}

void UpgradeSourceDouble::Put(const std::u16string& name, void* value, const SerObjDescriptor* descriptor) {
  m_stored[name] = {value, descriptor};
}

result_t UpgradeTargetDouble::SetServiceSettings(const string16_t& name, const anydescrptr_holder_t<>& settings) {
  written[std::u16string(name.c_str(), name.size())] = {settings.value(), settings.descriptor()};
  return 0;
}

result_t TaskCompletionSinkDouble::OnTaskCompleted(const licensing::agreements::ComponentTaskCompletion& completion) {
  std::function<void()> action;
  {
    std::lock_guard lock(m_mutex);
    m_completions.emplace_back(completion.result, std::u16string(completion.text.c_str(), completion.text.size()));
    action = m_action;
  }
  if (action) action();
  return 0;
}

void TaskCompletionSinkDouble::OnCompletion(std::function<void()> action) {
  std::lock_guard lock(m_mutex);
  m_action = std::move(action);
}

std::vector<std::pair<result_t, std::u16string>> TaskCompletionSinkDouble::Completions() const {
  std::lock_guard lock(m_mutex);
  return m_completions;
}

}  // namespace oru::test
