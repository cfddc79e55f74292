// Result codes: the module's vocabulary of failures. Bit 31 set is failure;
// every other value is success. Texts are static and owned by nobody.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/iobject.h"

namespace oru {

constexpr bool Succeeded(result_t code) noexcept { return code >= 0; }
constexpr bool Failed(result_t code) noexcept { return code < 0; }

constexpr result_t MakeResult(uint32_t code) noexcept { return static_cast<result_t>(code); }

inline constexpr result_t sOk = 0;
inline constexpr result_t sFalse = 1;
inline constexpr result_t eNoInterface = MakeResult(0x80000001);
inline constexpr result_t eUnexpected = MakeResult(0x80000040);
inline constexpr result_t eOutOfMemory = MakeResult(0x80000041);
inline constexpr result_t eNotSupported = MakeResult(0x80000042);
inline constexpr result_t eNotImplemented = MakeResult(0x80000043);
inline constexpr result_t eBufferTooSmall = MakeResult(0x80000044);
inline constexpr result_t eAccessDenied = MakeResult(0x80000045);
inline constexpr result_t eInvalidArgument = MakeResult(0x80000046);
inline constexpr result_t eUnspecified = MakeResult(0x8000004B);
inline constexpr result_t eNotFound = MakeResult(0x8000004C);
inline constexpr result_t eInvalidType = MakeResult(0x8000005D);
inline constexpr result_t eAlreadyDone = MakeResult(0x80000067);
inline constexpr result_t eUnknownException = MakeResult(0x80000072);
inline constexpr result_t eFileNotFound = MakeResult(0x80010102);

namespace detail {

// A (pointer, length) view of a static text.
using ResultText = std::string_view;
using ResultTextFunction = ResultText (*)(result_t);

ResultText GetResultText(result_t code) noexcept;
ResultText GetFrameworkResultText(result_t code) noexcept;
ResultText GetPlatformResultText(result_t code) noexcept;
// The host's service-manager texts; empty for codes it does not know.
ResultText GetHostResultText(result_t code) noexcept;

// The descriptive text of a code of the host's four facilities (task manager
// 0x2641, task scheduler 0x2642, settings manager 0x2643, service manager
// 0x2644, either sign). The first three answer "Unknown <name> result code" for
// codes they lack; the service manager answers its table or an empty text.
// *host_facility (when given) is set to whether the code is of one of these
// facilities; for any other code the text is empty and the caller describes it.
ResultText GetHostFacilityText(result_t code, bool* host_facility) noexcept;

// What traces and messages write for a code with its text.
struct ResultFormatter {
  result_t code;
  ResultTextFunction text;
};

inline ResultFormatter MakeResultFormatter(result_t code) noexcept { return {code, &GetResultText}; }

}  // namespace detail
}  // namespace oru
