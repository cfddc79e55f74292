// The password generator: random passwords for a pwlib::Cfg, with randomness
// from the platform's CNG random-number provider. Letters are not chosen
// uniformly: a letter model of two quantised n-gram tables (model A: how
// usual a pair is in words; model B: repetition and neighbouring keys)
// steers each next letter towards the letters least expected after those
// already chosen. Required classes that have not appeared yet are forced in
// by a draw that grows more certain as the end nears. An optional strength
// check regenerates weak results.
//
// The business logic's generator component (class 0x6C372E36) reaches
// GeneratePassword through bl_lib::SetPasswordGenerator, installed when the
// security subsystem lists its logics.
//
// Threading: each generation opens and closes its own provider and keeps its
// state on its own; generations on several threads do not interact.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/components/password_generator.h"
#include "win32/security/cng.h"

namespace pwlib {

template <class Real>
class RandomGenerator;

// Draws from the "RNG" provider, opened for the generator's lifetime.
template <>
class RandomGenerator<float> {
 public:
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Throws Error "BCryptOpenAlgorithmProvider failed".
  RandomGenerator();
  ~RandomGenerator();
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  // r × 2^-32 in single precision from 4 random bytes: [0, 1], 1 included.
  // Throws Error "BCryptGenRandom failed".
  float Uniform();
  // Uniform() × n rounded to nearest, halves up: 0..n.
  uint32_t Integer(uint32_t n);
  // The product of two uniform draws.
  float Product();

 private:
  win32::BCRYPT_ALG_HANDLE m_algorithm = nullptr;
};

// The password for `cfg` (bytes, as the configuration's characters are).
// Throws std::runtime_error for a configuration it refuses and
// RandomGenerator<float>::Error when the provider fails; the provider is
// closed either way.
std::string GeneratePassword(const Cfg& cfg);

// 0 (strong), 1, 2 or 3 (weak).
uint32_t EstimateStrength(std::string_view password);

namespace detail {

// The platform calls of a generator. Tests put scripted ones in place
// (null: the platform's own); set only while no generation runs.
struct RngCalls {
  win32::NTSTATUS (*open)(win32::BCRYPT_ALG_HANDLE* algorithm, const char16_t* algorithm_id,
                          const char16_t* implementation, win32::ULONG flags);
  win32::NTSTATUS (*gen_random)(win32::BCRYPT_ALG_HANDLE algorithm, win32::BYTE* buffer, win32::ULONG size,
                                win32::ULONG flags);
  win32::NTSTATUS (*close)(win32::BCRYPT_ALG_HANDLE algorithm, win32::ULONG flags);
};
void SetRngCalls(const RngCalls* calls) noexcept;

enum class Model { A, B };
// The two-bit code the model's table holds for (previous, next) at
// `distance` (0: the letter directly before; A: 0 to 3, B: 0 to 2). Letters
// are 0 (a) to 25 (z).
uint8_t LetterCode(Model model, uint32_t distance, uint32_t previous, uint32_t next) noexcept;

// The ASCII letters of `text`, lower-cased.
std::string LettersOnly(std::string_view text);
// The weight of each next letter a..z after `text`: the initial weights
// when it holds no letter, else the models' values summed and normalised.
std::array<float, 26> NextLetterWeights(std::string_view text);
double DiversityFactor(std::u16string_view text);

}  // namespace detail

}  // namespace pwlib
