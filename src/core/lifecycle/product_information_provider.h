// The product information provider ProductInformationProvider (class id
// 0xA9E69A6A): which product this is, as the texts read once at creation
// (type, display name, version) and, for the cloud network, as numbers read
// afresh at every call.
//
// Threading: no lock; the texts are written only by the constructor.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "runtime/basic_string.h"

struct IProductInformationProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xBE583ADC;

  virtual oru::result_t GetProductType(oru::string16_t& type) = 0;        // slot 3
  virtual oru::result_t GetProductName(oru::string16_t& name) = 0;        // slot 4
  virtual oru::result_t GetProductVersion(oru::string16_t& version) = 0;  // slot 5

 protected:
  ~IProductInformationProvider() = default;
};

struct DnxProductInfo {
  uint32_t type;  // 0 for a product type outside the code table
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t revision;
  uint32_t hotfix;  // 0 when none is known
};

struct IDnxProductInformation : oru::IObject {
  static constexpr oru::iid_t iid = 0x6876983F;

  // Throws for a version that is not four decimal numbers, or a hotfix text
  // that is not one; the fields written before stay written.
  virtual oru::result_t GetDnxProductInfo(DnxProductInfo& info) = 0;  // slot 3

 protected:
  ~IDnxProductInformation() = default;
};

// The product hotfix logic's interface, as far as it is used here.
struct IProductHotfix : oru::IObject {
  static constexpr oru::iid_t iid = 0xE62FBC51;

  // The installed hotfix's version text (empty when none).
  virtual oru::result_t GetHotfixVersion(oru::string16_t& version) = 0;  // slot 3
  // The hotfix number: that text after its last ".".
  virtual oru::result_t GetHotfixNumber(oru::string16_t& number) = 0;  // slot 4
  // Whether the running service uses the latest installed binaries.
  virtual bool IsServiceUsingLatestBinaries() = 0;  // slot 5

 protected:
  ~IProductHotfix() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kProductInformationProviderClassId = 0xA9E69A6A;
inline constexpr const char* kProductInformationProviderSource =
    "tolvan/zad_platform/src/bl_lib/logic/product_information_provider";

extern const LogicRegistration kProductInformationProviderRegistration;

// A text that is no unsigned 32-bit decimal number.
class BadLexicalCast : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad lexical cast"; }
};

// Decimal digits with an optional leading "+" or "-" ("-" negates modulo
// 2^32); throws BadLexicalCast otherwise or when the digits pass 2^32 - 1.
uint32_t ParseDecimalU32(const oru::string16_t& text);

// The cloud network's code of a product type; 0 outside the table.
uint32_t DnxProductTypeCode(const oru::string16_t& type) noexcept;

class ProductInformationProvider final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IProductInformationProvider>,
                                         product_platform::Served<IDnxProductInformation>> {
 public:
  explicit ProductInformationProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetProductType(oru::string16_t& type) override;
  oru::result_t GetProductName(oru::string16_t& name) override;
  oru::result_t GetProductVersion(oru::string16_t& version) override;
  oru::result_t GetDnxProductInfo(DnxProductInfo& info) override;

 private:
  ~ProductInformationProvider() override = default;

  oru::string16_t m_product_type;
  oru::string16_t m_product_name;
  oru::string16_t m_product_version;
};

}  // namespace bl_lib
