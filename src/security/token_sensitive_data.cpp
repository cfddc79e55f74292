#include "security/token_sensitive_data.h"

namespace halcor_common::authentication {

constinit const oru::SerFieldDescriptor kTokenSensitiveDataFields[] = {
    oru::SerField(oru::ser_type::kString16, "login", 0, ORU_SER_OFFSET_SIZE(TokenSensitiveData, login)),
    oru::SerField(oru::ser_type::kString16, "password", 0, ORU_SER_OFFSET_SIZE(TokenSensitiveData, password)),
    oru::SerVectorField(oru::ser_type::kUInt8, "salt", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(TokenSensitiveData, salt),
                        &oru::SerVectorHelperImpl<oru::vector_t<uint8_t>>::kHelper),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(TokenSensitiveData, "TokenSensitiveData", kTokenSensitiveDataFields);

void TokenSensitiveData::Wipe() noexcept {
  for (char16_t& c : password) c = 0;
  for (uint8_t& b : salt) b = 0;
}

}  // namespace halcor_common::authentication
