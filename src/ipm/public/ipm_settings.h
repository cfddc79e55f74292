// The settings of the host task "IpmService" that the module adjusts before
// they take effect: the custom content folder, the switch the loader turns
// off, and the address of the content index. The other fields belong to the
// host task.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace in_product_marketing {

inline constexpr const char16_t* kIpmServiceTaskName = u"IpmService";

struct IpmSettings {
  oru::string16_t customFolder;
  oru::string16_t text2;
  uint32_t value3 = 0;
  bool switch4 = true;  // turned off by the loader
  bool flag5 = false;
  oru::string16_t text6;
  uint32_t value7 = 0;
  oru::string16_t indexUrl;
  oru::types::vector_t<oru::types::vector_t<uint8_t>> blobs9;
  oru::string16_t text10;
  oru::types::vector_t<uint8_t> bytes11;
  oru::types::vector_t<uint8_t> bytes12;
};
ORU_SER_OBJECT(IpmSettings, 0x3E5E8913);

}  // namespace in_product_marketing
