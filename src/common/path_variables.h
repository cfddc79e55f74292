// The product's path variables ("%Data%", "%UpdateConfig%"): folders and
// files named by variables that the product environment of the calling
// logic's context expands. A failed expansion gives the empty text; nothing
// is traced. Keeps no state; any thread.
#pragma once

#include "common/service_context.h"
#include "runtime/basic_string.h"

struct PathVariables {
  // `text` (UTF-8) expanded; the empty text when the expansion fails, is
  // empty or still begins with '%'. Throws std::bad_cast for text that is
  // not UTF-8, std::bad_alloc when memory runs out.
  static oru::string16_t ExpandPath(bl::ServiceContext& context, const char* text);

  // *out = `text` expanded, or the empty text as above.
  static void ExpandText(bl::ServiceContext& context, oru::string16_t* out, const char16_t* text);
};
