/*
 * Checks that the two content type mappings undo each other for item types delivered in
 * containers, and leave other types alone.
 */
#include "ipm/content_type_alias.h"

#include <gtest/gtest.h>

#include "ipm/public/content_records.h"

namespace ipm {
namespace {

TEST(ContentTypeAliasTest, ItemTypesAreAskedAsTheirContainers) {
  struct Case {
    oru::types::serid_t requested;
    oru::types::serid_t delivered;
  };
  const Case cases[] = {
      {serids::kNewsItem, serids::kNewsContainer},
      {serids::kEAB9A3E3Content, serids::kEAB9A3E3Container},
      {serids::kVerCheck, serids::kVerCheck},
      {0, 0},
  };
  // Rows one and two change the type; the others, zero included, must map to themselves both ways.
  for (const Case& c : cases) {
    EXPECT_EQ(AliasContentType(c.requested), c.delivered);
    EXPECT_EQ(UnaliasContentType(c.delivered), c.requested);
  }
  // A requested type is not a container of anything.
  EXPECT_EQ(UnaliasContentType(serids::kNewsItem), serids::kNewsItem);
}

}  // namespace
}  // namespace ipm
