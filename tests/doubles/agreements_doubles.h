// Doubles of what the agreements component asks of its host: the cloud
// network's send checker (0x75201CDD, slot 3) and the sender it hands out
// (slot 4), the additional-information provider (0x0F0B6C98, slot 5), the
// settings source and target of an upgrade (slots 10 and 11), a storage serializer that
// fails chosen calls and otherwise forwards to a real one, and a completion
// sink of the statistic send task. Each records its calls. None counts in
// the module object count; the test owns them (Release never deletes).
// Thread-safe where a timer thread calls them (checker, sender, sink).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agreements/public/dnx_statistics.h"
#include "agreements/public/statistic_send_task.h"
#include "contracts/settings/settings_upgrade.h"
#include "runtime/json_storage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru::test {

class AdditionalInfoProviderDouble : public UncountedObjectImpl<licensing::agreements::IAdditionalInfoProvider> {
 public:
  result_t Reserved3() override { return static_cast<result_t>(0x80000043); }
  result_t Reserved4() override { return static_cast<result_t>(0x80000043); }
  // The bytes set for the id (answer 0), or the code set for it, else 1.
  result_t GetAdditionalInfo(uint32_t id, types::vector_t<uint8_t>* bytes) override;

  void Answer(uint32_t id, std::vector<uint8_t> bytes) { m_bytes[id] = std::move(bytes); }
  void Refuse(uint32_t id, result_t code) { m_codes[id] = code; }
  std::vector<uint32_t> Asked() const;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<uint32_t, std::vector<uint8_t>> m_bytes;
  std::map<uint32_t, result_t> m_codes;
  std::vector<uint32_t> m_asked;
};

// What a send looked like: the statistic's name, what its provider gave for
// the probed ids (code and bytes), and the facts handed to the sender.
struct DnxSendRecord {
  std::string name;
  bool provider = false;
  bool provider_answers_9d19ed4c = false;
  std::map<uint32_t, std::pair<result_t, std::vector<uint8_t>>> provided;
  bool sent = false;
  std::vector<std::string> facts;  // "id/version=accepted"
};

class DnxSendCheckerDouble : public UncountedObjectImpl<licensing::agreements::IDnxSendChecker> {
 public:
  // Answers `answer`; with 0 a sender whose Send answers `send_result`.
  explicit DnxSendCheckerDouble(result_t answer = 0, result_t send_result = 0)
      : m_answer(answer), m_send_result(send_result) {}

  result_t CheckStatistic(const char16_t* name, const char16_t* name_end,
                          licensing::agreements::IAdditionalDataProvider* provider,
                          licensing::agreements::IDnxStatisticSender** sender) override;

  // Ids whose provider answers the record notes.
  void ProbeIds(std::vector<uint32_t> ids) { m_probe = std::move(ids); }
  // Called inside CheckStatistic.
  void OnCheck(std::function<void()> action) { m_on_check = std::move(action); }
  std::vector<DnxSendRecord> Records() const;

 protected:
  void DeleteThis() override {}

 private:
  class Sender;

  mutable std::mutex m_mutex;
  result_t m_answer;
  result_t m_send_result;
  std::vector<uint32_t> m_probe;
  std::function<void()> m_on_check;
  std::vector<DnxSendRecord> m_records;
};

// Forwards to `inner`; the n-th Serialize of a structure of `serid` (counted
// from now) answers `code` instead.
class FailingStorageSerializer : public UncountedObjectImpl<IStorageSerializer2> {
 public:
  explicit FailingStorageSerializer(IStorageSerializer2* inner)
      : m_inner(objptr_t<IStorageSerializer2>::share(inner)) {}

  result_t Serialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode, IObject** error) override;
  result_t Deserialize(const anydescrptr_holder_t<>* value, IStorage* storage, uint32_t mode,
                       IObject** error) override {
    return m_inner->Deserialize(value, storage, mode, error);
  }

  void FailSerialize(uint32_t serid, uint32_t nth, result_t code);

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  objptr_t<IStorageSerializer2> m_inner;
  uint32_t m_serid = 0;
  uint32_t m_countdown = 0;
  result_t m_code = 0;
};

// The settings upgrade's installation source: GetServiceSettings hands out
// a holder referring to the value put under the name (or the code set).
class UpgradeSourceDouble : public UncountedObjectImpl<IUpgradeSettingsSource> {
 public:
  result_t GetServiceNames(ServiceNameList* names) override;
  result_t Reserved4() override { return Unused(); }
  result_t Reserved5() override { return Unused(); }
  result_t Reserved6() override { return Unused(); }
  result_t Reserved7() override { return Unused(); }
  result_t Reserved8() override { return Unused(); }
  result_t Reserved9() override { return Unused(); }
  result_t GetServiceSettings(const string16_t& name, anydescrptr_holder_t<>* settings) override;

  // The handed-out holder refers to `value` (not owned).
  void Put(const std::u16string& name, void* value, const SerObjDescriptor* descriptor);
  void FailGet(result_t code) { m_get_failure = code; }
  std::vector<std::u16string> asked;

 protected:
  void DeleteThis() override {}

 private:
  static result_t Unused() { return static_cast<result_t>(0x80000043); }
  std::map<std::u16string, std::pair<void*, const SerObjDescriptor*>> m_stored;
  result_t m_get_failure = 0;
};

// The settings upgrade's target: records what SetServiceSettings got.
class UpgradeTargetDouble : public UncountedObjectImpl<IUpgradeSettingsTarget> {
 public:
  result_t Reserved3() override { return Unused(); }
  result_t Reserved4() override { return Unused(); }
  result_t Reserved5() override { return Unused(); }
  result_t Reserved6() override { return Unused(); }
  result_t Reserved7() override { return Unused(); }
  result_t Reserved8() override { return Unused(); }
  result_t Reserved9() override { return Unused(); }
  result_t Reserved10() override { return Unused(); }
  result_t SetServiceSettings(const string16_t& name, const anydescrptr_holder_t<>& settings) override;

  // By name: the value pointer and descriptor of the holder given.
  std::map<std::u16string, std::pair<void*, const SerObjDescriptor*>> written;

 protected:
  void DeleteThis() override {}

 private:
  static result_t Unused() { return static_cast<result_t>(0x80000043); }
};

class TaskCompletionSinkDouble : public UncountedObjectImpl<licensing::agreements::IComponentTaskCompletionSink> {
 public:
  result_t OnTaskCompleted(const licensing::agreements::ComponentTaskCompletion& completion) override;

  // Called inside OnTaskCompleted, on the timer's thread.
  void OnCompletion(std::function<void()> action);
  // (result, text) per completion.
  std::vector<std::pair<result_t, std::u16string>> Completions() const;
  using UncountedObjectImpl<licensing::agreements::IComponentTaskCompletionSink>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::function<void()> m_action;
  std::vector<std::pair<result_t, std::u16string>> m_completions;
};

}  // namespace oru::test
