#include "security/pwlib.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/components/password_generator.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/class_dispatch.h"
#include "runtime/objptr.h"
#include "security/security_logics.h"
#include "win32/system/call_faults.h"

namespace pwlib {
namespace {

using detail::Model;

// A scripted random source: the queued words first, then a fixed sequence,
// so that every run draws the same. Counts opens and closes.
struct ScriptedRng {
  static inline std::deque<uint32_t> words;
  static inline uint32_t next = 0x12345678;
  static inline int opens = 0;
  static inline int closes = 0;
  static inline bool fail_draw = false;

  static win32::NTSTATUS Open(win32::BCRYPT_ALG_HANDLE* algorithm, const char16_t*, const char16_t*, win32::ULONG) {
    ++opens;
    *algorithm = reinterpret_cast<win32::BCRYPT_ALG_HANDLE>(0x5151);
    return win32::STATUS_SUCCESS;
  }
  static win32::NTSTATUS Gen(win32::BCRYPT_ALG_HANDLE, win32::BYTE* buffer, win32::ULONG size, win32::ULONG) {
    if (fail_draw) return win32::STATUS_UNSUCCESSFUL;
    uint32_t word;
    if (!words.empty()) {
      word = words.front();
      words.pop_front();
    } else {
      next = next * 1664525u + 1013904223u;
      word = next;
    }
    std::memcpy(buffer, &word, size < 4 ? size : 4);
    return win32::STATUS_SUCCESS;
  }
  static win32::NTSTATUS Close(win32::BCRYPT_ALG_HANDLE, win32::ULONG) {
    ++closes;
    return win32::STATUS_SUCCESS;
  }
  static constexpr detail::RngCalls kCalls{&Open, &Gen, &Close};
};

class PwlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedRng::words.clear();
    ScriptedRng::next = 0x12345678;
    ScriptedRng::opens = 0;
    ScriptedRng::closes = 0;
    ScriptedRng::fail_draw = false;
    detail::SetRngCalls(&ScriptedRng::kCalls);
  }
  void TearDown() override {
    detail::SetRngCalls(nullptr);
    win32::ClearCallFailures();
  }

  static Cfg Config(uint32_t lower, uint32_t upper, uint32_t digits, uint32_t min, uint32_t max) {
    Cfg cfg;
    cfg.lowercase = lower;
    cfg.uppercase = upper;
    cfg.digits = digits;
    cfg.min_length = min;
    cfg.max_length = max;
    return cfg;
  }
};

TEST_F(PwlibTest, TheFirstDrawChoosesTheLength) {
  const struct {
    uint32_t r;
    size_t length;
  } cases[] = {{0u, 10}, {1u << 30, 11}, {3u << 30, 12}};
  for (const auto& c : cases) {
    ScriptedRng::words = {c.r};
    EXPECT_EQ(GeneratePassword(Config(1, 1, 1, 10, 12)).size(), c.length) << c.r;
  }
  EXPECT_EQ(ScriptedRng::opens, 3);
  EXPECT_EQ(ScriptedRng::closes, 3);
}

TEST_F(PwlibTest, ClassesOfTheConfigurationAppear) {
  // Every position of a two-character password with three required classes
  // is forced, so the two characters come from two classes.
  for (int run = 0; run < 200; ++run) {
    const std::string password = GeneratePassword(Config(2, 2, 2, 2, 2));
    ASSERT_EQ(password.size(), 2u);
    auto kind = [](char c) { return std::islower(static_cast<unsigned char>(c)) ? 0 : std::isupper(c) ? 1 : 2; };
    EXPECT_NE(kind(password[0]), kind(password[1])) << password;
  }
  for (int run = 0; run < 50; ++run) {
    const std::string password = GeneratePassword(Config(0, 0, 1, 6, 9));
    for (char c : password) EXPECT_TRUE(c >= '0' && c <= '9') << password;
  }
}

TEST_F(PwlibTest, AForcedPositionOffersOnlyTheMissingSpecials) {
  Cfg cfg = Config(1, 0, 0, 1, 1);
  cfg.special_chars = {'!', '#'};
  cfg.use_special_chars = true;
  const struct {
    uint32_t u;       // the forcing draw
    uint32_t choice;  // the character draw(s)
    std::set<char> allowed;
  } cases[] = {
      {1u << 31, 0xFFFFFFFFu, {'!', '#'}},  // u = 0.5: forced, integer draw over the two specials
      {1u << 31, 0u, {'!', '#'}},
      {0x10000000u, 0u, {}},  // u = 0.0625 < 0.1: not forced, letters too
  };
  for (const auto& c : cases) {
    ScriptedRng::words = {0u, c.u, c.choice, c.choice};
    const std::string password = GeneratePassword(cfg);
    ASSERT_EQ(password.size(), 1u);
    if (!c.allowed.empty()) {
      EXPECT_TRUE(c.allowed.count(password[0])) << password;
    } else {
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(password[0]))) << password;
    }
  }
}

TEST_F(PwlibTest, RefusedConfigurationsAndFailedDrawsThrow) {
  EXPECT_THROW(
      {
        try {
          GeneratePassword(Config(1, 1, 1, 13, 12));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Invalid pwlib::Cfg! min_length greater than max_length!");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(
      {
        try {
          GeneratePassword(Config(0, 0, 0, 4, 4));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Invalid pwlib::Cfg! emtpy characters set!");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(ScriptedRng::closes, 2) << "the provider is closed when generation throws";

  ScriptedRng::fail_draw = true;
  try {
    GeneratePassword(Config(1, 1, 1, 8, 8));
    FAIL() << "no error";
  } catch (const RandomGenerator<float>::Error& e) {
    EXPECT_STREQ(e.what(), "BCryptGenRandom failed");
  }
  EXPECT_EQ(ScriptedRng::opens, ScriptedRng::closes);
}

TEST_F(PwlibTest, ThePlatformProviderServesAndItsFailuresThrow) {
  detail::SetRngCalls(nullptr);
  EXPECT_EQ(GeneratePassword(Config(2, 2, 2, 16, 16)).size(), 16u);
  {
    win32::ScopedCallFailure refuse("BCryptOpenAlgorithmProvider", 0xC0000001);
    try {
      GeneratePassword(Config(1, 1, 1, 8, 8));
      FAIL() << "no error";
    } catch (const RandomGenerator<float>::Error& e) {
      EXPECT_STREQ(e.what(), "BCryptOpenAlgorithmProvider failed");
    }
  }
  win32::ScopedCallFailure refuse("BCryptGenRandom", 0xC0000001);
  EXPECT_THROW(GeneratePassword(Config(1, 1, 1, 8, 8)), RandomGenerator<float>::Error);
}

TEST_F(PwlibTest, StrengthVerdicts) {
  EXPECT_EQ(EstimateStrength(""), 3u) << "no pairs score 1.5 over a length factor of 0.01";
  for (const char* shortText : {"a", "Ab1", "x9!Qz", "Tr0ub4d"}) {
    EXPECT_GE(EstimateStrength(shortText), 2u) << shortText;
  }
  EXPECT_LE(EstimateStrength("qX7#vJ2!mZ9&kW4"), 1u);
  EXPECT_EQ(EstimateStrength("aaaaaaaaaaaa"), 3u);
  EXPECT_DOUBLE_EQ(detail::DiversityFactor(u"a"), 1.0);
  EXPECT_DOUBLE_EQ(detail::DiversityFactor(u"abc"), 0.5) << "one step, twice";
}

TEST_F(PwlibTest, TheStrengthCheckRegeneratesWeakPasswords) {
  Cfg cfg = Config(1, 1, 1, 12, 12);
  cfg.check_strength = true;
  for (int run = 0; run < 20; ++run) EXPECT_EQ(GeneratePassword(cfg).size(), 12u);
}

TEST_F(PwlibTest, TheLetterModelsHoldTheirRows) {
  const std::set<std::string> common = {"an", "ar", "ch", "de", "er", "ge", "ha", "he", "in", "ke", "la", "le", "li",
                                        "ma", "me", "ne", "on", "pa", "ra", "re", "st", "te", "ve", "wa", "we"};
  const std::string doubledStrongly = "aeilmopqrtuwyz";
  const uint8_t rowOfQ[26] = {2, 2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 2, 0, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 0};
  for (uint32_t p = 0; p < 26; ++p) {
    for (uint32_t n = 0; n < 26; ++n) {
      const std::string pair{static_cast<char>('a' + p), static_cast<char>('a' + n)};
      for (uint32_t k = 0; k < 4; ++k) EXPECT_NE(detail::LetterCode(Model::A, k, p, n), 1) << pair;
      for (uint32_t k = 0; k < 3; ++k) EXPECT_NE(detail::LetterCode(Model::B, k, p, n), 1) << pair;
      EXPECT_EQ(detail::LetterCode(Model::A, 0, p, n) == 3, common.count(pair) == 1) << pair;
      if (p == 'q' - 'a') {
        EXPECT_EQ(detail::LetterCode(Model::A, 0, p, n), rowOfQ[n]) << pair;
      }
      if (p == n) {
        const uint8_t doubled = doubledStrongly.find(pair[0]) != std::string::npos ? 3 : 2;
        EXPECT_EQ(detail::LetterCode(Model::B, 0, p, n), doubled) << pair;
        EXPECT_GE(detail::LetterCode(Model::B, 1, p, n), 2) << pair;
      } else {
        EXPECT_NE(detail::LetterCode(Model::B, 0, p, n), 3) << pair;
        EXPECT_EQ(detail::LetterCode(Model::B, 1, p, n), 0) << pair;
      }
    }
  }
  for (const char* neighbours : {"as", "sd", "qw"}) {
    EXPECT_EQ(detail::LetterCode(Model::B, 0, neighbours[0] - 'a', neighbours[1] - 'a'), 2) << neighbours;
  }
}

TEST_F(PwlibTest, WeightsFollowThePrecedingLetters) {
  const auto initial = detail::NextLetterWeights("12!");
  EXPECT_FLOAT_EQ(initial[0], 0.0746302f);
  EXPECT_FLOAT_EQ(initial[25], 0.0155221f);
  const auto after = detail::NextLetterWeights("Ta1");
  float sum = 0;
  for (float w : after) sum += w;
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  EXPECT_GT(after['n' - 'a'], after['x' - 'a']) << "\"an\" is a common pair";
  EXPECT_EQ(detail::LettersOnly("aB3-c"), "abc");
}

// The component of class 0x6C372E36 generates through this generator, which
// the security subsystem installs when it lists its logics.
TEST_F(PwlibTest, TheGeneratorComponentGeneratesRealPasswords) {
  detail::SetRngCalls(nullptr);
  bl_lib::LogicList listed;
  bl_lib::RegisterSecurityLogics(listed);
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  locator.Provide(oru::IAllocator::iid, &allocator);
  locator.Provide(oru::ITracer::iid, &tracer);
  {
    oru::objptr_t<oru::IObjectFactory> factory;
    ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, bl_lib::kPasswordGeneratorClassId, factory.put()), 0);
    oru::objptr_t<IPasswordGenerator> generator;
    ASSERT_EQ(factory->CreateInstance(&locator, IPasswordGenerator::iid, generator.put_void()), 0);
    const PasswordRequest request{8, 8, true, false, true, oru::string16_t()};
    oru::string16_t password;
    ASSERT_EQ(generator->Generate(&request, password), 0);
    ASSERT_EQ(password.size(), 8u);
    for (char16_t c : password) EXPECT_TRUE((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'));
  }
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace pwlib
