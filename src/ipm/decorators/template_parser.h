// Reads the data template of one page key from the templates document and
// writes data files. The document's root must have "Contents", an array or
// object of groups; the first group holding the key (a "." in the key names
// a nested member) wins. Templates are written in the indented JSON form
// (4 spaces per level; an array comes out as an object of unnamed members,
// a plain value as {}).
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace ipm {

class TemplateParser {
 public:
  // True when no text was produced (the document unreadable or invalid, no
  // "Contents", no group with the key: traced through the module tracer).
  // Never throws.
  static bool GetTemplate(const oru::string16_t& templatesFile, const oru::string16_t& key, oru::string8_t& text);
  // 0 once the file was opened (created or truncated) and the text handed
  // to it; the exception's code otherwise. Never throws.
  static oru::result_t WriteFile(const oru::string8_t& text, const oru::string16_t& path);
};

}  // namespace ipm
