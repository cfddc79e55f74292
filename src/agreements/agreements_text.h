// The agreements component's trace lines and their text forms. Every line of
// the manager reads "agr_mgr", a tab, "[file:line] " and the message; the
// boundary of an operation traces "agr_mgr", two tabs, the operation's
// qualified name, "() " and the exception.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "agreements/agreement_table.h"
#include "runtime/basic_string.h"
#include "runtime/exception.h"
#include "runtime/exception_trace.h"
#include "runtime/iobject.h"
#include "runtime/trace_stream.h"

namespace licensing::agreements {

// The file name of a __FILE__ path.
constexpr const char* SourceFileName(const char* path) noexcept {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// AGR_TRACE(tracer, level, << a << b), as ORU_TRACE; the writes may hold
// braced values.
#define AGR_TRACE(tracer, level, ...)                                                                                  \
  ::oru::detail::Trace((tracer), (level),                                                                              \
                       [&](::oru::detail::TraceStream& oru_trace_stream_) ORU_TRACE_BODY_ATTRIBUTES {                  \
                         oru_trace_stream_ << "agr_mgr\t[" << ::licensing::agreements::SourceFileName(__FILE__) << ':' \
                                           << uint32_t{__LINE__} << "] " __VA_ARGS__;                                  \
                       })

// 8-bit text to 16-bit, as the code page gives it, else byte by byte.
oru::string16_t WidenText(const oru::string8_t& text);

// "non accepted", "accepted", "rejected" or "unknown state type".
const char* StateText(uint32_t state) noexcept;

// id "(" version ")".
struct FactText {
  const oru::string8_t& id;
  const oru::string8_t& version;
};
inline oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, const FactText& t) noexcept {
  return s << t.id << '(' << t.version << ')';
}

// "Agreement " id "(" version ") is " state, and for a decision
// ", modification date = " and the date.
struct EntryText {
  const oru::string8_t& id;
  const AgreementEntry& entry;
};
oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, const EntryText& t) noexcept;

// The boundary of the manager's operations: a result exception gives its
// code, std::bad_alloc 0x80000041, anything else 0x8000004B; each traced at
// 300 under `qualified_name`.
oru::result_t ManageAgreementsException(oru::ITracer* tracer, const char* qualified_name) noexcept;

template <class F>
oru::result_t AgreementsBoundary(oru::ITracer* tracer, const char* qualified_name, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return ManageAgreementsException(tracer, qualified_name);
  }
}

}  // namespace licensing::agreements
