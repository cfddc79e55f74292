// Writes exported settings documents as the product reads them: one XML
// document with the older framework's settings registry ("belvokSettings",
// its "data" a blob), the oru settings tree ("oruSettings") and the oru
// persistent data ("persistentData", left out when absent). The trees are
// given as the inner XML of their nodes; the helpers build the usual nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oru::test {

struct OruSettingsDocument {
  std::vector<uint8_t> belvok_settings;
  std::string oru_settings;
  std::optional<std::string> persistent_data;

  std::string Text() const;
  std::vector<uint8_t> Bytes() const;
};

// `text` with the five XML special characters escaped.
std::string XmlEscaped(const std::string& text);
// An element `tag` with the attributes in order and `inner` as content.
std::string XmlElement(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& attributes,
                       const std::string& inner = {});
// A service under "services": its name and its settings node.
std::string ServiceNode(const std::string& name, const std::string& settings_inner);
// An owner's persistent data under "persistentData".
std::string PersistentDataNode(const std::string& owner, const std::vector<std::pair<std::string, std::string>>& data);

}  // namespace oru::test
