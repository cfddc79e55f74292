// Built-in content metafiles for tests: the JSON text of a static content
// list whose entries hold security news (or nothing), and the content id
// texts they use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace oru::test {

struct MetafileEntry {
  std::string filter;
  std::string content_id;  // empty: the entry has no content
  std::string text1 = "news";
};

// "0000000n-0000-0000-0000-000000000000"
inline std::string NumberedContentId(uint32_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-0000-0000-000000000000", n);
  return text;
}

inline std::string Metafile(const std::vector<MetafileEntry>& entries) {
  std::string json = "{\"$type\": \"0x6968246F\",\n \"entries\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) json += ",";
    json += "\n  {\"filter\": \"" + entries[i].filter + "\"";
    if (!entries[i].content_id.empty()) {
      json += ", \"content\": {\"$type\": 1909778096, \"contentId\": \"" + entries[i].content_id +
              "\", \"text1\": \"" + entries[i].text1 + "\", \"severity\": 3}";
    }
    json += "}";
  }
  return json + "]}";
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace oru::test
