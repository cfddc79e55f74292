#include "network/host_file_controller.h"

#include <algorithm>
#include <utility>

#include "common/environment_variables.h"
#include "contracts/storage/packed_storage.h"
#include "core/framework/logic_declaration.h"
#include "core/public/service_manager.h"
#include "platform_utils/file.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "updates/public/updater_facade_proxy_config.h"
#include "win32/files/file_replace.h"
#include "win32/files/files.h"
#include "win32/system/clock.h"
#include "win32/system/geo.h"
#include "win32/system/last_error.h"

namespace network {

namespace {

constexpr uint32_t kReadMode = 1;
constexpr uint32_t kChunk = 4096;
constexpr const char* kSecureSites = "secure_sites_list";
constexpr const char* kInsecureSites = "insecure_sites_list";

std::u16string Text(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

// The node's name, or empty.
std::string NodeName(oru::IStorage& node) {
  uint32_t length = 0;
  if (node.GetName(nullptr, &length) < 0 || length == 0) return std::string();
  std::string name(length, '\0');
  if (node.GetName(name.data(), &length) < 0) return std::string();
  name.resize(std::min<size_t>(length, name.size()));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

bool ReadText(oru::IStorage& node, const char* name, oru::string16_t* out) {
  oru::variant_t value{oru::string16_t()};
  if (node.GetValue(name, &value, 0) < 0 || value.tag() != oru::variant_t::kString16) return false;
  *out = value.get<oru::string16_t>();
  return true;
}

bool ReadNumber(oru::IStorage& node, const char* name, uint32_t* out) {
  oru::variant_t value{uint32_t{0}};
  if (node.GetValue(name, &value, 0) < 0) return false;
  if (value.tag() == oru::variant_t::kUInt32) {
    *out = value.get<uint32_t>();
    return true;
  }
  if (value.tag() != oru::variant_t::kString16) return false;
  *out = environment::ParseUnsignedDecimal(value.get<oru::string16_t>().c_str());
  return true;
}

void ReadList(oru::IStorage& root, const char* list_name, std::vector<SiteEntry>* entries) {
  oru::objptr_t<oru::IStorage> list;
  if (root.OpenChild(list_name, list.put()) < 0 || !list) return;
  for (uint32_t index = 0;; ++index) {
    oru::objptr_t<oru::IStorage> child;
    if (list->GetChild(index, child.put()) < 0 || !child) break;
    if (NodeName(*child) != "site") continue;
    SiteEntry entry;
    if (!ReadText(*child, "url", &entry.url)) continue;
    if (!ReadNumber(*child, "weight", &entry.weight)) entry.weight = 1;
    oru::string16_t region(u"unknown");
    ReadText(*child, "region", &region);
    const std::u16string lower = LowerCase(Text(region));
    entry.region = oru::string16_t(lower.c_str());
    entries->push_back(std::move(entry));
  }
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

constinit const product_platform::LogicRegistration kHostFileControllerRegistration =
    product_platform::DeclareLogic<HostFileController>({.clsid = kHostFileControllerClassId});

std::vector<SiteEntry> WeightedShuffle(std::vector<SiteEntry> entries, const std::function<uint32_t()>& next) {
  std::vector<SiteEntry> out;
  out.reserve(entries.size());
  while (!entries.empty()) {
    double total = 0;
    for (const SiteEntry& e : entries) total += static_cast<double>(e.weight);
    const double target = static_cast<double>(next()) / 32767.0 * total;
    size_t picked = entries.size() - 1;
    double sum = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      sum += static_cast<double>(entries[i].weight);
      if (sum >= target) {
        picked = i;
        break;
      }
    }
    out.push_back(std::move(entries[picked]));
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(picked));
  }
  return out;
}

std::u16string ExtractHost(std::u16string_view url) {
  const size_t scheme = url.find(u"://");
  std::u16string_view host = scheme == std::u16string_view::npos ? url : url.substr(scheme + 3);
  const size_t end = host.find_first_of(u"/:");
  if (end != std::u16string_view::npos) host = host.substr(0, end);
  return std::u16string(host);
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

std::u16string RecordHost(std::u16string_view line) {
  const size_t comment = line.find(u'#');
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size() || (comment != std::u16string_view::npos && start >= comment)) return std::u16string();
  size_t blank = start;
  while (blank < line.size() && !IsBlank(line[blank])) ++blank;
  if (blank == line.size() || (comment != std::u16string_view::npos && blank > comment)) return std::u16string();
  size_t host = blank;
  while (host < line.size() && IsBlank(line[host])) ++host;
  if (host == line.size() || (comment != std::u16string_view::npos && host >= comment)) return std::u16string();
  size_t end = line.find_first_of(u" \t\n\r#", host);
  if (end == std::u16string_view::npos) end = line.size();
  return LowerCase(ExtractHost(line.substr(host, end - host)));
}

bool IsBadHost(const std::u16string& host, const std::vector<std::u16string>& protected_hosts) {
  if (host.empty()) return false;
  for (const std::u16string& p : protected_hosts) {
    if (p == host) return true;
    // A parent domain by whole labels: "site.test" of "upd.site.test".
    if (p.size() > host.size() && p.compare(p.size() - host.size(), host.size(), host) == 0 &&
        p[p.size() - host.size() - 1] == u'.') {
      return true;
    }
  }
  return false;
}

HostFileController::HostFileController(product_platform::LogicContext* context)
    : LogicImpl(context, "HostFileController") {}

oru::string16_t HostFileController::ConfigurationPath() {
  oru::string16_t folder;
  environment::ExpandString(*this, &folder, u"%DataFolder%", nullptr);
  oru::string16_t config;
  environment::ExpandString(*this, &config, u"%UpdateConfig%", nullptr);
  oru::Check(!folder.empty() && !config.empty(), kHostFileControllerSource, 60);
  std::u16string path = Text(folder);
  if (path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
  path += Text(config);
  return oru::string16_t(path.c_str());
}

oru::string16_t HostFileController::HostsPath() {
  oru::string16_t path;
  environment::ExpandString(*this, &path, kHostsFilePath, nullptr);
  oru::Check(!path.empty(), kHostFileControllerSource, 70);
  return path;
}

std::u16string HostFileController::ComputerRegion() {
  try {
    oru::objptr_t<IServiceManager> manager;
    if (locator()->GetInterface(IServiceManager::iid, 0, manager.put_void()) >= 0 && manager) {
      updates::UpdaterFacadeProxyFactoryConfig config;
      const oru::anydescrptr_holder_t<> holder(
          &config, oru::SerObjDescriptorImpl<updates::UpdaterFacadeProxyFactoryConfig>::GetDescriptor(), nullptr);
      if (manager->GetServiceSettings(updates::kUpdaterFacadeProxyFactoryName, &holder) >= 0 &&
          !config.region.empty()) {
        return Text(config.region);
      }
    }
  } catch (...) {
    ManageCurrentException("ComputerRegion");
  }
  const win32::GEOID nation = win32::GetUserGeoID(win32::GEOCLASS_NATION);
  char16_t code[8] = {};
  if (nation != win32::GEOID_NOT_AVAILABLE && win32::GetGeoInfoW(nation, win32::GEO_ISO2, code, 8, 0) > 0) {
    std::u16string region(code);
    if (region.size() > 2) region.resize(2);
    if (!region.empty()) return LowerCase(region);
  }
  return u"*";
}

std::vector<SiteEntry> HostFileController::ReadSites(const oru::string16_t& path) {
  IXmlStorageFactory* raw = nullptr;
  oru::CheckResult(oru::GetInterface<IXmlStorageFactory>(locator(), &raw), kHostFileControllerSource, 90);
  const oru::objptr_t<IXmlStorageFactory> factory(raw);
  oru::objptr_t<oru::IStorage> root;
  oru::CheckResult(factory->CreateXmlStorageFromFile(path.c_str(), kReadMode, root.put()),
                   kHostFileControllerSource, 93);
  oru::Check(root != nullptr, kHostFileControllerSource, 94);
  std::vector<SiteEntry> entries;
  ReadList(*root, kSecureSites, &entries);
  ReadList(*root, kInsecureSites, &entries);
  return entries;
}

bool HostFileController::ParseConfigFile(std::vector<SiteEntry>* entries) {
  try {
    const oru::string16_t path = ConfigurationPath();
    ORU_TRACE(tracer(), 700, << "Parse config file: " << path);
    *entries = ReadSites(path);
    ORU_TRACE(tracer(), 700, << "Parsed records num: " << static_cast<uint32_t>(entries->size()));
  } catch (...) {
    ManageCurrentException();
    entries->clear();
  }
  return !entries->empty();
}

std::vector<std::u16string> HostFileController::GetProtectedHosts() {
  std::vector<std::u16string> hosts;
  for (const SiteEntry& entry : ReadSites(ConfigurationPath())) {
    hosts.push_back(ExtractHost(LowerCase(Text(entry.url))));
  }
  oru::Check(!hosts.empty(), kHostFileControllerSource, 110);
  return hosts;
}

std::vector<HostFileController::HostsLine> HostFileController::LoadHostFileContent(const oru::string16_t& path) {
  ORU_TRACE(tracer(), 700, << "LoadHostFileContent begin.");
  oru::filesystem::File file;
  const oru::result_t opened =
      file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead, oru::file_flags::OpenExisting,
                0x08000000 /* sequential scan */);
  if (opened < 0) {
    std::u16string message = u"Can't open " + Text(path);
    throw oru::CheckResultFailedException(kHostFileControllerSource, 130, opened, oru::string16_t(message.c_str()));
  }
  uint64_t size = 0;
  oru::CheckResult(file.GetSize(size), kHostFileControllerSource, 133);
  std::vector<HostsLine> lines;
  std::string pending;
  auto finish = [&](std::string bytes) {
    HostsLine line;
    line.bytes = std::move(bytes);
    oru::string16_t text;
    const oru::result_t rc = oru::text::Convert(line.bytes.data(), line.bytes.data() + line.bytes.size(), text);
    if (rc < 0) {
      ORU_TRACE(tracer(), 300, << "Record skipped, " << oru::detail::HexValue32(rc));
    } else {
      line.is_text = true;
      line.text = Text(text);
    }
    lines.push_back(std::move(line));
  };
  char chunk[kChunk];
  uint64_t left = size;
  while (left > 0) {
    const uint32_t want = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
    uint32_t read = 0;
    oru::CheckResult(file.Read(chunk, want, read), kHostFileControllerSource, 140);
    oru::Check(read == want, kHostFileControllerSource, 141);
    left -= read;
    size_t start = 0;
    for (size_t i = 0; i < read; ++i) {
      if (chunk[i] != '\n') continue;
      pending.append(chunk + start, i + 1 - start);
      finish(std::move(pending));
      pending.clear();
      start = i + 1;
    }
    pending.append(chunk + start, read - start);
  }
  if (!pending.empty()) finish(std::move(pending));
  file.Close();
  return lines;
}

oru::result_t HostFileController::GetUpdaterMVUrls(TextList16* servers) {
  try {
    if (servers == nullptr) return oru::eInvalidArgument;
    servers->clear();
    const std::u16string region = ComputerRegion();
    std::vector<SiteEntry> entries;
    std::vector<std::u16string> urls;
    if (!ParseConfigFile(&entries)) {
      ORU_TRACE(tracer(), 700, << "No any protected hosts found. Use default hosts.");
      for (const char16_t* url : kDefaultProbeServers) urls.push_back(LowerCase(url));
    } else {
      auto matches = [&](const SiteEntry& e) { return Text(e.region).find(region) != std::u16string::npos; };
      std::stable_sort(entries.begin(), entries.end(), [&](const SiteEntry& a, const SiteEntry& b) {
        const bool ma = matches(a);
        const bool mb = matches(b);
        if (ma != mb) return ma;
        return a.weight < b.weight;
      });
      const auto split = std::find_if_not(entries.begin(), entries.end(), matches);
      std::vector<SiteEntry> first(entries.begin(), split);
      std::vector<SiteEntry> second(split, entries.end());
      // Seeded from the clock per call, in a generator of its own.
      ProbeRandom random(static_cast<uint32_t>(win32::GetClock().SystemTimeAsFileTime() / 10000));
      const std::function<uint32_t()> next = [&random] { return random.Next(); };
      for (const SiteEntry& e : WeightedShuffle(std::move(first), next)) urls.push_back(LowerCase(Text(e.url)));
      for (const SiteEntry& e : WeightedShuffle(std::move(second), next)) urls.push_back(LowerCase(Text(e.url)));
    }
    for (const std::u16string& url : urls) servers->push_back(oru::string16_t(url.c_str()));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("GetUpdaterMVUrls failed");
  }
}

oru::result_t HostFileController::CheckHostsFile(TextList16* lines) {
  try {
    if (lines == nullptr) return oru::eInvalidArgument;
    lines->clear();
    ORU_TRACE(tracer(), 700, << "CheckHostsFile begin");
    const std::vector<std::u16string> hosts = GetProtectedHosts();
    const std::vector<HostsLine> content = LoadHostFileContent(HostsPath());
    uint32_t found = 0;
    for (const HostsLine& line : content) {
      if (!line.is_text || !IsBadHost(RecordHost(line.text), hosts)) continue;
      lines->push_back(oru::string16_t(line.text.c_str()));
      ++found;
    }
    if (found != 0) ORU_TRACE(tracer(), 700, << "CheckHostsFile bad records found: " << found);
    ORU_TRACE(tracer(), 700, << "CheckHostsFile complete");
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("CheckHostsFile failed");
  }
}

oru::result_t HostFileController::CureHostsFile() {
  try {
    ORU_TRACE(tracer(), 700, << "CureHostsFile: begin curing hosts file.");
    const std::vector<std::u16string> hosts = GetProtectedHosts();
    const oru::string16_t path = HostsPath();
    const std::vector<HostsLine> content = LoadHostFileContent(path);

    uint32_t deleted = 0;
    std::string kept;
    for (const HostsLine& line : content) {
      if (line.is_text && IsBadHost(RecordHost(line.text), hosts)) {
        ++deleted;
        continue;
      }
      kept.append(reinterpret_cast<const char*>(line.bytes.data()), line.bytes.size());
    }
    // One replace: a crash or another process never leaves a part of it.
    if (const win32::DWORD error = win32::ReplaceFileContentsW(path.c_str(), kept.data(), kept.size()); error != 0) {
      throw oru::CheckResultFailedException(kHostFileControllerSource, 220, oru::windows::ResultFromWin32Error(error),
                                            oru::string16_t((u"Can't open " + Text(path)).c_str()));
    }
    ORU_TRACE(tracer(), 700, << "CureHostsFile: records deleted:" << deleted);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("CureHostsFile failed");
  }
}

}  // namespace network
