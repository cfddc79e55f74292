/*
 * Pins the text for each known result code and the answer for codes without one. Three tables list
 * the framework, platform and service manager codes; a loop over each asks both the lookup made
 * for that family and the general GetResultText, which knows the first two families but not the
 * host's. Further tests cover gaps in the tables, the flag that tells host facilities from others,
 * and the rule that the sign of a code decides success. Codes are written as unsigned hex and pass
 * through Code on their way to the functions under test.
 */
#include "runtime/result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace oru::detail {
namespace {

// The code is unsigned so that values such as 0x80000001 can be written in the tables without a
// narrowing error.
struct TextCase {
  uint32_t code;
  std::string_view text;
};

// The two entries without the top bit, 0 and 1, are successes; the others are failures. The
// numbers have gaps, for example between 0x80000046 and 0x8000004A, so a new code must be entered
// by value and not by position.
constexpr TextCase kFrameworkCases[] = {
    {0x00000000, "No error"},
    {0x00000001, "False"},
    {0x80000001, "Interface not supported"},
    {0x80000040, "Unexpected"},
    {0x80000041, "Out of memory"},
    {0x80000042, "Not supported"},
    {0x80000043, "Not implemented"},
    {0x80000044, "Buffer too small"},
    {0x80000045, "Access denied"},
    {0x80000046, "Invalid argument"},
    {0x8000004A, "Not matched"},
    {0x8000004B, "Unspecified error"},
    {0x8000004C, "Not found"},
    {0x8000004D, "Found"},
    {0x8000004F, "Locked"},
    {0x80000050, "Not locked"},
    {0x80000051, "Operation cancelled"},
    {0x80000057, "Method not found"},
    {0x80000058, "Stack is empty"},
    {0x80000059, "Media error"},
    {0x8000005A, "Invalid signature"},
    {0x8000005B, "Invalid version"},
    {0x8000005C, "Invalid size"},
    {0x8000005D, "Invalid type"},
    {0x8000005E, "Invalid index"},
    {0x80000062, "Out of space"},
    {0x80000063, "Not ready"},
    {0x80000064, "Less than"},
    {0x80000065, "More than"},
    {0x80000066, "Prohibited"},
    {0x80000067, "Already done"},
    {0x80000068, "Need reboot"},
    {0x80000069, "Bases corrupted"},
    {0x8000006A, "Invalid state"},
    {0x8000006B, "Not initialized"},
    {0x8000006C, "Insufficient resources"},
    {0x80000071, "Invalid result"},
    {0x80000072, "Unknown exception"},
    {0x80000076, "Meta information not found"},
    {0x80000077, "Numerical type overflow"},
    {0x80000100, "Class not found"},
    {0x80000101, "Settings are required"},
    {0x80000102, "Unexpected settings"},
    {0x80000103, "Wrong settings type"},
    {0x80000104, "Wrong settings revision"},
    {0x80000105, "Settings not found"},
    {0x80000106, "Object is untrusted"},
    {0x80000180, "Property not found"},
    {0x80000221, "Operation timeout"},
};

// These codes carry 1 in the upper half below the top bit, hence 0x8001xxxx. The low half runs
// from 0x0109 straight to 0x0110, a jump in hex, so the sixteen entries do not form one unbroken
// range.
constexpr TextCase kPlatformCases[] = {
    {0x80010100, "Unspecified platform error"},
    {0x80010101, "Invalid handle"},
    {0x80010102, "File not found"},
    {0x80010103, "Path not found"},
    {0x80010104, "Sharing violation"},
    {0x80010105, "Already exists"},
    {0x80010106, "Wait abandoned"},
    {0x80010107, "Symbol not found"},
    {0x80010108, "Sxs is incorrect"},
    {0x80010109, "Invalid path name"},
    {0x80010110, "Cannot open an anonymous level security token"},
    {0x80010111, "Password is invalid"},
    {0x80010112, "Module not found"},
    {0x80010113, "System image bad signature"},
    {0x80010114, "Cloud file request aborted"},
    {0x80010115, "Memory mapping failed"},
};

// Texts are compared character for character, so a change of wording or spelling in the runtime
// has to be made here too. The numbers 0x0F and 0x2F are absent, and tests below expect an empty
// text for them. The last entry is a success code: it shares its low half with 0xA6440001 but has
// the text of 0xA6440017, so the top bit takes part in the lookup.
constexpr TextCase kServiceManagerCases[] = {
    {0xA6440001, "There are more then one service that provide the interface requested"},
    {0xA6440002, "Service is trying to request it's own interface"},
    {0xA6440003, "Can't find service specified"},
    {0xA6440004, "Can't find component specified"},
    {0xA6440005,
     "Settings management is disabled, OSM does not provide services, that requires the "
     "settings"},
    {0xA6440006,
     "Settings in storage have different type then type specified in component's "
     "configuration (attribute settings_type_id)"},
    {0xA6440007, "Service has no settings"},
    {0xA6440008, "Service does not support interface requested"},
    {0xA6440009, "Service does not support IXxxConstruct interface"},
    {0xA644000A, "Service does not support IXxxSettings interface"},
    {0xA644000B, "Service does not support IObjectState interface"},
    {0xA644000C, "Service does not support IStorageObjectState interface"},
    {0xA644000D, "Service does not support IUpdateDelegate interface"},
    {0xA644000E, "Service does not support IStorageUpdateDelegate interface"},
    {0xA6440010, "Service object factory returned an error (IObjectFactory::CreateInstance)"},
    {0xA6440011, "Can't obtain updater::IUpdateableCategoriesProvider interface"},
    {0xA6440012, "Can't obtain storage::IDataStorageFactory interface"},
    {0xA6440013, "Update is already in progress"},
    {0xA6440014, "Service Manager is not available in service-locator provided"},
    {0xA6440015, "Service Manager's configuration contains an error(s), or it is not an xml-file"},
    {0xA6440016, "Configuration contains a service or a component, which is already registered"},
    {0xA6440017, "Service is not alive (but may be under construction or destruction)"},
    {0xA6440018, "Service returned an error in IStorageObjectState::SetStorage"},
    {0xA6440019, "Service returned an error in IXxxConstruct::Construct or in IXxxSettings::SetSettings"},
    {0xA644001A,
     "Service returned an error in IUpdateDelegate::VerifyUpdate or in "
     "IStorageUpdateDelegate::VerifyUpdate"},
    {0xA644001B, "Module does not export object factory v2"},
    {0xA644001C, "External service creator returned an error (IServiceHandler::CreateService)"},
    {0xA644001D, "External service configurator returned an error (IServiceHandler::ConfigureService)"},
    {0xA644001E, "The service is not locked. See IServiceManager::UnlockService for details"},
    {0xA644001F, "Can't find category specified"},
    {0xA6440020, "Storage for service's bases is not found"},
    {0xA6440021, "Service returned an error in IObjectState::Verify"},
    {0xA6440022, "Can't put updatable file to cache"},
    {0xA6440023, "Module does not export 'oruGetObjectFactory' symbol"},
    {0xA6440024, "Can't get effective service settings"},
    {0xA6440025, "Can't create host for service"},
    {0xA6440026, "Category is of inappopriate type"},
    {0xA6440027, "Category of old service does not match category of updated service"},
    {0xA6440028, "Remoting sybsystem is not initialized"},
    {0xA6440029, "Can't find host specified"},
    {0xA644002A, "Can't find access point specified"},
    {0xA644002B, "Access to access point is denied"},
    {0xA644002C, "Host control access point is not available"},
    {0xA644002D, "Service is disabled"},
    {0xA644002E, "There is no one or more than one access point that provide the service"},
    {0xA6440030, "An operation can not be completed because OSM cache is disabled by configuration"},
    {0xA6440031, "An operation is supported only in main host"},
    {0xA6440032, "A host process can not be opened"},
    {0xA6440033, "Attempt to modify settings declared as constant"},
    {0xA6440034, "Can't create update validator"},
    {0xA6440035,
     "Update validator returned an error in IUpdateDelegate::VerifyUpdate or in "
     "IStorageUpdateDelegate::VerifyUpdate"},
    {0x26440001, "Service is not alive (but may be under construction or destruction)"},
};

// result_t is signed, so a code with its top bit set becomes a negative number here, which is what
// marks it as a failure.
result_t Code(uint32_t code) { return static_cast<result_t>(code); }

// The count catches a row that is dropped or added without notice; the loop alone would pass on a
// shorter table.
TEST(ResultTextTest, EveryFrameworkCodeHasItsText) {
  EXPECT_EQ(std::size(kFrameworkCases), 49u);
  for (const auto& c : kFrameworkCases) {
    // The trace prints the code in hex, without which a failing row could be told only by its
    // text.
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(GetFrameworkResultText(Code(c.code)), c.text);
    EXPECT_EQ(GetResultText(Code(c.code)), c.text);
  }
}

TEST(ResultTextTest, EveryPlatformCodeHasItsText) {
  EXPECT_EQ(std::size(kPlatformCases), 16u);
  for (const auto& c : kPlatformCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(GetPlatformResultText(Code(c.code)), c.text);
    EXPECT_EQ(GetResultText(Code(c.code)), c.text);
  }
}

// The 52 rows are 0x01 to 0x35 without 0x0F and 0x2F, which makes 51, plus the one success code.
TEST(ResultTextTest, EveryServiceManagerCodeHasItsHostText) {
  EXPECT_EQ(std::size(kServiceManagerCases), 52u);
  for (const auto& c : kServiceManagerCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(GetHostResultText(Code(c.code)), c.text);
    // Starts out false, so a true afterwards must have been written by the call.
    bool host_facility = false;
    EXPECT_EQ(GetHostFacilityText(Code(c.code), &host_facility), c.text);
    EXPECT_TRUE(host_facility);
    // Only the facility text knows the host's codes.
    EXPECT_EQ(GetResultText(Code(c.code)), "Unknown result code");
  }
}

// Probes the edges of the tables: numbers next to known ones, success twins, and codes of other
// families. For example, 0x00010102 differs from the known 0x80010102 in its top bit alone and
// still has no text.
TEST(ResultTextTest, CodesWithoutAnEntryAreUnknown) {
  constexpr uint32_t kCodes[] = {
      0x80000000,  // facility 0, no entry
      0x80000003,
      0x00000002,  // a success value without an entry
      0x80000222,  // past the last framework code
      0x80010000,  // facility 1, no entry
      0x80010116,
      0x00010102,  // the success twin of a platform code
      0x80070005,  // a wrapped Win32 error: no table
      0x26440001,  // the host's codes are not the framework's
      0xA6410002,
      0xFFFFFFFF,
  };
  for (uint32_t code : kCodes) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_EQ(GetResultText(Code(code)), "Unknown result code");
  }
  // Each family's own lookup rejects the other's codes, even those that GetResultText can name.
  EXPECT_EQ(GetFrameworkResultText(Code(0x80010102)), "Unknown result code");
  EXPECT_EQ(GetPlatformResultText(Code(0x8000004C)), "Unknown result code");
}

// Shows two ways of answering an unlisted host code. The 0x641, 0x642 and 0x643 facilities fall
// back to a text naming their manager, while the 0x644 facility gives an empty text; in both cases
// the code still counts as a host code.
TEST(ResultTextTest, HostFacilityTexts) {
  struct Case {
    uint32_t code;
    std::string_view text;
    bool host_facility;
  };
  // The same number can mean different things with and without the top bit: 0x26410001 is an
  // accepted request, 0xA6410001 a pending removal. The empty texts with true and the empty texts
  // with false are told apart by the flag alone, so a caller cannot rely on the text. 0xA6450001
  // lies one past the known facilities and is not a host code.
  constexpr Case kCases[] = {
      {0x26410001, "Request accepted", true},
      {0xA6410001, "Pending removal", true},
      {0xA6410002, "Task already exists", true},
      {0xA6410003, "Task is disabled", true},
      {0xA6410004, "Wrong task kind", true},
      {0xA6410005, "Unknown task", true},
      {0xA6410006, "Unknown task type", true},
      {0xA6410007, "Unknown task session", true},
      {0xA6410008, "Invalid task state", true},
      {0xA6410009, "Storage error", true},
      {0xA641000A, "Task configuration error", true},
      {0xA641000B, "Unknown TaskManager result code", true},
      {0xA6410000, "Unknown TaskManager result code", true},
      {0x26410002, "Unknown TaskManager result code", true},
      {0xA6420001, "Schedule not set", true},
      {0xA6420002, "Unknown schedule time", true},
      {0xA6420003, "Unknown TaskScheduler result code", true},
      {0x26420001, "Unknown TaskScheduler result code", true},
      {0xA6430001, "Settings not found", true},
      {0xA6430002, "Settings serialization failed", true},
      {0xA6430003, "Settings deserialization failed", true},
      {0xA6430009, "Unknown SettingsManager result code", true},
      {0x26440001, "Service is not alive (but may be under construction or destruction)", true},
      {0xA6440017, "Service is not alive (but may be under construction or destruction)", true},
      {0xA6440001, "There are more then one service that provide the interface requested", true},
      {0xA644000F, "", true},
      {0xA644002F, "", true},
      {0xA6440036, "", true},
      {0x26440002, "", true},
      {0x8000004C, "", false},
      {0x00000001, "", false},
      {0x80010102, "", false},
      {0x80070005, "", false},
      {0xA6450001, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    // Starting from the opposite of the expected value makes the test fail if the function leaves
    // the flag unwritten, whether true or false is expected.
    bool host_facility = !c.host_facility;
    EXPECT_EQ(GetHostFacilityText(Code(c.code), &host_facility), c.text);
    EXPECT_EQ(host_facility, c.host_facility);
    // The flag is optional: a null pointer must give the same text.
    EXPECT_EQ(GetHostFacilityText(Code(c.code), nullptr), c.text);
  }
}

// An empty answer has two causes here, a gap inside the service manager's own codes and a code of
// another family; this function does not tell them apart.
TEST(ResultTextTest, HostResultTextIsEmptyOutsideTheServiceManager) {
  EXPECT_EQ(GetHostResultText(Code(0xA644000F)), "");
  EXPECT_EQ(GetHostResultText(Code(0xA6410002)), "");
  EXPECT_EQ(GetHostResultText(Code(0x8000004C)), "");
}

// The boundary lies between 0x7FFFFFFF, the largest non-negative value, and 0x80000000, the most
// negative one. A success need not be zero: 0x00000001 and 0x26440001 succeed too, so code must
// test the sign instead of comparing with sOk.
TEST(ResultTextTest, SuccessIsEveryNonNegativeCode) {
  EXPECT_TRUE(Succeeded(sOk));
  EXPECT_TRUE(Succeeded(Code(0x00000001)));
  EXPECT_TRUE(Succeeded(Code(0x7FFFFFFF)));
  EXPECT_TRUE(Succeeded(Code(0x26440001)));
  EXPECT_FALSE(Succeeded(Code(0x80000000)));
  EXPECT_FALSE(Succeeded(Code(0xFFFFFFFF)));
  EXPECT_EQ(sOk, 0);
  EXPECT_EQ(eNotFound, Code(0x8000004C));
  EXPECT_EQ(eAlreadyDone, Code(0x80000067));
  EXPECT_EQ(eFileNotFound, Code(0x80010102));
}

// The formatter stores a function pointer beside the code and leaves the lookup to whoever calls
// it, so the text is fetched when it is needed and not when the formatter is made.
TEST(ResultTextTest, FormatterCarriesTheCodeAndTheTextFunction) {
  const ResultFormatter f = MakeResultFormatter(eNotFound);
  EXPECT_EQ(f.code, Code(0x8000004C));
  EXPECT_EQ(f.text, &GetResultText);
  EXPECT_EQ(f.text(f.code), "Not found");
}

}  // namespace
}  // namespace oru::detail
