/*
 * Gives names numeric ids through a handler on the root's object table, and keeps values by key in
 * UserContextBag. The handler looks a name up first and makes an id only for a new one. Both parts
 * lock a mutex of their own around their map.
 */
#include "belvok_host/custom_properties.h"

#include <memory>
#include <string>

#include "belvok_host/belvok_root.h"
#include "runtime/result.h"

namespace belvok_host {

namespace {

using oru::result_t;

uintptr_t Answer(result_t code) noexcept { return static_cast<uint32_t>(code); }

struct PropertyNames {
  std::mutex mutex;
  std::map<std::string, uint32_t> ids;
};

}  // namespace

void InstallCustomProperties(BelvokRoot& root) {
  // The handler holds the names by shared pointer, so they outlive this function and last as long
  // as a copy of the handler does.
  auto names = std::make_shared<PropertyNames>();
  root.SetOpHandler(BelvokRoot::Table::Object, statistics::kOpRegisterCustomProperty,
                    [names](void*, const BelvokRoot::Words& args) {
                      const char* name = reinterpret_cast<const char*>(args[0]);
                      const auto type = static_cast<uint32_t>(args[1]);
                      auto* out = reinterpret_cast<uint32_t*>(args[2]);
                      if (name == nullptr || *name == '\0' || out == nullptr) return Answer(oru::eInvalidArgument);
                      std::lock_guard lock(names->mutex);
                      // A known name keeps its first id, whatever type is passed now, and is still
                      // answered when the serials have run out.
                      const auto found = names->ids.find(name);
                      if (found != names->ids.end()) {
                        *out = found->second;
                        return Answer(oru::sOk);
                      }
                      const size_t serial = names->ids.size() + 1;
                      if (serial > 0xFFFF) return Answer(oru::eOutOfMemory);
                      // Type 0x001F0007 for the third name gives 0x001F0003: the low half of the
                      // type is dropped. The limit above keeps the serial from spilling into the
                      // type.
                      const uint32_t id = (type & 0xFFFF0000u) | static_cast<uint32_t>(serial);
                      names->ids.emplace(name, id);
                      *out = id;
                      return Answer(oru::sOk);
                    });
}

oru::objptr_t<UserContextBag> UserContextBag::Create() { return oru::objptr_t<UserContextBag>(new UserContextBag); }

bool UserContextBag::GetValue(uint32_t key, oru::variant_t* value) {
  if (value == nullptr) return false;
  std::lock_guard lock(m_mutex);
  const auto found = m_values.find(key);
  if (found == m_values.end()) return false;
  *value = found->second;
  return true;
}

void UserContextBag::Set(uint32_t key, oru::variant_t value) {
  std::lock_guard lock(m_mutex);
  m_values[key] = std::move(value);
}

}  // namespace belvok_host
