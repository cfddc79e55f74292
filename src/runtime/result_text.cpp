/*
 * Turns numeric result codes into fixed English texts through constant tables, one per facility,
 * where the facility is bits 16 to 30 of the code. Each table goes through the same binary search,
 * which hands back the caller's fallback when the code is not listed. GetResultText covers
 * facilities 0 and 1 and GetHostFacilityText covers 0x2641 to 0x2644, so a caller that may meet
 * both kinds needs both functions. The tables are fixed at compile time, so the lookups share no
 * changing state and need no set-up call.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/result.h"

namespace oru::detail {
namespace {

// The code is unsigned so that success codes, whose top bit is clear, sort before failure codes:
// 0x00000001 comes before 0x80000001, whereas signed order would reverse the two.
struct TextEntry {
  uint32_t code;
  ResultText text;
};

// Given for an unlisted code of facility 0 or 1 and, by GetResultText, for a code of any other
// facility.
constexpr ResultText kUnknownResultCode = "Unknown result code";

// Strict order also rules out duplicates: two entries with the same code fail the test, so a code
// cannot have two competing texts. A table of one entry passes, since the loop starts at 1.
template <size_t N>
constexpr bool IsStrictlyAscending(const std::array<TextEntry, N>& table) {
  for (size_t i = 1; i < N; ++i) {
    if (table[i - 1].code >= table[i].code) return false;
  }
  return true;
}

// Tables are sorted by code (checked at compile time), so a lookup is a binary search.
template <size_t N>
ResultText Find(const std::array<TextEntry, N>& table, result_t code, ResultText missing) noexcept {
  // The cast keeps the bit pattern, so a negative code is searched as the large unsigned number
  // that the table holds.
  const auto key = static_cast<uint32_t>(code);
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const TextEntry& e, uint32_t k) { return e.code < k; });
  // The end test must come first, because a key above the last code leaves no entry to read. The
  // second test rejects a near miss: 0x80000047 is not listed, the search stops at 0x8000004A, and
  // `missing` is returned.
  return (it != table.end() && it->code == key) ? it->text : missing;
}

// The mask drops the top bit, so success and failure codes share a facility: 0x26410001 and
// 0xA6410001 both give 0x2641. Without it the second would give 0xA641 and match no case in the
// switches below.
constexpr uint32_t Facility(result_t code) noexcept { return (static_cast<uint32_t>(code) >> 16) & 0x7FFF; }

// A new entry goes in at its sorted place and the array size grows with it. Too small a size does
// not compile, and too large a one leaves zero codes at the end, which the order check rejects.
constexpr std::array<TextEntry, 49> kFrameworkTexts{{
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
}};
// The search relies on this order. Without the check, a misplaced entry would build and some
// listed codes would be reported as unknown.
static_assert(IsStrictlyAscending(kFrameworkTexts));

// Each code here has the top bit set. A code such as 0x00010102 also has facility 1 but no entry,
// so it gets the fallback.
constexpr std::array<TextEntry, 16> kPlatformTexts{{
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
}};
static_assert(IsStrictlyAscending(kPlatformTexts));

// 0x26410001 and 0xA6410001 differ only in the top bit yet have different texts, so the search has
// to compare whole codes and not just their lower half.
constexpr std::array<TextEntry, 11> kTaskManagerTexts{{
    {0x26410001, "Request accepted"},
    {0xA6410001, "Pending removal"},
    {0xA6410002, "Task already exists"},
    {0xA6410003, "Task is disabled"},
    {0xA6410004, "Wrong task kind"},
    {0xA6410005, "Unknown task"},
    {0xA6410006, "Unknown task type"},
    {0xA6410007, "Unknown task session"},
    {0xA6410008, "Invalid task state"},
    {0xA6410009, "Storage error"},
    {0xA641000A, "Task configuration error"},
}};
static_assert(IsStrictlyAscending(kTaskManagerTexts));

constexpr std::array<TextEntry, 2> kTaskSchedulerTexts{{
    {0xA6420001, "Schedule not set"},
    {0xA6420002, "Unknown schedule time"},
}};
static_assert(IsStrictlyAscending(kTaskSchedulerTexts));

// "Settings not found" is also the text of 0x80000105 in the framework table, so a text alone does
// not identify a code.
constexpr std::array<TextEntry, 3> kSettingsManagerTexts{{
    {0xA6430001, "Settings not found"},
    {0xA6430002, "Settings serialization failed"},
    {0xA6430003, "Settings deserialization failed"},
}};
static_assert(IsStrictlyAscending(kSettingsManagerTexts));

// Shared by a success code, 0x26440001, and a failure code, 0xA6440017, so that both keep the same
// wording.
constexpr ResultText kServiceNotAlive = "Service is not alive (but may be under construction or destruction)";

// The numbering has gaps, such as 0xA644000F and 0xA644002F. A lookup of those yields an empty
// ResultText, not a sentence about an unknown code.
constexpr std::array<TextEntry, 52> kServiceManagerTexts{{
    {0x26440001, kServiceNotAlive},
    {0xA6440001, "There are more then one service that provide the interface requested"},
    {0xA6440002, "Service is trying to request it's own interface"},
    {0xA6440003, "Can't find service specified"},
    {0xA6440004, "Can't find component specified"},
    {0xA6440005, "Settings management is disabled, OSM does not provide services, that requires the settings"},
    {0xA6440006,
     "Settings in storage have different type then type specified in component's configuration "
     "(attribute settings_type_id)"},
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
    {0xA6440017, kServiceNotAlive},
    {0xA6440018, "Service returned an error in IStorageObjectState::SetStorage"},
    {0xA6440019, "Service returned an error in IXxxConstruct::Construct or in IXxxSettings::SetSettings"},
    {0xA644001A,
     "Service returned an error in IUpdateDelegate::VerifyUpdate or in IStorageUpdateDelegate::VerifyUpdate"},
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
}};
static_assert(IsStrictlyAscending(kServiceManagerTexts));

}  // namespace

// The facility is not checked here: a code of another facility is just not found and gets the
// fallback.
ResultText GetFrameworkResultText(result_t code) noexcept { return Find(kFrameworkTexts, code, kUnknownResultCode); }

ResultText GetPlatformResultText(result_t code) noexcept { return Find(kPlatformTexts, code, kUnknownResultCode); }

// For 0x8000004C the upper half 0x8000 is masked to 0, so the framework table answers "Not found".
// 0xA6420001 has facility 0x2642 and ends in the default case, although a table above lists it.
ResultText GetResultText(result_t code) noexcept {
  switch (Facility(code)) {
    case 0:
      return GetFrameworkResultText(code);
    case 1:
      return GetPlatformResultText(code);
    default:
      return kUnknownResultCode;
  }
}

// The empty fallback lets a caller tell "no text" from a real one, so callers have to handle an
// empty result.
ResultText GetHostResultText(result_t code) noexcept { return Find(kServiceManagerTexts, code, ResultText{}); }

// The flag reports whether the facility is one of the four, not whether the code was found.
// 0xA641000B sets it and gives the TaskManager fallback; 0xA644000F sets it too, but with an empty
// text.
ResultText GetHostFacilityText(result_t code, bool* host_facility) noexcept {
  bool known = true;
  ResultText text;
  switch (Facility(code)) {
    case 0x2641:
      text = Find(kTaskManagerTexts, code, "Unknown TaskManager result code");
      break;
    case 0x2642:
      text = Find(kTaskSchedulerTexts, code, "Unknown TaskScheduler result code");
      break;
    case 0x2643:
      text = Find(kSettingsManagerTexts, code, "Unknown SettingsManager result code");
      break;
    case 0x2644:
      text = GetHostResultText(code);
      break;
    default:
      known = false;
      break;
  }
  // The out pointer is optional; a caller that needs only the text passes null.
  if (host_facility != nullptr) *host_facility = known;
  return text;
}

}  // namespace oru::detail
