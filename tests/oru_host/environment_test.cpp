/*
 * Tests how Environment replaces `%Name%` in a text with values from the registry and from the
 * host's options, and how it answers for the locale and the reserved slots. Registry values are
 * written before Environment::Create is called, and the fixture empties the registry around a
 * test.
 */
#include "oru_host/framework/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/result.h"
#include "win32/registry/registry.h"

namespace oru_host {
namespace {

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";

void SetValue(const std::u16string& name, const std::u16string& value) {
  // The extra 1 takes in the terminating null, which c_str() guarantees. `vant` is thus stored as
  // 5 units, 10 bytes.
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, name, win32::REG_SZ, data);
}

class EnvironmentTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is cleared on both sides: nothing comes in
  // from an earlier test and nothing is left for a later one.
  void SetUp() override { win32::ClearRegistry(); }
  void TearDown() override { win32::ClearRegistry(); }
};

TEST_F(EnvironmentTest, ExpandsKnownVariablesAndKeepsUnknownOnes) {
  SetValue(u"ProductType", u"vant");
  SetValue(u"DataFolder", u"/var/lib/ztr");
  // A value that names itself must not be expanded again; the result stays `%Loop%` and the call
  // ends.
  SetValue(u"Loop", u"%Loop%");
  SetValue(u"IsVersionUpdateEnabled", u"");
  SetValue(u"Temp", u"");
  EnvironmentOptions options;
  // `Temp` is empty in the registry, so the host's value is used. `ProductType` has a value in
  // both places and the registry's wins.
  options.host_variables = {{u"Temp", u"/tmp"}, {u"ProductType", u"not used"}};
  auto environment = Environment::Create(options);
  IEnvironment* e = environment.get();
  // In `50%%ProductType%` the first percent sign stays as text and the second opens the name,
  // which gives `50%vant`. A lone percent sign, as in `a % b`, is kept.
  const struct {
    std::u16string text;
    std::u16string expanded;
  } cases[] = {
      {u"%ProductType%", u"vant"},
      {u"%DataFolder%\\db\\%Temp%", u"/var/lib/ztr\\db\\/tmp"},
      {u"%Unknown%\\x", u"%Unknown%\\x"},
      // An empty value is unset: the reader takes its default, or the host's.
      {u"%IsVersionUpdateEnabled%", u"%IsVersionUpdateEnabled%"},
      {u"%Temp%", u"/tmp"},
      {u"50%%ProductType%", u"50%vant"},
      {u"%Loop%", u"%Loop%"},
      {u"a % b", u"a % b"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    // Starts with other text, so the check also proves that the out is replaced, even by an empty
    // result.
    oru::string16_t out(u"old");
    EXPECT_EQ(e->ExpandEnvironmentVars(c.text.c_str(), &out), 0);
    EXPECT_EQ(std::u16string(out.c_str()), c.expanded) << std::string(c.text.begin(), c.text.end());
  }
  oru::string16_t out;
  EXPECT_EQ(e->ExpandEnvironmentVars(nullptr, &out), oru::eInvalidArgument);
  EXPECT_EQ(e->ExpandEnvironmentVars(u"x", nullptr), oru::eInvalidArgument);
}

TEST_F(EnvironmentTest, TheWindowsFolderIsKnownUnlessTheHostSaysOtherwise) {
  oru::string16_t out;
  EXPECT_EQ(Environment::Create()->ExpandEnvironmentVars(u"%SystemRoot%\\system32", &out), 0);
  EXPECT_EQ(std::u16string(out.c_str()), u"C:\\Windows\\system32");
  EnvironmentOptions options;
  // Unlike the registry values above, the built-in Windows folder gives way to the host's
  // variable.
  options.host_variables = {{u"SystemRoot", u"D:\\Win"}};
  EXPECT_EQ(Environment::Create(options)->ExpandEnvironmentVars(u"%SystemRoot%", &out), 0);
  EXPECT_EQ(std::u16string(out.c_str()), u"D:\\Win");
}

TEST_F(EnvironmentTest, LocaleAndReservedSlots) {
  EnvironmentOptions options;
  options.locale = "de-DE";
  auto environment = Environment::Create(options);
  IEnvironment* e = environment.get();
  oru::string8_t locale;
  EXPECT_EQ(e->GetLocale(&locale), 0);
  EXPECT_EQ(std::string(locale.c_str()), "de-DE");
  EXPECT_EQ(e->GetLocale(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(e->Reserved4(), oru::eNotImplemented);
  EXPECT_EQ(e->Reserved8(), oru::eNotImplemented);
  oru::objptr_t<IEnvironment> same;
  EXPECT_EQ(e->QueryInterface(IEnvironment::iid, same.put_void()), 0);
  // Asking for the interface the object was reached by gives the same pointer back.
  EXPECT_EQ(same.get(), e);
}

}  // namespace
}  // namespace oru_host
