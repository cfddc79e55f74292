#include "ipm/decorators/template_parser.h"

#include <fstream>
#include <sstream>
#include <string>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "runtime/boundary.h"
#include "runtime/module_tracer.h"
#include "runtime/text_conversion.h"
#include "runtime/win32_result.h"
#include "win32/file_replace.h"
#include "win32/files.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/template_parser";

std::string Utf8(const oru::string16_t& text) {
  const oru::string8_t bytes = oru::text::Utf16ToMultiByte(text);
  return std::string(bytes.data(), bytes.size());
}

// Paths name files of the host's file layer.
std::string NativePath(const oru::string16_t& path) {
  const std::string native = win32::ToNativePath(path.c_str());
  oru::Check(!native.empty(), kSource, __LINE__);
  return native;
}

}  // namespace

bool TemplateParser::GetTemplate(const oru::string16_t& templatesFile, const oru::string16_t& key,
                                 oru::string8_t& text) {
  try {
    namespace pt = boost::property_tree;
    std::ifstream in(NativePath(templatesFile), std::ios::binary);
    oru::Check(in.is_open(), kSource, __LINE__);
    pt::ptree root;
    pt::read_json(in, root);
    const pt::ptree& contents = root.get_child("Contents");
    const pt::ptree::path_type path(Utf8(key), '.');
    const pt::ptree* found = nullptr;
    for (const auto& group : contents) {
      if (const auto child = group.second.get_child_optional(path)) {
        found = &*child;
        break;
      }
    }
    oru::Check(found != nullptr, kSource, __LINE__);
    // The written root is always an object: a plain value's own text goes.
    pt::ptree node = *found;
    node.data().clear();
    std::ostringstream out;
    pt::write_json(out, node, true);
    const std::string written = out.str();
    text = oru::string8_t(written.data(), static_cast<uint32_t>(written.size()));
  } catch (...) {
    oru::ManageException(oru::detail::GetModuleTracerHolder().get(), nullptr);
    text.clear();
  }
  return text.empty();
}

oru::result_t TemplateParser::WriteFile(const oru::string8_t& text, const oru::string16_t& path) {
  try {
    // One replace: a crash or a link in its place never leaves a part written.
    const win32::DWORD error = win32::ReplaceFileContentsW(path.c_str(), text.data(), text.size());
    return error == 0 ? 0 : oru::windows::ResultFromWin32Error(error);
  } catch (...) {
    return oru::ManageException(oru::detail::GetModuleTracerHolder().get(), nullptr);
  }
}

}  // namespace ipm
