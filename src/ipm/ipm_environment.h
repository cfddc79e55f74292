// The IPM environment: expansion of %name% variables through the host
// environment, in 8-bit and 16-bit forms, and the IPM locale (the product's
// "%Localization%" through the host's culture converter). Nothing is cached:
// every call fetches the environment and makes a new converter, so a changed
// product locale shows in the next call. Its traces carry the tag "bl".
//
// Threading: any thread; the stored locator is set once before use.
#pragma once

#include <cstdint>

#include "ipm/public/content.h"
#include "runtime/basic_string.h"
#include "runtime/interface_helpers.h"
#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace ipm {

struct IIpmEnvironment : oru::IObject {
  static constexpr oru::iid_t iid = 0xF2C7E93E;

  // Null: 0x80000046.
  virtual oru::result_t SetServiceLocator(oru::IServiceLocator* locator) = 0;  // slot 3
  // Null out: 0x80000046; none stored: 0x8000006B.
  virtual oru::result_t GetServiceLocator(oru::IServiceLocator** locator) = 0;  // slot 4
  virtual oru::result_t ExpandText(const char16_t* text, oru::string16_t* out) = 0;       // slot 5
  virtual oru::result_t ExpandNarrowToWide(const char* text, oru::string16_t* out) = 0;   // slot 6
  virtual oru::result_t ExpandNarrow(const char* text, oru::string8_t* out) = 0;          // slot 7
  // The expansion read as a decimal number, leading white space skipped;
  // anything else (no digits, text after the number) gives 0x80000040.
  virtual oru::result_t ExpandNarrowAsUInt(const char* text, uint32_t* out) = 0;  // slot 8
  virtual oru::result_t GetLocale(IpmLocale* locale) = 0;                         // slot 9

 protected:
  ~IIpmEnvironment() = default;
};

class IpmEnvironment final : public oru::LocatorObjectImpl<IIpmEnvironment> {
 public:
  explicit IpmEnvironment(oru::IServiceLocator* locator);

  oru::result_t SetServiceLocator(oru::IServiceLocator* locator) override;
  oru::result_t GetServiceLocator(oru::IServiceLocator** locator) override;
  oru::result_t ExpandText(const char16_t* text, oru::string16_t* out) override;
  oru::result_t ExpandNarrowToWide(const char* text, oru::string16_t* out) override;
  oru::result_t ExpandNarrow(const char* text, oru::string8_t* out) override;
  oru::result_t ExpandNarrowAsUInt(const char* text, uint32_t* out) override;
  oru::result_t GetLocale(IpmLocale* locale) override;

 private:
  ~IpmEnvironment() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;  // tagged "bl"
  oru::objptr_t<oru::IServiceLocator> m_stored;
};

// A new environment over the locator, into *out.
oru::result_t CreateIpmEnvironment(oru::IServiceLocator* locator, IIpmEnvironment** out);

// The locale text, then "-" and the rebranding code when `with_second` and
// that code is not empty; empty when the locale text is empty.
void FormatIpmLocale(oru::string16_t* out, const IpmLocale& locale, bool with_second);

}  // namespace ipm
