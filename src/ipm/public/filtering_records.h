// The structures among the filtering parameters, as the host's in-product
// message component reads them by serialization id and field name.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

struct ApplicationVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
  uint32_t Compilation = 0;
  oru::string8_t Patch;
};
ORU_SER_OBJECT(ApplicationVersion, 0x93ECA74D);

struct Version {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
  uint32_t Compilation = 0;
};
ORU_SER_OBJECT(Version, 0xC88CCA80);

struct BrowserInfo {
  oru::string8_t Type;
  ::ipm::Version Version;
  uint32_t Compatibility = 0;
};
ORU_SER_OBJECT(BrowserInfo, 0xC005706F);

struct OsVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
  uint32_t Compilation = 0;
};
ORU_SER_OBJECT(OsVersion, 0x7CFF2EA4);

struct Os {
  uint32_t Platform = 0;
  uint32_t PlatformBits = 0;
  OsVersion Version;
};
ORU_SER_OBJECT(Os, 0x00D3C2F5);

struct AgreementFact {
  oru::string8_t T;  // agreement id
  oru::string8_t V;  // agreement version
  bool A = false;    // accepted
};
ORU_SER_OBJECT(AgreementFact, 0xB15ACD43);

struct Agreements {
  oru::types::vector_t<AgreementFact> agreements;
};
ORU_SER_OBJECT(Agreements, 0x622A2C22);

}  // namespace ipm
