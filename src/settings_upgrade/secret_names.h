// Which setting names hold secrets, for every settings text the upgrade
// writes into the trace: a name containing "assword", "secret", "token" or
// "credential" in any letter case. Such a value is shown only as
// kHiddenValue (or empty when it is empty), whatever its type. Pure.
#pragma once

#include <string_view>

namespace bl::upgrade {

inline constexpr const char* kHiddenValue = "{HIDDEN. Non-empty}";

bool IsSecretName(std::string_view name) noexcept;
bool IsSecretName(std::u16string_view name) noexcept;

}  // namespace bl::upgrade
