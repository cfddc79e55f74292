#include "doubles/oru_settings_document.h"

namespace oru::test {

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string XmlElement(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& attributes,
                       const std::string& inner) {
  std::string out = "<" + tag;
  for (const auto& [name, value] : attributes) out += " " + name + "=\"" + XmlEscaped(value) + "\"";
  if (inner.empty()) return out + "/>";
  return out + ">" + inner + "</" + tag + ">";
}

std::string ServiceNode(const std::string& name, const std::string& settings_inner) {
  return XmlElement("item", {{"name", name}}, settings_inner);
}

std::string PersistentDataNode(const std::string& owner, const std::vector<std::pair<std::string, std::string>>& data) {
  return XmlElement("item", {{"name", owner}}, XmlElement("data", data));
}

std::string OruSettingsDocument::Text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "blob:";
  for (const uint8_t byte : belvok_settings) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  std::string inner = XmlElement("belvokSettings", {{"data", hex}});
  inner += "<oruSettings>" + oru_settings + "</oruSettings>";
  if (persistent_data) inner += "<persistentData>" + *persistent_data + "</persistentData>";
  return "<settings>" + inner + "</settings>";
}

std::vector<uint8_t> OruSettingsDocument::Bytes() const {
  const std::string text = Text();
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace oru::test
