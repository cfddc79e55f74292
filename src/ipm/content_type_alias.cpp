#include "ipm/content_type_alias.h"

#include "ipm/public/content_records.h"

namespace ipm {

namespace {

struct AliasRow {
  oru::types::serid_t requested;
  oru::types::serid_t delivered;
};

constexpr AliasRow kAliases[] = {
    {serids::kNewsItem, serids::kNewsContainer},
    {serids::kEAB9A3E3Content, serids::kEAB9A3E3Container},
};

}  // namespace

oru::types::serid_t AliasContentType(oru::types::serid_t serid) noexcept {
  for (const AliasRow& row : kAliases) {
    if (row.requested == serid) return row.delivered;
  }
  return serid;
}

oru::types::serid_t UnaliasContentType(oru::types::serid_t serid) noexcept {
  for (const AliasRow& row : kAliases) {
    if (row.delivered == serid) return row.requested;
  }
  return serid;
}

}  // namespace ipm
