// The password generator component (class id 0x6C372E36): hands the security
// components' generator to the component framework. A request of lengths,
// three character-class switches and extra characters becomes a generator
// configuration; the generated password comes back as 16-bit text.
//
// Threading: no state between calls; any number of threads may generate at
// once. The generator itself is reached through a seam (SetPasswordGenerator)
// that stays empty until the security components provide it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/interface_helpers.h"

namespace pwlib {

// What the generator receives. Class modes: 0 not used, 1 may appear, 2 must
// appear.
struct Cfg {
  uint32_t lowercase = 1;
  uint32_t uppercase = 1;
  uint32_t digits = 1;
  std::vector<uint8_t> special_chars;  // UTF-8
  bool use_special_chars = false;      // the special characters must appear
  bool check_strength = false;
  uint32_t min_length = 10;
  uint32_t max_length = 12;
};

}  // namespace pwlib

struct PasswordRequest {
  uint32_t minLength = 0;
  uint32_t maxLength = 0;
  bool lowercase = false;
  bool uppercase = false;
  bool digits = false;
  oru::string16_t extraCharacters;
};

struct IPasswordGenerator : oru::IObject {
  static constexpr oru::iid_t iid = 0xDBE88412;

  // 0 with a new password in `password`, else 0x8000004B and `password` as it
  // was.
  virtual oru::result_t Generate(const PasswordRequest* request, oru::string16_t& password) = 0;  // slot 3

 protected:
  ~IPasswordGenerator() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kPasswordGeneratorClassId = 0x6C372E36;
inline constexpr oru::result_t kPasswordGenerationFailed = static_cast<oru::result_t>(0x8000004B);
inline constexpr const char* kPasswordGeneratorSource = "tolvan/zad_platform/src/bl_lib/password_generator";
// The longest password a request may ask for, and the most extra characters
// it may offer (16-bit units). The generator's work grows with the square of
// the length and with the extra characters at every position, and a request
// comes from any component: a longer one is refused (an
// oru::InvalidArgumentException, traced) before anything is allocated.
inline constexpr uint32_t kMaxPasswordLength = 1024;
inline constexpr uint32_t kMaxExtraCharacters = 1024;

// The generator: the password (UTF-8) for `cfg`; throws for a configuration
// it refuses or a failed random source.
using PasswordGeneratorFn = std::string (*)(const pwlib::Cfg& cfg);

// Installs the generator (null: none; generation then fails with 0x80000043
// inside, 0x8000004B to the caller) and answers the one it replaces. Safe
// from any thread.
PasswordGeneratorFn SetPasswordGenerator(PasswordGeneratorFn generator) noexcept;

// The configuration a request asks for. Throws oru::InvalidArgumentException
// for a length above kMaxPasswordLength or more extra characters than
// kMaxExtraCharacters.
pwlib::Cfg MakePasswordConfig(const PasswordRequest& request);

class PasswordGeneratorComponent final : public oru::LocatorObjectImpl<IPasswordGenerator> {
 public:
  explicit PasswordGeneratorComponent(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t Generate(const PasswordRequest* request, oru::string16_t& password) override;
};

}  // namespace bl_lib
