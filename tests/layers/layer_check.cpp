#include "layers/layer_check.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace layers {
namespace {

namespace fs = std::filesystem;

struct Table {
  std::map<std::string, int> layer_rank;  // folder -> rank of its layer line
  std::map<std::string, int> host_rank;   // host folder -> its order
};

Table ReadTable(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  Table table;
  std::string line;
  int layer = 0, host = 0;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string directive, folder;
    if (!(words >> directive)) continue;
    if (directive != "layer" && directive != "host") throw std::runtime_error("unknown directive " + directive);
    int& counter = directive == "layer" ? layer : host;
    auto& ranks = directive == "layer" ? table.layer_rank : table.host_rank;
    while (words >> folder) ranks[folder] = counter;
    ++counter;
  }
  return table;
}

bool Under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The listed folder a file belongs to: the longest one that holds it.
std::string OwnerOf(const std::string& path, const std::map<std::string, int>& ranks) {
  std::string best;
  for (const auto& [folder, rank] : ranks) {
    if (Under(path, folder) && folder.size() > best.size()) best = folder;
  }
  return best;
}

bool IsPublic(const std::string& path) {
  if (path.rfind("src/", 0) != 0) return false;
  const size_t slash = path.find('/', 4);
  return slash != std::string::npos && path.compare(slash, 8, "/public/") == 0;
}

// The quoted name of an #include line, or empty.
std::string QuotedInclude(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"') return {};
  const size_t end = line.find('"', i + 1);
  return end == std::string::npos ? std::string() : line.substr(i + 1, end - i - 1);
}

// Includes are rooted at src/ or host/; a bare name is the including file's folder.
std::string Resolve(const fs::path& root, const std::string& from, const std::string& include) {
  for (const char* base : {"src/", "host/"}) {
    if (fs::exists(root / (base + include))) return base + include;
  }
  const std::string local = (fs::path(from).parent_path() / include).string();
  if (fs::exists(root / local)) return local;
  return {};
}

std::string CheckOne(const Table& table, const std::string& from, const std::string& to) {
  const bool to_public = IsPublic(to);
  if (IsPublic(from)) {
    if (to_public || Under(to, "src/runtime")) return {};
    return "a public/ header includes only src/runtime and public/ headers";
  }
  if (const std::string host = OwnerOf(from, table.host_rank); !host.empty()) {
    if (Under(to, host) || to_public || Under(to, "src/runtime") || Under(to, "host/win32")) return {};
    const std::string other = OwnerOf(to, table.host_rank);
    if (!other.empty() && table.host_rank.at(other) < table.host_rank.at(host)) return {};
    return host + " includes host/win32, src/runtime, public/ headers and the hosts beneath it only";
  }
  const std::string mine = OwnerOf(from, table.layer_rank);
  if (mine.empty()) return "the file's folder " + fs::path(from).parent_path().string() + " is not in layers.conf";
  if (Under(to, mine)) return {};
  if (to_public) {
    // public/ headers stand on the runtime, so nothing beneath them may use one.
    if (table.layer_rank.at(mine) <= table.layer_rank.at("src/runtime")) {
      return mine + " lies beneath every public/ contract";
    }
    return {};
  }
  const std::string theirs = OwnerOf(to, table.layer_rank);
  if (theirs.empty()) return to + " lies above every layer of " + mine;
  const int a = table.layer_rank.at(mine), b = table.layer_rank.at(theirs);
  if (b < a) return {};
  if (b == a) return mine + " reaches its sibling " + theirs + " only through " + theirs + "/public/";
  return mine + " may not include " + theirs + ", a layer above it";
}

}  // namespace

std::vector<Violation> CheckTree(const fs::path& root) {
  const Table table = ReadTable(root / "layers.conf");
  std::vector<Violation> found;
  for (const char* top : {"src", "host"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".inc")) continue;
      const std::string from = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string text;
      for (int number = 1; std::getline(in, text); ++number) {
        const std::string include = QuotedInclude(text);
        if (include.empty()) continue;
        const std::string to = Resolve(root, from, include);
        if (to.empty()) continue;  // generated or system-provided
        if (std::string rule = CheckOne(table, from, to); !rule.empty()) {
          found.push_back({from, number, include, rule});
        }
      }
    }
  }
  return found;
}

std::string Describe(const Violation& v) {
  return v.file + ":" + std::to_string(v.line) + ": #include \"" + v.include + "\": " + v.rule;
}

}  // namespace layers
