// The host's URL service: a URL handed back in the form the host's HTTP
// client reports and expects.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

struct IUrlService : oru::IObject {
  static constexpr oru::iid_t iid = 0xABA741BB;

  // `url` is UTF-8, zero-terminated; `mode` and `options` are the host's.
  virtual oru::result_t ConvertUrl(const char* url, const uint32_t* mode, uint32_t options,
                                   oru::string8_t* out) = 0;  // slot 3

 protected:
  ~IUrlService() = default;
};
