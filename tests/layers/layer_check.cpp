#include "layers/layer_check.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace layers {
namespace {

namespace fs = std::filesystem;

struct Table {
  std::map<std::string, int> layer_rank;  // folder -> rank of its layer line
  std::map<std::string, int> host_rank;   // host folder -> its order
  // contract folder -> the contract folders its headers may include
  std::map<std::string, std::set<std::string>> contract_uses;
  std::map<std::string, int> contract_line;  // contract folder -> its line in the table
  // subsystem folder -> the other subsystems' contract folders it may use
  std::map<std::string, std::set<std::string>> uses;
};

// "core" names src/core/public, "contracts/ui" src/contracts/ui.
std::string ContractFolder(const std::string& name) {
  if (name.rfind("contracts/", 0) == 0) return "src/" + name;
  return "src/" + name + "/public";
}

Table ReadTable(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  Table table;
  std::string line;
  int layer = 0, host = 0;
  std::vector<std::pair<std::string, std::string>> named;  // (line's folder, contract name) to validate
  for (int number = 1; std::getline(in, line); ++number) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string directive, folder;
    if (!(words >> directive)) continue;
    if (directive == "contract" || directive == "uses") {
      if (!(words >> folder)) throw std::runtime_error(directive + " names no folder");
      auto& names = directive == "contract" ? table.contract_uses[folder] : table.uses[folder];
      if (directive == "contract") table.contract_line[folder] = number;
      for (std::string name; words >> name;) {
        names.insert(ContractFolder(name));
        named.emplace_back(folder, name);
      }
      continue;
    }
    if (directive != "layer" && directive != "host") throw std::runtime_error("unknown directive " + directive);
    int& counter = directive == "layer" ? layer : host;
    auto& ranks = directive == "layer" ? table.layer_rank : table.host_rank;
    while (words >> folder) ranks[folder] = counter;
    ++counter;
  }
  for (const auto& [folder, name] : named) {
    if (!table.contract_uses.count(ContractFolder(name))) {
      throw std::runtime_error(folder + " names " + name + ", which has no contract line");
    }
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

// The contract folder a file belongs to (src/<s>/public or src/contracts/<subject>), or empty.
std::string ContractOf(const std::string& path) {
  if (path.rfind("src/", 0) != 0) return {};
  const size_t slash = path.find('/', 4);
  if (slash == std::string::npos) return {};
  if (path.compare(4, slash - 4, "contracts") == 0) {
    const size_t subject = path.find('/', slash + 1);
    return subject == std::string::npos ? std::string() : path.substr(0, subject);
  }
  if (path.compare(slash, 8, "/public/") == 0) return path.substr(0, slash + 7);
  return {};
}

std::string Names(const std::set<std::string>& folders) {
  std::string text;
  for (const auto& f : folders) text += (text.empty() ? "" : " ") + f;
  return text.empty() ? "none" : text;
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
  const std::string to_contract = ContractOf(to);
  if (const std::string mine = ContractOf(from); !mine.empty()) {
    if (Under(to, "src/runtime") || to_contract == mine) return {};
    const auto allowed = table.contract_uses.find(mine);
    if (allowed == table.contract_uses.end()) return mine + " has no contract line in layers.conf";
    if (!to_contract.empty() && allowed->second.count(to_contract)) return {};
    return "a public/ header includes only src/runtime, its own contract and the contracts its line names (" +
           mine + ": " + Names(allowed->second) + ")";
  }
  if (const std::string host = OwnerOf(from, table.host_rank); !host.empty()) {
    if (Under(to, host) || !to_contract.empty() || Under(to, "src/runtime") || Under(to, "host/win32")) return {};
    const std::string other = OwnerOf(to, table.host_rank);
    if (!other.empty() && table.host_rank.at(other) < table.host_rank.at(host)) return {};
    return host + " includes host/win32, src/runtime, public/ headers and the hosts beneath it only";
  }
  const std::string mine = OwnerOf(from, table.layer_rank);
  if (mine.empty()) return "the file's folder " + fs::path(from).parent_path().string() + " is not in layers.conf";
  if (Under(to, mine)) return {};
  const std::string theirs = OwnerOf(to, table.layer_rank);
  if (!to_contract.empty()) {
    // Contracts stand on the runtime, so nothing beneath them may use one.
    if (table.layer_rank.at(mine) <= table.layer_rank.at("src/runtime")) {
      return mine + " lies beneath every public/ contract";
    }
    if (!theirs.empty() && table.layer_rank.at(theirs) < table.layer_rank.at(mine)) return {};
    const auto uses = table.uses.find(mine);
    if (uses != table.uses.end() && uses->second.count(to_contract)) return {};
    return mine + " uses " + to_contract + " only where its uses line names it (" +
           (uses == table.uses.end() ? std::string("none") : Names(uses->second)) + ")";
  }
  if (theirs.empty()) return to + " lies above every layer of " + mine;
  const int a = table.layer_rank.at(mine), b = table.layer_rank.at(theirs);
  if (b < a) return {};
  if (b == a) return mine + " reaches its sibling " + theirs + " only through " + theirs + "/public/";
  return mine + " may not include " + theirs + ", a layer above it";
}

// Each cycle among the contract lines, reported once at the line of its first contract.
void FindCycles(const Table& table, std::vector<Violation>& found) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    if (const auto it = table.contract_uses.find(folder); it != table.contract_uses.end()) {
      for (const auto& next : it->second) {
        if (state[next] == 1) {
          std::string cycle;
          for (auto p = std::find(path.begin(), path.end(), next); p != path.end(); ++p) cycle += *p + " -> ";
          found.push_back({"layers.conf", table.contract_line.at(next), next,
                           "contracts form a cycle: " + cycle + next});
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    }
    path.pop_back();
    state[folder] = 2;
  };
  for (const auto& [folder, _] : table.contract_uses) {
    if (state[folder] == 0) visit(folder);
  }
}

}  // namespace

std::vector<Violation> CheckTree(const fs::path& root) {
  const Table table = ReadTable(root / "layers.conf");
  std::vector<Violation> found;
  FindCycles(table, found);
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
  if (v.file == "layers.conf") return v.file + ":" + std::to_string(v.line) + ": contract " + v.include + ": " + v.rule;
  return v.file + ":" + std::to_string(v.line) + ": #include \"" + v.include + "\": " + v.rule;
}

}  // namespace layers
