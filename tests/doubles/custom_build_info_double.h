// The custom build information for tests: answers a set application id, or
// a set failure, and counts the calls. The test owns it; Release never
// deletes it. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "contracts/product_info/custom_build_info.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru::test {

// GetApplicationId alone gives a scripted answer. The other queries return eNotImplemented, leave
// their out parameters untouched and are not counted, so Calls() speaks for GetApplicationId only.
class CustomBuildInfoDouble final : public UncountedObjectImpl<edition::ICustomBuildInfoProvider> {
 public:
  result_t CheckCustomBuildInfoVersion() override { return eNotImplemented; }
  result_t GetApplicationInfo(edition::CustomBuildAppInfo*) override { return eNotImplemented; }
  result_t GetProductTypeByApplicationId(const uint32_t&, oru::string8_t*) override { return eNotImplemented; }
  result_t GetApplicationInfoByProductType(const char*, edition::CustomBuildAppInfo*) override { return eNotImplemented; }
  result_t GetApplicationInfoByApplicationId(uint32_t, edition::CustomBuildAppInfo*, oru::string8_t*) override {
    return eNotImplemented;
  }
  result_t GetApplicationIdList(oru::vector_t<uint32_t>*) override { return eNotImplemented; }
  result_t GetMigratableApplicationsInfoList(const char*, oru::vector_t<edition::CustomBuildAppInfo>*) override {
    return eNotImplemented;
  }
  result_t GetMigratableTypeList(const char*, oru::vector_t<oru::string8_t>*) override { return eNotImplemented; }
  result_t GetApplicationInfoList(const char*, const char*, oru::vector_t<edition::CustomBuildAppInfo>*) override {
    return eNotImplemented;
  }
  result_t GetApplicationId(uint32_t* id) override {
    // Counted before the answer is chosen, so failed calls show in Calls() too.
    ++m_calls;
    const result_t answer = m_answer.load();
    // On failure the caller's id is left as it was. A set code that is not a failure is not passed
    // on: the call then gives the id and sOk.
    if (Failed(answer)) return answer;
    *id = m_id.load();
    return sOk;
  }

  // An id set while a failure is in force is kept and appears once the failure is cleared.
  void SetApplicationId(uint32_t id) { m_id = id; }
  // Every call answers `result` (0: the id again).
  void Fail(result_t result) { m_answer = result; }
  uint32_t Calls() const { return m_calls.load(); }

 protected:
  void DeleteThis() override {}

 private:
  // Each value is atomic by itself, not together with the others, so a call running between two
  // setters can see the new id with the old answer.
  std::atomic<uint32_t> m_id{0};
  std::atomic<result_t> m_answer{0};
  std::atomic<uint32_t> m_calls{0};
};

}  // namespace oru::test
