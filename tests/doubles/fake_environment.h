// An IEnvironment for tests: ExpandEnvironmentVars replaces each %Name% of
// a variable table by its value (names matched exactly, values not expanded
// again) and leaves an unknown one as written; it can be made to fail with a
// chosen code. GetLocale answers the set locale. Every text asked is
// recorded. Not part of the module object count; the test owns it and
// Release never deletes it. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/service_locator.h"

namespace oru::test {

class FakeEnvironment : public UncountedObjectImpl<IEnvironment> {
 public:
  result_t ExpandEnvironmentVars(const char16_t* text, string16_t* out) override;
  result_t Reserved4() override;
  result_t Reserved5() override;
  result_t Reserved6() override;
  result_t Reserved7() override;
  result_t Reserved8() override;
  result_t GetLocale(string8_t* out) override;

  void SetVariable(const std::u16string& name, const std::u16string& value);
  // Every expansion answers `result` (0: expand normally), leaving *out alone.
  void FailExpansion(result_t result);
  void SetLocale(const std::string& locale);
  std::vector<std::u16string> Asked() const;
  // Forgets the texts asked so far.
  void ForgetAsked();
  using UncountedObjectImpl<IEnvironment>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<std::u16string, std::u16string> m_variables;
  result_t m_failure = 0;
  std::string m_locale = "en-US";
  std::vector<std::u16string> m_asked;
};

}  // namespace oru::test
