// Where the module's content comes from: the host component's content of a
// type in a locale, checked against the requested type and decorated. The
// serid given is always the requested type; two item types are asked of the
// host as the container type that holds them.
#pragma once

#include <cstdint>

#include "ipm/public/content.h"
#include "ipm/public/ipm_component.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace ipm {

inline constexpr oru::clsid_t kContentProviderClassId = 0x6FAD3771;

struct IContentProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x950785F4;

  // 0 with the first content of GetContentArray; else its answer, the out
  // content untouched.
  virtual oru::result_t GetContent(oru::types::serid_t serid, const IpmLocale& locale,
                                   IContent** content) = 0;  // slot 3
  // 0 with a non-empty, checked and decorated array; 1 without content (no
  // content service, or an empty array, which is still handed out).
  virtual oru::result_t GetContentArray(oru::types::serid_t serid, const IpmLocale& locale,
                                        IContentArray** contentArray) = 0;  // slot 4
  // The host's raw contents, neither checked nor decorated; 1 without a
  // content service.
  virtual oru::result_t GetRawContent(oru::types::serid_t serid, const IpmLocale& locale,
                                      RawContentVector* rawContents) = 0;  // slot 5
  virtual oru::result_t DecorateContent(oru::types::serid_t serid, IContent* content) = 0;  // slot 6
  // In and out: a decorated array that changed replaces *contentArray.
  virtual oru::result_t DecorateContentArray(oru::types::serid_t serid,
                                             IContentArray** contentArray) = 0;  // slot 7

 protected:
  ~IContentProvider() = default;
};

}  // namespace ipm
