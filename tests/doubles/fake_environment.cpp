#include "doubles/fake_environment.h"

namespace oru::test {

namespace {
constexpr result_t kInvalidArgument = static_cast<result_t>(0x80000046);
constexpr result_t kNotImplemented = static_cast<result_t>(0x80000043);
}  // namespace

result_t FakeEnvironment::ExpandEnvironmentVars(const char16_t* text, string16_t* out) {
  if (text == nullptr || out == nullptr) return kInvalidArgument;
  std::lock_guard lock(m_mutex);
  const std::u16string source(text);
  m_asked.push_back(source);
  if (m_failure != 0) return m_failure;
  std::u16string result;
  size_t position = 0;
  while (position < source.size()) {
    const size_t open = source.find(u'%', position);
    const size_t close = open == std::u16string::npos ? open : source.find(u'%', open + 1);
    if (close == std::u16string::npos) break;
    result.append(source, position, open - position);
    const auto found = m_variables.find(source.substr(open + 1, close - open - 1));
    if (found != m_variables.end()) {
      result += found->second;
      position = close + 1;
    } else {
      result += u'%';
      position = open + 1;
    }
  }
  if (position < source.size()) result.append(source, position, std::u16string::npos);
  out->assign(result.data(), static_cast<uint32_t>(result.size()));
  return 0;
}

result_t FakeEnvironment::Reserved4() { return kNotImplemented; }
result_t FakeEnvironment::Reserved5() { return kNotImplemented; }
result_t FakeEnvironment::Reserved6() { return kNotImplemented; }
result_t FakeEnvironment::Reserved7() { return kNotImplemented; }
result_t FakeEnvironment::Reserved8() { return kNotImplemented; }

result_t FakeEnvironment::GetLocale(string8_t* out) {
  if (out == nullptr) return kInvalidArgument;
  std::lock_guard lock(m_mutex);
  out->assign(m_locale.data(), static_cast<uint32_t>(m_locale.size()));
  return 0;
}

void FakeEnvironment::SetVariable(const std::u16string& name, const std::u16string& value) {
  std::lock_guard lock(m_mutex);
  m_variables[name] = value;
}

void FakeEnvironment::FailExpansion(result_t result) {
  std::lock_guard lock(m_mutex);
  m_failure = result;
}

void FakeEnvironment::SetLocale(const std::string& locale) {
  std::lock_guard lock(m_mutex);
  m_locale = locale;
}

std::vector<std::u16string> FakeEnvironment::Asked() const {
  std::lock_guard lock(m_mutex);
  return m_asked;
}

void FakeEnvironment::ForgetAsked() {
  std::lock_guard lock(m_mutex);
  m_asked.clear();
}

}  // namespace oru::test
