// The portal client's settings for a registration with another product's
// credentials (IHbxInterproductSettings), for tests: slot 3 records every
// service id in call order and answers a set code (default 0); the other
// slots answer 0x80000043. Not part of the module object count; the test
// owns it and Release never deletes it, so RefCount() shows the references
// others hold (1 is the owner's). Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/logics/integration_policy.h"
#include "runtime/object_impl.h"

namespace oru::test {

class FakePortalClient : public UncountedObjectImpl<IHbxInterproductSettings> {
 public:
  result_t AddCredentialsSource(uint32_t service) override {
    std::lock_guard lock(m_mutex);
    m_sources.push_back(service);
    return m_answer;
  }
  result_t SetAutoRegisterCredentials(bool) override { return kNotImplemented; }
  result_t GetCredentialsSources(bl_lib::IdList&) override { return kNotImplemented; }
  result_t GetTestUrlsMode(string8_t&) override { return kNotImplemented; }

  void SetAnswer(result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  std::vector<uint32_t> Sources() const {
    std::lock_guard lock(m_mutex);
    return m_sources;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_sources.clear();
  }
  using UncountedObjectImpl<IHbxInterproductSettings>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  static constexpr result_t kNotImplemented = static_cast<result_t>(0x80000043);

  mutable std::mutex m_mutex;
  result_t m_answer = 0;
  std::vector<uint32_t> m_sources;
};

}  // namespace oru::test
