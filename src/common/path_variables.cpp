/*
 * Expands variables in a path through environment::ExpandString; narrow text is widened first,
 * into a local that outlives the call using its c_str().
 */
#include "common/path_variables.h"

#include "common/environment_variables.h"
#include "runtime/text_conversion.h"

oru::string16_t PathVariables::ExpandPath(bl::ServiceContext& context, const char* text) {
  const oru::string16_t wide = oru::text::Cast<oru::string16_t>(text);
  oru::string16_t expanded;
  ExpandText(context, &expanded, wide.c_str());
  return expanded;
}

void PathVariables::ExpandText(bl::ServiceContext& context, oru::string16_t* out, const char16_t* text) {
  environment::ExpandString(context, out, text, u"");
}
