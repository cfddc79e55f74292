#include "ipm/decorators/template_parser.h"

#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/boundary.h"
#include "runtime/module_tracer.h"
#include "runtime/text_conversion.h"
#include "runtime/win32_result.h"
#include "win32/files/file_replace.h"
#include "win32/files/files.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/template_parser";

using Json = nlohmann::ordered_json;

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

// A "." in the key names a nested member.
const Json* Find(const Json& group, std::string_view key) {
  const Json* at = &group;
  for (;;) {
    const size_t dot = key.find('.');
    if (!at->is_object()) return nullptr;
    const auto member = at->find(std::string(key.substr(0, dot)));
    if (member == at->end()) return nullptr;
    at = &*member;
    if (dot == std::string_view::npos) return at;
    key.remove_prefix(dot + 1);
  }
}

// The data files' form, which pages read: plain values as texts (numbers,
// true, false and null as they are spelled), an empty object or array as
// "", and at the root an object, an array's elements as members with
// empty names, a plain value as no members.
Json DataFileForm(const Json& value, bool root) {
  if (value.is_primitive()) {
    if (root) return Json::object();
    return value.is_string() ? value : Json(value.dump());
  }
  if (value.empty()) return root ? Json::object() : Json("");
  if (value.is_array() && !root) {
    Json array = Json::array();
    for (const Json& element : value) array.push_back(DataFileForm(element, false));
    return array;
  }
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  for (const auto& [name, member] : value.items()) {
    // Array elements all go under "", so the members are added as they come.
    members.Json::object_t::Container::emplace_back(value.is_array() ? std::string() : name,
                                                    DataFileForm(member, false));
  }
  return object;
}

}  // namespace

bool TemplateParser::GetTemplate(const oru::string16_t& templatesFile, const oru::string16_t& key,
                                 oru::string8_t& text) {
  try {
    std::ifstream in(NativePath(templatesFile), std::ios::binary);
    oru::Check(in.is_open(), kSource, __LINE__);
    const Json root = Json::parse(in);
    const auto contents = root.is_object() ? root.find("Contents") : root.end();
    oru::Check(contents != root.end(), kSource, __LINE__);
    const std::string path = Utf8(key);
    const Json* found = nullptr;
    if (contents->is_structured()) {
      for (const Json& group : *contents) {
        found = Find(group, path);
        if (found != nullptr) break;
      }
    }
    oru::Check(found != nullptr, kSource, __LINE__);
    const Json form = DataFileForm(*found, true);
    // The data files have always had an empty root on two lines.
    const std::string written = form.empty() ? std::string("{\n}\n") : form.dump(4) + "\n";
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
