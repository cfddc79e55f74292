#include "core/lifecycle/product_information_provider.h"

#include "core/framework/logic_context.h"
#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_info.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

struct TypeCode {
  const char16_t* keyword;
  uint32_t code;
};

// Searched first row first.
constexpr TypeCode kTypeCodes[] = {
    {u"trq", 2},  {u"dru", 1},  {u"vesk", 8}, {u"pluxpc", 22}, {u"pluxfs", 23}, {u"vant", 76}, {u"lumo", 81},
    {u"twq", 67}, {u"hov", 7},  {u"ryl", 3},  {u"tov", 4},     {u"gim", 5},     {u"wob", 65},
};

oru::string16_t EnvironmentValue(const char16_t* name) {
  return platform::ProductInfo::GetInstance().ExpandPath(oru::string16_t(name));
}

}  // namespace

uint32_t ParseDecimalU32(const oru::string16_t& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) throw BadLexicalCast();
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') throw BadLexicalCast();
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    if (value > 0xFFFFFFFFull) throw BadLexicalCast();
  }
  const uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

uint32_t DnxProductTypeCode(const oru::string16_t& type) noexcept {
  for (const TypeCode& row : kTypeCodes) {
    if (type == oru::string16_t(row.keyword)) return row.code;
  }
  return 0;
}

ProductInformationProvider::ProductInformationProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "ProductInformationProvider"),
      m_product_type(EnvironmentValue(u"ProductType")),
      m_product_name(platform::ProductInfo::GetInstance().record().display_name),
      m_product_version(EnvironmentValue(u"ProductVersion")) {
  ORU_TRACE(tracer(), 700,
            << "Product type: " << m_product_type << ", product name: " << m_product_name
            << ", product version: " << m_product_version);
}

oru::result_t ProductInformationProvider::GetProductType(oru::string16_t& type) {
  type = m_product_type;
  return oru::sOk;
}

oru::result_t ProductInformationProvider::GetProductName(oru::string16_t& name) {
  name = m_product_name;
  return oru::sOk;
}

oru::result_t ProductInformationProvider::GetProductVersion(oru::string16_t& version) {
  version = m_product_version;
  return oru::sOk;
}

oru::result_t ProductInformationProvider::GetDnxProductInfo(DnxProductInfo& info) {
  info.type = 0;
  info.type = DnxProductTypeCode(EnvironmentValue(u"ProductType"));

  const oru::string16_t version = EnvironmentValue(u"ProductVersion");
  oru::string16_t parts[4];
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= version.size(); ++i) {
    if (i == version.size() || version[i] == u'.') {
      if (count < 4) parts[count] = oru::string16_t(version.data() + start, i - start);
      ++count;
      start = i + 1;
    }
  }
  oru::Check(count == 4, kProductInformationProviderSource, 91);
  info.major = ParseDecimalU32(parts[0]);
  info.minor = ParseDecimalU32(parts[1]);
  info.build = ParseDecimalU32(parts[2]);
  info.revision = ParseDecimalU32(parts[3]);

  info.hotfix = 0;
  IProductHotfix* raw = nullptr;
  if (oru::GetInterface<IProductHotfix>(context()->locator(), &raw) < 0 || raw == nullptr) {
    ORU_TRACE(tracer(), 700, << "No ProductHotfix interface");
  } else {
    const oru::objptr_t<IProductHotfix> hotfix(raw);
    oru::string16_t number;
    hotfix->GetHotfixNumber(number);
    // A product without any hotfix answers an empty number.
    if (!number.empty()) info.hotfix = ParseDecimalU32(number);
  }

  ORU_TRACE(tracer(), 700,
            << "Product type dnx: " << info.type << ", product build: " << info.build << ", product major: "
            << info.major << ", product minor: " << info.minor << ", product hotfix: " << info.hotfix
            << ", product revision: " << info.revision);
  return oru::sOk;
}

constinit const LogicRegistration kProductInformationProviderRegistration =
    product_platform::DeclareLogic<ProductInformationProvider>({.clsid = kProductInformationProviderClassId});

}  // namespace bl_lib
