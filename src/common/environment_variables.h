// Product variables: names between percent signs ("%ProductVersion%") that
// the host environment of the calling logic's context expands. Every failure
// of the environment, an empty expansion and a variable it left as written
// give the caller's default; nothing is traced. Keeps no state; any thread.
#pragma once

#include <cstdint>

#include "common/service_context.h"
#include "runtime/basic_string.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace environment {

// *out = the environment's expansion of `text`, or a copy of `fallback` when
// the expansion failed, is empty or begins with '%' (a null fallback is the
// empty text). Throws std::bad_alloc when memory runs out.
void ExpandString(bl::ServiceContext& context, oru::string16_t* out, const char16_t* text,
                  const char16_t* fallback);

// ExpandString of "%" + name + "%".
void ExpandVariable(bl::ServiceContext& context, oru::string16_t* out, const oru::string16_t& name,
                    const char16_t* fallback);

// The variable as an unsigned decimal number: `fallback` when its expansion
// is empty (or fails); else read as wcstoul reads it with a 32-bit unsigned
// long (leading blanks, an optional sign, the leading digits; no digits give
// 0, an overflow 0xFFFFFFFF).
uint32_t GetVariableAsUInt(bl::ServiceContext& context, const oru::string16_t& name, uint32_t fallback);

// GetVariableAsUInt of a UTF-8 name; std::bad_cast for a name that is not
// UTF-8, std::bad_alloc when memory runs out.
uint32_t GetVariableAsUIntByName(bl::ServiceContext& context, const char* name, uint32_t fallback);

// ExpandString of 8-bit text: `text` and `fallback` are read as UTF-8 (the
// runtime's multibyte encoding), the result is written back in it. Throws
// std::bad_cast for text that does not convert, std::bad_alloc when memory
// runs out.
void ExpandNarrowString(bl::ServiceContext& context, oru::string8_t* out, const char* text, const char* fallback);

// The number in `text` by the wcstoul rules above (base 10).
uint32_t ParseUnsignedDecimal(const char16_t* text) noexcept;

// --- through a holder ---
// A holder is anything that keeps a service locator and gives it as
// locator(): the creation context of a logic, the services of an object made
// through a locator (oru::CompositeServiceStrategyHelper).

// The environment's expansion of `text`, or `fallback` when the expansion
// fails, is empty or begins with '%'. Throws std::bad_alloc.
oru::string16_t ExpandWithEnvironment(IEnvironment& environment, const char16_t* text,
                                      const oru::string16_t& fallback);

// The host environment (0x6DD4BCBB) of the holder's locator; throws
// oru::GetInterfaceException when it has none.
template <class Holder>
oru::objptr_t<IEnvironment> GetEnvironmentFromHolder(const Holder& holder) {
  return oru::GetInterfaceChecked<IEnvironment>(holder.locator());
}

template <class Holder>
oru::string16_t ExpandStringFromHolder(const Holder& holder, const char16_t* text, const oru::string16_t& fallback) {
  const oru::objptr_t<IEnvironment> environment = GetEnvironmentFromHolder(holder);
  return ExpandWithEnvironment(*environment, text, fallback);
}

// *out = the expansion of `text`, or the empty text when it fails, is empty
// or begins with '%'; answers *out.
template <class Holder>
oru::string16_t& ExpandStdWStringFromHolder(const Holder& holder, oru::string16_t* out, const char16_t* text) {
  const oru::string16_t copy(text != nullptr ? text : u"");
  *out = ExpandStringFromHolder(holder, copy.c_str(), oru::string16_t());
  return *out;
}

}  // namespace environment
