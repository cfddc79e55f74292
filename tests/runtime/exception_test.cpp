#include "runtime/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "runtime/result.h"

namespace oru {
namespace {

std::u16string Text(const string16_t& s) { return std::u16string(s.begin(), s.end()); }

TEST(ExceptionTest, MessageTextsTable) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Exception>()> make;
    const char* what;
    std::u16string message;
  };
  const Case cases[] = {
      {"check result", [] { return std::make_unique<CheckResultFailedException>("F", 1, MakeResult(0x80000046)); },
       "CheckResultFailedException", u"0x80000046 (Invalid argument)"},
      {"get interface",
       [] { return std::make_unique<GetInterfaceException>(0x6EF3329B, "F", 1, MakeResult(0x80000001)); },
       "GetInterfaceException", u"0x80000001 (Interface not supported): iid:6ef3329b"},
      {"result with message",
       [] { return std::make_unique<ResultCodeException>("F", 1, MakeResult(0x8000004C), string16_t(u"m")); },
       "ResultCodeException", u"m: 0x8000004c (Not found)"},
      {"unknown code", [] { return std::make_unique<ResultCodeException>("F", 1, MakeResult(0x80000003)); },
       "ResultCodeException", u"0x80000003 (Unknown result code)"},
      {"named object",
       [] { return std::make_unique<app_core::helpers::NamedObjectError>(u"m", u"svc", MakeResult(0x80000046)); },
       "NamedObjectError", u"\"m\" 'svc': failed, 0x80000046 (Invalid argument) (0x80000046)"},
      {"task", [] { return std::make_unique<app_core::helpers::TaskError>(u"m", u"t", MakeResult(0x8000004C)); },
       "TaskError", u"\"m\" {task 't'}: failed, 0x8000004c (Not found) (0x8000004c)"},
      {"serializable",
       [] { return std::make_unique<app_core::helpers::SerializableObjectError>(u"m", 0x1A, MakeResult(0x8000004C)); },
       "SerializableObjectError", u"\"m\" {serid:0x0000001a}: failed, 0x8000004c (Not found) (0x8000004c)"},
      {"windows error", [] { return std::make_unique<windows_helpers::WindowsErrorException>("F", 1, 5); },
       "ResultCodeException", u"0x80000045 (Access denied)"},
      {"windows check", [] {
         return std::make_unique<CheckResultFailedException>(CheckResultFailedException::FromWindowsError("F", 1, 2));
       },
       "CheckResultFailedException", u"system result code: 2: 0x80010102 (File not found)"},
      {"check failed", [] { return std::make_unique<CheckFailedException>("F", 29); }, "CheckFailedException", u""},
      {"runtime error", [] { return std::make_unique<RuntimeError>("F", 1, string16_t(u"boom")); }, "RuntimeError",
       u"boom"},
      {"invalid argument", [] { return std::make_unique<InvalidArgumentException>("F", 1); },
       "InvalidArgumentException", u"0x80000046 (Invalid argument)"},
      {"time", [] { return std::make_unique<datetime::TimeSystemError>("F", 1, MakeResult(0x80000046)); },
       "TimeSystemError", u"0x80000046 (Invalid argument)"},
  };
  for (const Case& c : cases) {
    const auto e = c.make();
    EXPECT_STREQ(e->what(), c.what) << c.name;
    EXPECT_EQ(Text(e->GetMessageText()), c.message) << c.name;
  }
}

TEST(ExceptionTest, DisplayTextOfOneAndOfAChain) {
  const CheckFailedException check("F", 29);
  EXPECT_EQ(Text(detail::GetExceptionDisplayText(check)), u"CheckFailedException - . At F(29)");

  ResultCodeException outer("outer.cpp", 7, MakeResult(0x8000004C));
  outer.SetNested(check);
  EXPECT_EQ(Text(detail::GetExceptionDisplayText(outer)),
            u"ResultCodeException - 0x8000004c (Not found). At outer.cpp(7);CheckFailedException - . At F(29)");
}

TEST(ExceptionTest, CopyClonesNestedAndRethrowKeepsMostDerivedClass) {
  auto outer = std::make_unique<GetInterfaceException>(0x10, "F", 3, MakeResult(0x80000001));
  outer->SetNested(RuntimeError("G", 4, string16_t(u"inner")));
  const GetInterfaceException copy(*outer);
  ASSERT_NE(copy.nested(), nullptr);
  EXPECT_NE(copy.nested(), outer->nested());
  outer.reset();  // the copy's nested exception is its own
  EXPECT_STREQ(copy.nested()->what(), "RuntimeError");
  EXPECT_EQ(Text(copy.nested()->message()), u"inner");

  const Exception& base = copy;
  try {
    base.Rethrow();
  } catch (const GetInterfaceException& e) {
    EXPECT_EQ(e.iid(), 0x10u);
    ASSERT_NE(e.nested(), nullptr);
  } catch (...) {
    ADD_FAILURE() << "rethrow lost the class";
  }
  std::unique_ptr<Exception> clone(base.Clone());
  EXPECT_NE(dynamic_cast<GetInterfaceException*>(clone.get()), nullptr);

  CheckFailedException fluent("A", 1);
  fluent.SetFile("B").SetLine(2);
  EXPECT_STREQ(fluent.file(), "B");
  EXPECT_EQ(fluent.line(), 2u);
}

}  // namespace
}  // namespace oru
