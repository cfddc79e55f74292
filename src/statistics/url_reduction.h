// URLs leave the machine reduced to scheme, host, port and path: login,
// password, query and fragment never go into a statistics record.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"

namespace statistics {

// The reduced text; an empty text stays empty. Throws
// oru::network::UrlSyntaxError for a text that does not parse.
oru::string16_t ReduceUrl(const oru::string16_t& url);

// The same for texts of detections: a leading "seg:" is kept in front of the
// reduced rest, and a text that does not parse becomes empty, never whole.
oru::string16_t ReduceUrlOrEmpty(const oru::string16_t& url) noexcept;

// The secure-browser launch's kind: 1 when protecting the running browser
// did not fail, else 0 when the launch did not fail, else 2.
uint8_t LaunchTypeOf(int32_t launch_result, int32_t protect_result) noexcept;
// The protection result's number in the record; unknown values give 0.
uint8_t BrowserProtectionResultOf(int32_t protect_result) noexcept;

}  // namespace statistics
