/*
 * Turns agreement identities, states and caught exceptions into trace text and result codes. The
 * entry writer builds its line from FactText and StateText, while the exception mapper runs inside
 * the catch block of AgreementsBoundary and hands the caller a failure code.
 */
#include "agreements/agreements_text.h"

#include <exception>

#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace licensing::agreements {

oru::string16_t WidenText(const oru::string8_t& text) {
  oru::string16_t wide;
  if (oru::text::Convert(text.data(), text.data() + text.size(), wide) >= 0) return wide;
  // Drops anything the failed conversion wrote, so the fallback starts from empty text.
  wide.clear();
  // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9 where
  // char is signed.
  for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

const char* StateText(uint32_t state) noexcept {
  switch (state) {
    case NotAccepted:
      return "non accepted";
    case Accepted:
      return "accepted";
    case Rejected:
      return "rejected";
    default:
      return "unknown state type";
  }
}

oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, const EntryText& t) noexcept {
  s << "Agreement " << FactText{t.id, t.entry.version} << " is " << StateText(t.entry.state);
  if (t.entry.state != NotAccepted)
    s << ", modification date = " << oru::detail::FileTimeValue(t.entry.modificationDate);
  return s;
}

oru::result_t ManageAgreementsException(oru::ITracer* tracer, const char* qualified_name) noexcept {
  const char* name = qualified_name != nullptr ? qualified_name : "";
  try {
    // Rethrows the exception in flight to sort it by type, so a call outside a catch block ends in
    // std::terminate.
    throw;
  } catch (const oru::ResultCodeException& e) {
    ORU_TRACE(tracer, 300, << "agr_mgr\t\t" << name << "() " << e);
    // A carried code of 0 would read as success, so it becomes eUnexpected.
    return e.result() != 0 ? e.result() : oru::eUnexpected;
  } catch (const std::bad_alloc& e) {
    ORU_TRACE(tracer, 300, << "agr_mgr\t\t" << name << "() " << e.what());
    return oru::eOutOfMemory;
  } catch (const oru::Exception& e) {
    ORU_TRACE(tracer, 300, << "agr_mgr\t\t" << name << "() " << e);
    return oru::eUnspecified;
  } catch (const std::exception& e) {
    ORU_TRACE(tracer, 300, << "agr_mgr\t\t" << name << "() " << e.what());
    return oru::eUnspecified;
  } catch (...) {
    ORU_TRACE(tracer, 300, << "agr_mgr\t\t" << name << "() "
                           << "Unknown exception");
    return oru::eUnspecified;
  }
}

}  // namespace licensing::agreements
