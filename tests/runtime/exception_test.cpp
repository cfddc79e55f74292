/*
 * Exercises the exception classes from construction to the result code a caller finally gets. The
 * table tests build one exception per row and compare its class name, result code or composed text
 * with fixed expectations. Further tests copy, clone and rethrow through a base reference to show
 * that the dynamic class and the nested exception survive. The Windows error tests follow a system
 * error code through its conversion to a result code and its system description, which scoped
 * substitutes replace or make fail for as long as they live.
 */
#include "runtime/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "runtime/boundary.h"
#include "runtime/result.h"
#include "win32/system/call_faults.h"
#include "win32/system/format_message.h"

namespace oru {
namespace {

// Copies character by character, so a string16_t can be compared with plain u"" literals whatever
// its own string type is.
std::u16string Text(const string16_t& s) { return std::u16string(s.begin(), s.end()); }

TEST(ExceptionTest, MessageTextsTable) {
  struct Case {
    const char* name;
    // The rows differ in class, so each holds a function that makes its exception on the heap and
    // hands it back as the base class without slicing it.
    std::function<std::unique_ptr<Exception>()> make;
    // The name is the one the class reports about itself, which need not be the C++ class name:
    // WindowsErrorException answers "ResultCodeException".
    const char* what;
    std::u16string message;
  };
  // A result code prints as eight lower-case hex digits with its description in parentheses. A
  // message goes in front with a colon, so "m" and 0x8000004C give "m: 0x8000004c (Not found)";
  // without a message the result stands alone. The helpers errors put the result into their own
  // message and append the bare code again.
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
       "ResultCodeException", u"System error: 0x00000005. Access is denied. Expression: '': 0x80000045 (Access denied)"},
      {"windows check", [] {
         // FromWindowsError returns an exception by value, so it is moved or copied to the heap
         // here. Error 2 appears in decimal in the message, while the result shows its converted
         // form 0x80010102.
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
    // The row's name is added to a failure because the make function itself says nothing about
    // which row ran.
    EXPECT_STREQ(e->what(), c.what) << c.name;
    EXPECT_EQ(Text(e->GetMessageText()), c.message) << c.name;
  }
}

// The display text is the class name, " - ", the message text and ". At file(line)". An empty
// message leaves the separators in place, hence " - . At". Nested exceptions follow their outer
// one after a semicolon.
TEST(ExceptionTest, DisplayTextOfOneAndOfAChain) {
  const CheckFailedException check("F", 29);
  EXPECT_EQ(Text(detail::GetExceptionDisplayText(check)), u"CheckFailedException - . At F(29)");

  ResultCodeException outer("outer.cpp", 7, MakeResult(0x8000004C));
  outer.SetNested(check);
  EXPECT_EQ(Text(detail::GetExceptionDisplayText(outer)),
            u"ResultCodeException - 0x8000004c (Not found). At outer.cpp(7);CheckFailedException - . At F(29)");
}

TEST(ExceptionTest, SetMessageFromRangeReplacesTheMessageByACopy) {
  const char16_t text[] = u"new message and more";
  ResultCodeException e("F", 1, MakeResult(0x8000004C), string16_t(u"old"));
  // The length decides where the message ends: 11 characters of the longer text are "new message".
  // The call returns the object itself as an Exception, so calls can be chained.
  Exception& same = e.SetMessageFromRange(text, 11);
  EXPECT_EQ(&same, &e);
  EXPECT_EQ(Text(e.message()), u"new message");
  // A different address shows that the characters were copied, so the caller's buffer may go away
  // afterwards.
  EXPECT_NE(e.message().data(), text);
  // Replacing the message leaves the result code alone, and it is still appended.
  EXPECT_EQ(Text(e.GetMessageText()), u"new message: 0x8000004c (Not found)");
  // A null pointer is accepted together with length 0 and clears the message.
  e.SetMessageFromRange(nullptr, 0);
  EXPECT_TRUE(e.message().empty());
}

TEST(ExceptionTest, CopyClonesNestedAndRethrowKeepsMostDerivedClass) {
  auto outer = std::make_unique<GetInterfaceException>(0x10, "F", 3, MakeResult(0x80000001));
  // The argument is a temporary that dies at the end of this statement, so the later reads work
  // only because SetNested keeps its own copy.
  outer->SetNested(RuntimeError("G", 4, string16_t(u"inner")));
  const GetInterfaceException copy(*outer);
  ASSERT_NE(copy.nested(), nullptr);
  EXPECT_NE(copy.nested(), outer->nested());
  outer.reset();  // the copy's nested exception is its own
  EXPECT_STREQ(copy.nested()->what(), "RuntimeError");
  EXPECT_EQ(Text(copy.nested()->message()), u"inner");

  // Only the static type is reduced to the base here. A plain throw of this reference would slice
  // the object to Exception; Rethrow has to throw the class the object really has.
  const Exception& base = copy;
  try {
    base.Rethrow();
  } catch (const GetInterfaceException& e) {
    EXPECT_EQ(e.iid(), 0x10u);
    ASSERT_NE(e.nested(), nullptr);
  } catch (...) {
    // Catches a sliced or foreign exception, so that a wrong class is reported here with its
    // reason.
    ADD_FAILURE() << "rethrow lost the class";
  }
  // Clone hands over a raw pointer that the caller owns.
  std::unique_ptr<Exception> clone(base.Clone());
  EXPECT_NE(dynamic_cast<GetInterfaceException*>(clone.get()), nullptr);

  CheckFailedException fluent("A", 1);
  fluent.SetFile("B").SetLine(2);
  EXPECT_STREQ(fluent.file(), "B");
  EXPECT_EQ(fluent.line(), 2u);
}

TEST(WindowsErrorExceptionTest, CodesAndMessagesOfOneTable) {
  struct Case {
    uint32_t error;
    uint32_t result;
    std::u16string message;  // empty: not checked
  };
  // Several system errors can share one result: 5 and 0xC0000022 both become 0x80000045. A small
  // code without an entry of its own is put into the 0x8007 range, so 0x1234 becomes 0x80071234
  // and 13 becomes 0x8007000D. Zero stays zero. Where the system has no description, the text
  // keeps its place empty, as in "0xc000000d. . Expression".
  const Case cases[] = {
      {0xC000000D, 0x80000046, u"System error: 0xc000000d. . Expression: 'e'"},
      {5, 0x80000045, u"System error: 0x00000005. Access is denied. Expression: 'e'"},
      {13, 0x8007000D, u"System error: 0x0000000d. The data is invalid. Expression: 'e'"},
      {0xC0000023, 0x80000044, u"System error: 0xc0000023. . Expression: 'e'"},
      {0x80000005, 0x80000044, u""},
      {0x5DF, 0xA0160001, u""},
      {0xC00000BB, 0x80000042, u""},
      {0xC0000225, 0x80010100, u""},
      {0, 0, u"System error: 0x00000000. The operation completed successfully. Expression: 'e'"},
      {0x102, 0x80000221, u""},
      {0x45B, 0x8000006A, u""},
      {0x8000000A, 0x80000063, u""},
      {0x80310000, 0x8000004F, u""},
      {0x80310068, 0x8000005C, u""},
      {0x80310080, 0x8000005C, u""},
      {0x803100B5, 0x80000001, u""},
      {0xC0000008, 0x80010101, u""},
      {0xC000090B, 0x80000046, u""},
      {0xC0000017, 0x80000041, u""},
      {0xC0000022, 0x80000045, u""},
      {0xC0000043, 0x80010104, u""},
      {0xC0000055, 0x80010104, u""},
      {0xC000007F, 0x80000062, u""},
      {0xC00000A6, 0x80010110, u""},
      {0xC00002D1, 0x80010113, u""},
      {0xC0150002, 0x80010108, u""},
      {2, 0x80010102, u""},
      {0x1234, 0x80071234, u""},
  };
  for (const Case& c : cases) {
    const windows_helpers::WindowsErrorException e(c.error, "e");
    EXPECT_EQ(static_cast<uint32_t>(e.result()), c.result) << std::hex << c.error;
    // The exception and the free function must agree on the conversion, so both are checked
    // against the same column.
    EXPECT_EQ(static_cast<uint32_t>(windows_helpers::ResultFromSystemError(c.error)), c.result) << std::hex << c.error;
    // The original code is kept beside the result, since the result alone cannot tell which error
    // led to it.
    EXPECT_EQ(e.error(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(Text(e.message()), c.message) << std::hex << c.error;
    }
  }
}

TEST(WindowsErrorExceptionTest, TrailingStopsAndLineEndsOfTheDescriptionGo) {
  struct Case {
    std::u16string description;
    std::u16string message;
  };
  // Stops, carriage returns and line feeds are stripped from the end in any mix, then the format
  // adds its single stop. "Went wrong..\r\n" is cut to "Went wrong", while the stop inside "v1.2"
  // stays. A description of nothing but such characters becomes empty.
  const Case cases[] = {
      {u"Went wrong.\r\n", u"System error: 0xc0000001. Went wrong. Expression: 'call(x)'"},
      {u"Went wrong..\r\n", u"System error: 0xc0000001. Went wrong. Expression: 'call(x)'"},
      {u"v1.2 failed\n.\r", u"System error: 0xc0000001. v1.2 failed. Expression: 'call(x)'"},
      {u".\r\n", u"System error: 0xc0000001. . Expression: 'call(x)'"},
  };
  for (const Case& c : cases) {
    // The substitute needs a name: a temporary would be gone before the exception on the next line
    // asks for the description.
    win32::ScopedSystemMessage text(0xC0000001, c.description);
    EXPECT_EQ(Text(windows_helpers::WindowsErrorException(0xC0000001, "call(x)").message()), c.message);
  }
  // Makes the description lookup fail with error 8. The exception is still built and reports its
  // own error 5, not the 8.
  win32::ScopedCallFailure failure("FormatMessageW", 8);
  EXPECT_EQ(Text(windows_helpers::WindowsErrorException(5, "e").message()), u"System error: 0x00000005. . Expression: 'e'")
      << "no description when the system gives none";
}

TEST(WindowsErrorExceptionTest, CatchAllReportsItsCodeAndZeroAsUnexpected) {
  // Error 0 converts to result 0, which a caller would read as success. The boundary therefore
  // answers 0x80000040 for an exception that carries it.
  EXPECT_EQ(CallAtBoundary(nullptr, "ctx ", []() -> result_t { throw windows_helpers::WindowsErrorException(0, "e"); }),
            MakeResult(0x80000040));
  // A non-zero error passes through with its converted result.
  EXPECT_EQ(CallAtBoundary(nullptr, "ctx ",
                           []() -> result_t { throw windows_helpers::WindowsErrorException(0xC0000008, "e"); }),
            MakeResult(0x80010101));
}

TEST(WindowsErrorExceptionTest, RethrowAndCloneKeepEverything) {
  windows_helpers::WindowsErrorException original(0xC00000BB, "GetCng()->BCryptGetProperty(h)");
  original.SetSourceFile("crypto.cpp").SetSourceLine(42);
  // Shared by the rethrown and the cloned object, so both are held to the same list of fields.
  auto same = [&](const windows_helpers::WindowsErrorException& e) {
    EXPECT_EQ(e.error(), 0xC00000BBu);
    EXPECT_EQ(e.result(), MakeResult(0x80000042));
    EXPECT_EQ(Text(e.message()), Text(original.message()));
    EXPECT_STREQ(e.file(), "crypto.cpp");
    EXPECT_EQ(e.line(), 42u);
  };
  const Exception& base = original;
  try {
    base.Rethrow();
  } catch (const windows_helpers::WindowsErrorException& e) {
    same(e);
  } catch (...) {
    ADD_FAILURE() << "rethrow lost the class";
  }
  std::unique_ptr<Exception> clone(base.Clone());
  // The cast yields null if the clone was sliced, and the assertion stops the test before the
  // pointer is used.
  auto* copy = dynamic_cast<windows_helpers::WindowsErrorException*>(clone.get());
  ASSERT_NE(copy, nullptr);
  same(*copy);
  EXPECT_STREQ(copy->what(), "ResultCodeException");
}

}  // namespace
}  // namespace oru
