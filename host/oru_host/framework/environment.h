// The host's product environment (IEnvironment 0x6DD4BCBB): %name% variables
// expanded from the values of the product's environment key in the 32-bit
// view of HKEY_LOCAL_MACHINE, then from values the host sets itself, and the
// product's locale. A host object, not counted in the module object count;
// deleted at its last Release. Thread-safe: it reads the registry at every
// call and changes nothing after creation.
#pragma once

#include <map>
#include <string>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace oru_host {

struct EnvironmentOptions {
  // Below HKEY_LOCAL_MACHINE; the product's defaults unless set.
  std::u16string environment_key = u"Software\\MorvaneLab\\ZTR21.3\\environment";
  // Values the registry does not hold, by variable name (matched exactly);
  // the Windows folder by default, whose drivers\etc folder the file layer
  // maps to the system's, and the system drive it lies on.
  std::map<std::u16string, std::u16string> host_variables{{u"SystemRoot", u"C:\\Windows"}, {u"SystemDrive", u"C:"}};
  std::string locale = "en-US";
};

class Environment final : public oru::UncountedObjectImpl<IEnvironment> {
 public:
  static oru::objptr_t<Environment> Create(EnvironmentOptions options = EnvironmentOptions());

  // Each %name% replaced by its value, left to right, values not expanded
  // again; a name neither the key nor the host knows stays as written; an
  // empty value in the key counts as unset. A
  // null argument gives 0x80000046, memory 0x80000041.
  oru::result_t ExpandEnvironmentVars(const char16_t* text, oru::string16_t* out) override;
  oru::result_t Reserved4() override;
  oru::result_t Reserved5() override;
  oru::result_t Reserved6() override;
  oru::result_t Reserved7() override;
  oru::result_t Reserved8() override;
  // The locale name ("en-US").
  oru::result_t GetLocale(oru::string8_t* out) override;

 private:
  explicit Environment(EnvironmentOptions options) : m_options(std::move(options)) {}
  ~Environment() override = default;

  bool Lookup(const std::u16string& name, std::u16string* value) const;

  const EnvironmentOptions m_options;
};

}  // namespace oru_host
