// The host services the product statistics ask about detected objects: the
// module MD5 provider (0xC8DBC17D, OpenSSL), the file path coder
// (0x183FFF00: the user's home becomes "%UserProfile%" with code 1), the
// format recogniser (0x326456FA: PE, ELF, ZIP and PDF by their magic
// numbers), the information record of 0x867F9489 (40 bytes; its file time
// settable) and the URL categoriser (0x23BB7D39: a local table of hosts
// known to the bases, never the network). Each can be told to fail with one
// code, or left out of the registration.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <atomic>
#include <initializer_list>
#include <map>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "statistics/public/product_statistics.h"

namespace oru_host {

// The format ids the recogniser answers.
inline constexpr uint32_t kFormatPe = 0x10;
inline constexpr uint32_t kFormatElf = 0x11;
inline constexpr uint32_t kFormatZip = 0x20;
inline constexpr uint32_t kFormatPdf = 0x30;
// The path coder's code of the user's home.
inline constexpr uint32_t kUserProfileCode = 1;

class StatisticsHostServices final
    : public oru::UncountedObjectImpl<statistics::IModuleMd5Provider, statistics::IFilePathCoder,
                                      statistics::IFormatRecognizer, statistics::IRelatedTimeInfo,
                                      statistics::IUrlCategorizer> {
 public:
  // `home` is the user's home folder the coder replaces.
  static oru::objptr_t<StatisticsHostServices> Create(std::u16string home);

  oru::result_t GetMd5(oru::IIO* io, uint8_t (*md5)[16]) override;
  oru::result_t CrackFilePath(const oru::string16_t& path, uint32_t* code, oru::string16_t* template_path) override;
  oru::result_t Recognize(oru::IIO* io, uint32_t* format_id, oru::string8_t* short_name) override;
  oru::result_t GetInfo(statistics::RelatedTimeRecord* record) override;
  oru::result_t CategorizeUrl(const oru::string16_t& url, statistics::UrlCategories* result) override;

  // Every later call of the interface `iid` answers `failure` (0: work).
  void FailWith(oru::iid_t iid, oru::result_t failure);
  void SetRelatedFileTime(uint64_t file_time) noexcept { m_file_time = file_time; }
  // Hosts (lower case) the categoriser reports as known to the bases.
  void AddKnownHost(const std::string& host);

 private:
  explicit StatisticsHostServices(std::u16string home) : m_home(std::move(home)) {}
  ~StatisticsHostServices() override = default;

  oru::result_t FailureOf(oru::iid_t iid) const;

  const std::u16string m_home;
  std::atomic<uint64_t> m_file_time{0};
  mutable std::mutex m_mutex;
  std::map<oru::iid_t, oru::result_t> m_failures;
  std::set<std::string> m_known_hosts;
};

// Registers one StatisticsHostServices under each id of `iids` (all five
// when empty) and hands it out.
oru::result_t RegisterStatisticsHostServices(ServiceLocator& locator, std::u16string home,
                                             std::initializer_list<oru::iid_t> iids = {},
                                             oru::objptr_t<StatisticsHostServices>* out = nullptr);

}  // namespace oru_host
