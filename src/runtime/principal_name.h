// The account name of a security identifier, as the module writes principals
// in reports and traces: the domain, a backslash and the user name.
//
// Threading: pure; any thread.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace oru::security {

// "domain\user" of the binary SID into `name`: 0; else the result of the
// Win32 error of the account lookup (1337 for bytes that are no SID), `name`
// untouched. The lookup's buffers grow as long as it asks for more.
result_t GetPrincipalName(const vector_t<uint8_t>& sid, string16_t& name);

}  // namespace oru::security
