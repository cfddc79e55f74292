#include "core/components/password_generator.h"

#include <atomic>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_utils.h"

namespace bl_lib {
namespace {

constexpr oru::result_t kNotAvailable = static_cast<oru::result_t>(0x80000043);

std::atomic<PasswordGeneratorFn> g_generator{nullptr};

}  // namespace

PasswordGeneratorFn SetPasswordGenerator(PasswordGeneratorFn generator) noexcept {
  return g_generator.exchange(generator);
}

pwlib::Cfg MakePasswordConfig(const PasswordRequest& request) {
  static_assert(kMaxPasswordLength == 1024 && kMaxExtraCharacters == 1024, "the refusals name the bounds");
  if (request.minLength > kMaxPasswordLength || request.maxLength > kMaxPasswordLength) {
    throw oru::InvalidArgumentException(kPasswordGeneratorSource, __LINE__,
                                        oru::string16_t(u"password length above 1024"));
  }
  if (request.extraCharacters.size() > kMaxExtraCharacters) {
    throw oru::InvalidArgumentException(kPasswordGeneratorSource, __LINE__,
                                        oru::string16_t(u"more than 1024 extra characters"));
  }
  pwlib::Cfg cfg;
  cfg.lowercase = request.lowercase ? 2 : 0;
  cfg.uppercase = request.uppercase ? 2 : 0;
  cfg.digits = request.digits ? 2 : 0;
  const oru::string8_t extra = text_utils::Utf16ToUtf8(request.extraCharacters);
  cfg.special_chars.assign(extra.data(), extra.data() + extra.size());
  cfg.use_special_chars = !cfg.special_chars.empty();
  cfg.check_strength = false;
  cfg.min_length = request.minLength;
  cfg.max_length = request.maxLength;
  return cfg;
}

oru::result_t PasswordGeneratorComponent::Generate(const PasswordRequest* request, oru::string16_t& password) {
  try {
    if (request == nullptr) throw oru::CheckResultFailedException(kPasswordGeneratorSource, 0, oru::eInvalidArgument);
    const pwlib::Cfg cfg = MakePasswordConfig(*request);
    const PasswordGeneratorFn generator = g_generator.load();
    if (generator == nullptr) throw oru::CheckResultFailedException(kPasswordGeneratorSource, 0, kNotAvailable);
    const std::string generated = generator(cfg);
    oru::string16_t wide = text_utils::Utf8ToUtf16(oru::string8_t(generated.data(), generated.data() + generated.size()));
    password = static_cast<oru::string16_t&&>(wide);
    return oru::sOk;
  } catch (...) {
    oru::ManageException(tracer(), "");
    return kPasswordGenerationFailed;
  }
}

}  // namespace bl_lib
