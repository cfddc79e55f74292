// HostFileController ("HostFileController", class id 0x36F47906): finds the
// hosts-file records that send one of the product's sites elsewhere, removes
// them, and orders the sites of the updatable configuration as the servers
// the network detector probes (the user's region first, each group in a
// weighted random order).
//
// A record is bad when its first host name is a protected host or a parent
// domain of one by whole labels ("site.test" for "upd.site.test", never
// "te.test"). The cure keeps every other line byte for byte (lines that are
// no valid text included) and replaces the file in one step: the new
// content goes into a temporary file in the hosts file's folder, which then
// takes the hosts file's name, mode and owner; a failure leaves the old file
// whole.
//
// Threading: any thread; no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "network/public/host_file_controller.h"
#include "runtime/basic_string.h"

namespace network {

inline constexpr const char* kHostFileControllerSource = "bl_lib/logic/host_file_controller";
inline constexpr const char16_t* kHostsFilePath = u"%SystemRoot%\\system32\\drivers\\etc\\hosts";
// Probed when the configuration lists no site: the product maker's main and
// regional web sites.
inline constexpr const char16_t* kDefaultProbeServers[] = {u"http://www.morvanelab.com",
                                                           u"http://www.morvanelab.de"};

extern const product_platform::LogicRegistration kHostFileControllerRegistration;

struct SiteEntry {
  oru::string16_t url;
  oru::string16_t region;  // lower-cased
  uint32_t weight = 1;
};

// Whole numbers from 0 to 32767, from a seed; the process's own generator
// is never touched.
class ProbeRandom {
 public:
  explicit ProbeRandom(uint32_t seed) noexcept : m_state(seed) {}
  uint32_t Next() noexcept {
    m_state = m_state * 214013u + 2531011u;
    return (m_state >> 16) & 0x7FFFu;
  }

 private:
  uint32_t m_state;
};

// The entries drawn one by one, each with the chance of its weight among
// those left; `next` gives 0 to 32767.
std::vector<SiteEntry> WeightedShuffle(std::vector<SiteEntry> entries, const std::function<uint32_t()>& next);

// The host of a URL: the text after the first "://" (all of it without
// one), up to the first "/" or ":".
std::u16string ExtractHost(std::u16string_view url);
// ASCII letters lower-cased, as the classic locale does.
std::u16string LowerCase(std::u16string_view text);
// The first host name of a hosts-file record, lower-cased; empty for a line
// that is no record.
std::u16string RecordHost(std::u16string_view line);
// Whether `host` is one of `protected_hosts` or a parent domain of one.
bool IsBadHost(const std::u16string& host, const std::vector<std::u16string>& protected_hosts);

class HostFileController final : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                                                    product_platform::Served<IHostFileController>> {
 public:
  explicit HostFileController(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetUpdaterMVUrls(TextList16* servers) override;
  oru::result_t CheckHostsFile(TextList16* lines) override;
  oru::result_t CureHostsFile() override;

 private:
  struct HostsLine {
    std::string bytes;
    bool is_text = false;
    std::u16string text;
  };

  ~HostFileController() override = default;

  oru::string16_t ConfigurationPath();
  oru::string16_t HostsPath();
  std::u16string ComputerRegion();
  std::vector<SiteEntry> ReadSites(const oru::string16_t& path);
  bool ParseConfigFile(std::vector<SiteEntry>* entries);
  std::vector<std::u16string> GetProtectedHosts();
  std::vector<HostsLine> LoadHostFileContent(const oru::string16_t& path);
};

}  // namespace network
