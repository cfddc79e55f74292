#include "oru_host/framework/environment.h"

#include <new>
#include <vector>

#include "runtime/result.h"
#include "win32/registry/registry.h"

namespace oru_host {
namespace {

// KEY_READ in the 32-bit view of the registry, where the product keeps its keys.
constexpr win32::REGSAM kEnvironmentAccess = win32::KEY_READ | 0x200;

bool ReadRegistryText(const std::u16string& key_path, const std::u16string& name, std::u16string* value) {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, kEnvironmentAccess, &key) != 0) {
    return false;
  }
  win32::DWORD size = 0;
  bool found = win32::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size) == 0;
  std::vector<char16_t> text(size / sizeof(char16_t) + 1, u'\0');
  if (found && size != 0) {
    found = win32::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<win32::BYTE*>(text.data()),
                                    &size) == 0;
  }
  win32::RegCloseKey(key);
  if (!found) return false;
  const size_t units = size / sizeof(char16_t);
  size_t length = 0;
  while (length < units && text[length] != u'\0') ++length;
  value->assign(text.data(), length);
  return true;
}

}  // namespace

oru::objptr_t<Environment> Environment::Create(EnvironmentOptions options) {
  return oru::objptr_t<Environment>(new Environment(std::move(options)));
}

bool Environment::Lookup(const std::u16string& name, std::u16string* value) const {
  // An empty value counts as unset: it is how the product switches a value
  // back to its default (the version update, for one).
  if (ReadRegistryText(m_options.environment_key, name, value) && !value->empty()) return true;
  value->clear();
  const auto found = m_options.host_variables.find(name);
  if (found == m_options.host_variables.end()) return false;
  *value = found->second;
  return true;
}

oru::result_t Environment::ExpandEnvironmentVars(const char16_t* text, oru::string16_t* out) {
  if (text == nullptr || out == nullptr) return oru::eInvalidArgument;
  try {
    const std::u16string source(text);
    std::u16string result;
    size_t position = 0;
    while (position < source.size()) {
      const size_t open = source.find(u'%', position);
      const size_t close = open == std::u16string::npos ? open : source.find(u'%', open + 1);
      if (close == std::u16string::npos) break;
      result.append(source, position, open - position);
      std::u16string value;
      if (Lookup(source.substr(open + 1, close - open - 1), &value)) {
        result += value;
        position = close + 1;
      } else {
        // Unknown: the first "%" stays, the second may open the next name.
        result += u'%';
        position = open + 1;
      }
    }
    if (position < source.size()) result.append(source, position, std::u16string::npos);
    out->assign(result.data(), static_cast<uint32_t>(result.size()));
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (...) {
    return oru::eUnexpected;
  }
}

oru::result_t Environment::Reserved4() { return oru::eNotImplemented; }
oru::result_t Environment::Reserved5() { return oru::eNotImplemented; }
oru::result_t Environment::Reserved6() { return oru::eNotImplemented; }
oru::result_t Environment::Reserved7() { return oru::eNotImplemented; }
oru::result_t Environment::Reserved8() { return oru::eNotImplemented; }

oru::result_t Environment::GetLocale(oru::string8_t* out) {
  if (out == nullptr) return oru::eInvalidArgument;
  try {
    out->assign(m_options.locale.data(), static_cast<uint32_t>(m_options.locale.size()));
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (...) {
    return oru::eUnexpected;
  }
}

}  // namespace oru_host
