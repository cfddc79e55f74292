// What a password token seals: its login and password and a random salt,
// so that two tokens of one login and password never seal the same bytes.
// The serialized form never leaves the process.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace halcor_common::authentication {

inline constexpr oru::types::serid_t kTokenSensitiveDataSerId = 0x2E71A0C3;
inline constexpr uint32_t kTokenSaltSize = 32;

struct TokenSensitiveData {
  oru::string16_t login;
  oru::string16_t password;
  oru::vector_t<uint8_t> salt;

  // Clears the password and the salt where they lie.
  void Wipe() noexcept;
};
ORU_SER_OBJECT(TokenSensitiveData, kTokenSensitiveDataSerId);

}  // namespace halcor_common::authentication
