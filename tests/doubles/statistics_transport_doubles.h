// Doubles of the host's statistics transport: a checker whose answer is
// scripted per structure name (default: send) and a transport that records
// a copy of every structure it is given, in order, and answers a scripted
// code. Not part of the module object count.
//
// The test owns the doubles; Release never deletes them. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/statistics_transport.h"
#include "doubles/counting_allocator.h"
#include "runtime/object_impl.h"
#include "runtime/ser_descriptor.h"

namespace oru::test {

class RecordingStatisticsTransport : public UncountedObjectImpl<statistics::IStatisticsTransport> {
 public:
  result_t Reserved3() override { return static_cast<result_t>(0x80000042); }
  result_t Send(const anydescrptr_holder_t<>& structure) override {
    std::lock_guard lock(m_mutex);
    anydescrptr_holder_t<> copy;
    copy.clone_from(structure.value(), structure.descriptor(), &m_allocator);
    m_sent.push_back(std::move(copy));
    return m_answer;
  }
  void SetAnswer(result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  std::vector<anydescrptr_holder_t<>> Sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  size_t SentCount() const {
    std::lock_guard lock(m_mutex);
    return m_sent.size();
  }
  using UncountedObjectImpl<statistics::IStatisticsTransport>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  CountingAllocator m_allocator;
  std::vector<anydescrptr_holder_t<>> m_sent;
  result_t m_answer = 0;
};

class ScriptedSendChecker : public UncountedObjectImpl<statistics::IStatisticsSendChecker> {
 public:
  explicit ScriptedSendChecker(statistics::IStatisticsTransport* transport) : m_transport(transport) {}

  result_t NeedToSend(const char16_t* name, uint32_t length, statistics::IStatisticsTransport** transport) override {
    std::string text;
    for (uint32_t i = 0; i < length; ++i) text.push_back(static_cast<char>(name[i]));
    std::lock_guard lock(m_mutex);
    m_asked.push_back(text);
    const auto it = m_answers.find(text);
    const result_t answer = it == m_answers.end() ? 0 : it->second;
    if (answer == 0) {
      m_transport->AddRef();
      *transport = m_transport;
    }
    return answer;
  }
  // 0: send; any other code: refuse.
  void SetAnswer(const std::string& name, result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answers[name] = answer;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  statistics::IStatisticsTransport* m_transport;
  std::map<std::string, result_t> m_answers;
  std::vector<std::string> m_asked;
};

}  // namespace oru::test
