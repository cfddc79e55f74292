// The framework's custom properties (root object slot 57): each name gets
// one id for the life of the root, the property's type in its high bits and
// a serial number in its low 16, so the same name always finds the same
// id. Objects carry such a property as a pointer property of that id. Also
// the user-context bag the web scanner attaches to the objects it detects.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/objptr.h"
#include "runtime/object_impl.h"
#include "statistics/public/product_statistics.h"

namespace belvok_host {

class BelvokRoot;

// A null or empty name, or a null out id, is refused (0x80000046); more
// than 0xFFFF names, 0x80000041.
void InstallCustomProperties(BelvokRoot& root);

// A user context that answers the values set on it, by key.
class UserContextBag final : public oru::ObjectImpl<statistics::IUserContext> {
 public:
  static oru::objptr_t<UserContextBag> Create();

  bool GetValue(uint32_t key, oru::variant_t* value) override;
  void Set(uint32_t key, oru::variant_t value);

 private:
  UserContextBag() = default;
  ~UserContextBag() override = default;

  std::mutex m_mutex;
  std::map<uint32_t, oru::variant_t> m_values;
};

}  // namespace belvok_host
