// The product's custom-build module: the maker's catalogue of custom builds
// as one fixed table, version 21.3. The product's own entry is "vant".
#include <cstdint>

#include "edition/public/custom_build_apis.h"

namespace {

using edition::CustomBuildAppBlock;
using edition::CustomBuildRecord;

struct Entry {
  const char* product_type;
  const char* locale;
  CustomBuildAppBlock pre_release;
  CustomBuildAppBlock release;
  const char* migratable_types[4];
};

constexpr CustomBuildAppBlock Block(uint32_t id, const char* name) {
  return CustomBuildAppBlock{"", 0, 2021, 3, 1, 1, id, name, "", 0, {0, nullptr}, {0, nullptr},
                             {0, nullptr}, {0, nullptr}, {0, nullptr}};
}

const Entry kCatalogue[] = {
    {"vant", "", Block(2103, "ZTR Vant Beta"), Block(2100, "ZTR Vant"), {"vant", nullptr}},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool GetAPIs(const oru::string16_t* data_key,
                                                               oru::vector_t<CustomBuildRecord>* records,
                                                               edition::CatalogueVersion* version) {
  if (data_key == nullptr || records == nullptr || version == nullptr) return false;
  version->major = edition::kCatalogueMajor;
  version->minor = edition::kCatalogueMinor;
  for (const Entry& entry : kCatalogue) {
    CustomBuildRecord record;
    record.product_type = oru::string8_t(entry.product_type);
    record.locale = oru::string8_t(entry.locale);
    record.pre_release = entry.pre_release;
    record.release = entry.release;
    for (const char* type : entry.migratable_types) {
      if (type == nullptr) break;
      record.migratable_types.push_back(oru::string8_t(type));
    }
    records->push_back(record);
  }
  return true;
}
