#include "core/components/password_generator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/class_dispatch.h"
#include "runtime/objptr.h"

namespace bl_lib {
namespace {

using namespace std::string_view_literals;

// The generator double: remembers the configuration and answers a scripted
// password, or refuses as the real generator does.
struct GeneratorDouble {
  static inline pwlib::Cfg last;
  static inline int calls = 0;
  static inline std::string answer;

  static std::string Generate(const pwlib::Cfg& cfg) {
    last = cfg;
    ++calls;
    if (cfg.min_length > cfg.max_length)
      throw std::runtime_error("Invalid pwlib::Cfg! min_length greater than max_length!");
    if (cfg.lowercase == 0 && cfg.uppercase == 0 && cfg.digits == 0 && cfg.special_chars.empty())
      throw std::runtime_error("Invalid pwlib::Cfg! emtpy characters set!");
    return answer;
  }
};

std::u16string_view View(const oru::string16_t& s) { return {s.data(), s.size()}; }

class PasswordGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    GeneratorDouble::last = pwlib::Cfg();
    GeneratorDouble::calls = 0;
    GeneratorDouble::answer = "abc";
    m_installed = SetPasswordGenerator(&GeneratorDouble::Generate);
    oru::objptr_t<oru::IObjectFactory> factory;
    ASSERT_EQ(module_entry::GetModuleObjectFactory(&m_locator, kPasswordGeneratorClassId, factory.put()), 0);
    ASSERT_EQ(factory->CreateInstance(&m_locator, IPasswordGenerator::iid, m_generator.put_void()), 0);
  }
  void TearDown() override {
    m_generator.reset();
    // The module's own generator, for the suites that run after this one.
    SetPasswordGenerator(m_installed);
    EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
  }

  PasswordGeneratorFn m_installed = nullptr;

  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  oru::test::FakeServiceLocator m_locator;
  oru::objptr_t<IPasswordGenerator> m_generator;
};

TEST_F(PasswordGeneratorTest, RequestBecomesTheGeneratorConfiguration) {
  struct Case {
    PasswordRequest request;
    uint32_t lower, upper, digits;
    std::string_view special;
  };
  const Case cases[] = {
      {{8, 16, true, true, true, oru::string16_t()}, 2, 2, 2, ""sv},
      {{1, 2, true, false, false, oru::string16_t()}, 2, 0, 0, ""sv},
      {{3, 3, false, true, true, oru::string16_t(u"!\u00E9")}, 0, 2, 2, "!\xC3\xA9"sv},
      {{0, 0, false, false, false, oru::string16_t(u"#")}, 0, 0, 0, "#"sv},
  };
  for (const Case& c : cases) {
    oru::string16_t password;
    ASSERT_EQ(m_generator->Generate(&c.request, password), 0);
    const pwlib::Cfg& cfg = GeneratorDouble::last;
    EXPECT_EQ(cfg.lowercase, c.lower);
    EXPECT_EQ(cfg.uppercase, c.upper);
    EXPECT_EQ(cfg.digits, c.digits);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(cfg.special_chars.data()), cfg.special_chars.size()),
              c.special);
    EXPECT_EQ(cfg.use_special_chars, !c.special.empty());
    EXPECT_FALSE(cfg.check_strength);
    EXPECT_EQ(cfg.min_length, c.request.minLength);
    EXPECT_EQ(cfg.max_length, c.request.maxLength);
  }
}

TEST_F(PasswordGeneratorTest, PasswordComesBackAsUtf16) {
  GeneratorDouble::answer = "a\xC3\xA9\xF0\x9F\x98\x80";
  const PasswordRequest request{4, 4, true, false, false, oru::string16_t(u"\u00E9")};
  oru::string16_t password(u"old");
  EXPECT_EQ(m_generator->Generate(&request, password), 0);
  EXPECT_EQ(View(password), u"a\u00E9\xD83D\xDE00"sv);
}

// Refusals, bad text either way, and a missing generator all answer
// 0x8000004B and keep the caller's string.
TEST_F(PasswordGeneratorTest, FailuresAnswerUnspecifiedErrorAndKeepTheOutput) {
  struct Case {
    const char* name;
    PasswordRequest request;
    std::string answer;
    bool installed;
  };
  const Case cases[] = {
      {"empty character set", {4, 8, false, false, false, oru::string16_t()}, "x", true},
      {"min above max", {9, 8, true, true, true, oru::string16_t()}, "x", true},
      {"cut UTF-8 answer", {1, 1, true, false, false, oru::string16_t()}, "\xC3", true},
      {"unpaired surrogate in extra", {1, 1, true, false, false, oru::string16_t(u"\xD800")}, "x", true},
      {"no generator", {4, 8, true, true, true, oru::string16_t()}, "x", false},
  };
  for (const Case& c : cases) {
    GeneratorDouble::answer = c.answer;
    SetPasswordGenerator(c.installed ? &GeneratorDouble::Generate : nullptr);
    oru::string16_t password(u"kept");
    EXPECT_EQ(m_generator->Generate(&c.request, password), static_cast<oru::result_t>(0x8000004B)) << c.name;
    EXPECT_EQ(View(password), u"kept"sv) << c.name;
  }
  EXPECT_FALSE(m_tracer.Lines().empty());
}

// Any component may ask, so the lengths and the extra characters are bounded
// before the generator (whose work grows with both) is reached; the bounds
// themselves still generate.
TEST_F(PasswordGeneratorTest, RequestsBeyondTheBoundsAreRefusedBeforeTheGenerator) {
  const oru::string16_t most_extra(kMaxExtraCharacters, u'#');
  const oru::string16_t too_many_extra(kMaxExtraCharacters + 1, u'#');
  struct Case {
    const char* name;
    PasswordRequest request;
    const char* refusal;  // null: generated
  };
  const Case cases[] = {
      {"longest", {kMaxPasswordLength, kMaxPasswordLength, true, true, true, most_extra}, nullptr},
      {"max above the bound", {8, kMaxPasswordLength + 1, true, true, true, oru::string16_t()},
       "password length above 1024"},
      {"both at the top", {0xFFFFFFFF, 0xFFFFFFFF, true, false, false, oru::string16_t()},
       "password length above 1024"},
      {"min above the bound", {kMaxPasswordLength + 1, 8, true, false, false, oru::string16_t()},
       "password length above 1024"},
      {"too many extra", {8, 16, false, false, false, too_many_extra}, "more than 1024 extra characters"},
  };
  for (const Case& c : cases) {
    GeneratorDouble::calls = 0;
    m_tracer.ClearRecords();
    oru::string16_t password(u"kept");
    const oru::result_t rc = m_generator->Generate(&c.request, password);
    if (c.refusal == nullptr) {
      EXPECT_EQ(rc, 0) << c.name;
      EXPECT_EQ(GeneratorDouble::last.max_length, kMaxPasswordLength) << c.name;
      EXPECT_EQ(GeneratorDouble::last.special_chars.size(), size_t{kMaxExtraCharacters}) << c.name;
      continue;
    }
    EXPECT_EQ(rc, static_cast<oru::result_t>(0x8000004B)) << c.name;
    EXPECT_EQ(GeneratorDouble::calls, 0) << c.name;
    EXPECT_EQ(View(password), u"kept"sv) << c.name;
    bool traced = false;
    for (const auto& line : m_tracer.Lines()) {
      traced = traced || (line.level == 300 && line.text.find(c.refusal) != std::string::npos &&
                          line.text.find("0x80000046") != std::string::npos);
    }
    EXPECT_TRUE(traced) << c.name;
  }
}

TEST_F(PasswordGeneratorTest, NullRequestIsRefused) {
  oru::string16_t password(u"kept");
  EXPECT_EQ(m_generator->Generate(nullptr, password), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(GeneratorDouble::calls, 0);
}

TEST_F(PasswordGeneratorTest, AnswersOnlyItsInterfaces) {
  oru::objptr_t<oru::IObject> object;
  EXPECT_EQ(m_generator->QueryInterface(0, object.put_void()), 0);
  EXPECT_NE(object.get(), nullptr);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(m_generator->QueryInterface(0x12345678, &other), static_cast<oru::result_t>(0x80000001));
}

}  // namespace
}  // namespace bl_lib
