/*
 * Answers the questions of the product statistics from local data: file contents, a home folder, a
 * settable time and a table of hosts. The interface methods share one pattern: they ask FailureOf
 * for a scripted failure, then check their pointers, then do the work. The failure table and the
 * host table are guarded by one mutex, while the file time is atomic and the home folder constant.
 * RegisterStatisticsHostServices puts a single object behind the chosen interface ids.
 */
#include "oru_host/network/statistics_host_services.h"

#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>


namespace oru_host {

namespace {

// Positive, so a caller that tests for rc < 0 does not take an unknown format for a failure.
constexpr oru::result_t kUnknownData = 1;
constexpr uint32_t kBlock = 65536;

// The first bytes of the IO, from its start.
oru::result_t ReadHead(oru::IIO* io, uint8_t* bytes, uint32_t count, uint32_t* read) {
  uint64_t position = 0;
  // Earlier users of the IO may have left its position anywhere.
  oru::result_t rc = io->Seek(oru::IIO::kFromStart, 0, &position);
  if (rc < 0) return rc;
  *read = 0;
  // Read may deliver less than asked, so it is repeated until the count is reached or 0 bytes mark
  // the end. A short file gives success with a smaller *read.
  while (*read < count) {
    uint32_t n = 0;
    rc = io->Read(bytes + *read, count - *read, &n);
    if (rc < 0) return rc;
    if (n == 0) break;
    *read += n;
  }
  return oru::sOk;
}

// The host part of a URL, lower case: after "//" when there is one, up to
// the path, query or fragment, without user information and port.
std::string HostOf(const std::u16string& url) {
  size_t begin = url.find(u"//");
  begin = begin == std::u16string::npos ? 0 : begin + 2;
  size_t end = url.find_first_of(u"/?#", begin);
  if (end == std::u16string::npos) end = url.size();
  std::u16string authority = url.substr(begin, end - begin);
  // The last '@' counts, since the user information may contain one itself.
  if (const size_t at = authority.rfind(u'@'); at != std::u16string::npos) authority.erase(0, at + 1);
  // The colons inside a bracketed IPv6 address are not port separators: "[::1]:80" gives "[::1]",
  // brackets kept.
  if (!authority.empty() && authority[0] == u'[') {
    const size_t close = authority.find(u']');
    authority = authority.substr(0, close == std::u16string::npos ? authority.size() : close + 1);
  } else if (const size_t colon = authority.find(u':'); colon != std::u16string::npos) {
    authority.erase(colon);
  }
  std::string host;
  for (const char16_t c : authority) {
    // Each UTF-16 unit from 0x80 up becomes one '?'; international names are not converted to
    // their ASCII form.
    host.push_back(c < 0x80 ? static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c) : '?');
  }
  return host;
}

}  // namespace

oru::objptr_t<StatisticsHostServices> StatisticsHostServices::Create(std::u16string home) {
  return oru::objptr_t<StatisticsHostServices>(new StatisticsHostServices(std::move(home)));
}

void StatisticsHostServices::FailWith(oru::iid_t iid, oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_failures[iid] = failure;
}

// The lock is released on return. CategorizeUrl relies on that, as it locks the same non-recursive
// mutex again afterwards.
oru::result_t StatisticsHostServices::FailureOf(oru::iid_t iid) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_failures.find(iid);
  return found == m_failures.end() ? oru::sOk : found->second;
}

void StatisticsHostServices::AddKnownHost(const std::string& host) {
  std::lock_guard lock(m_mutex);
  // The text is stored as given, and HostOf yields lower case, so an entry with capitals A to Z
  // would not match.
  m_known_hosts.insert(host);
}

oru::result_t StatisticsHostServices::GetMd5(oru::IIO* io, uint8_t (*md5)[16]) {
  if (const oru::result_t failure = FailureOf(statistics::IModuleMd5Provider::iid); failure != 0) return failure;
  if (io == nullptr || md5 == nullptr) return oru::eInvalidArgument;
  // The deleter frees the context on every return path below.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return oru::eOutOfMemory;
  uint64_t position = 0;
  oru::result_t rc = io->Seek(oru::IIO::kFromStart, 0, &position);
  if (rc < 0) return rc;
  std::vector<uint8_t> buffer(kBlock);
  // Hashing block by block keeps memory use at 64 KiB whatever the file size; short reads do no
  // harm, as n bytes are hashed each time.
  for (;;) {
    uint32_t n = 0;
    rc = io->Read(buffer.data(), kBlock, &n);
    if (rc < 0) return rc;
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), n);
  }
  // *md5 is written only here, so a failed seek or read leaves the caller's array untouched.
  EVP_DigestFinal_ex(context.get(), *md5, nullptr);
  return oru::sOk;
}

oru::result_t StatisticsHostServices::CrackFilePath(const oru::string16_t& path, uint32_t* code,
                                                    oru::string16_t* template_path) {
  if (const oru::result_t failure = FailureOf(statistics::IFilePathCoder::iid); failure != 0) return failure;
  if (code == nullptr || template_path == nullptr) return oru::eInvalidArgument;
  const std::u16string whole(path.begin(), path.end());
  // The separator test stops a home "/home/me" (8 characters) from matching "/home/men/x", where
  // index 8 holds 'n'. The strict size comparison makes that index valid and leaves the home
  // folder itself outside. m_home must come without a trailing separator, and case matters.
  const bool inside = !m_home.empty() && whole.size() > m_home.size() && whole.compare(0, m_home.size(), m_home) == 0 &&
                      (whole[m_home.size()] == u'/' || whole[m_home.size()] == u'\\');
  if (!inside) {
    *code = 0;
    *template_path = path;
    return oru::sOk;
  }
  *code = kUserProfileCode;
  *template_path = u"%UserProfile%";
  // The rest keeps its leading separator: "/home/me/a.txt" becomes "%UserProfile%/a.txt".
  const std::u16string rest = whole.substr(m_home.size());
  template_path->append(rest.data(), static_cast<uint32_t>(rest.size()));
  return oru::sOk;
}

oru::result_t StatisticsHostServices::Recognize(oru::IIO* io, uint32_t* format_id, oru::string8_t* short_name) {
  if (const oru::result_t failure = FailureOf(statistics::IFormatRecognizer::iid); failure != 0) return failure;
  if (io == nullptr || format_id == nullptr || short_name == nullptr) return oru::eInvalidArgument;
  uint8_t head[4] = {};
  uint32_t read = 0;
  const oru::result_t rc = ReadHead(io, head, sizeof head, &read);
  if (rc < 0) return rc;
  struct Magic {
    const char* bytes;
    uint32_t length;
    uint32_t id;
    const char* name;
  };
  // The ELF literal is split because 'E' is a hex digit and would otherwise become part of the
  // \x7F escape.
  static constexpr Magic kMagics[] = {{"MZ", 2, kFormatPe, "PE"},
                                      {"\x7F" "ELF", 4, kFormatElf, "ELF"},
                                      {"PK\x03\x04", 4, kFormatZip, "ZIP"},
                                      {"%PDF", 4, kFormatPdf, "PDF"}};
  for (const Magic& magic : kMagics) {
    // Only bytes really read are compared. A file of just the two bytes "MZ" is answered as PE,
    // since nothing beyond the magic is checked.
    if (read >= magic.length && std::memcmp(head, magic.bytes, magic.length) == 0) {
      *format_id = magic.id;
      *short_name = oru::string8_t(magic.name);
      return oru::sOk;
    }
  }
  *format_id = 0;
  short_name->clear();
  return kUnknownData;
}

oru::result_t StatisticsHostServices::GetInfo(statistics::RelatedTimeRecord* record) {
  if (const oru::result_t failure = FailureOf(statistics::IRelatedTimeInfo::iid); failure != 0) return failure;
  if (record == nullptr) return oru::eInvalidArgument;
  *record = statistics::RelatedTimeRecord{};
  // The record was reset just before, so the other fields hold their defaults.
  record->fileTime = m_file_time.load();
  return oru::sOk;
}

oru::result_t StatisticsHostServices::CategorizeUrl(const oru::string16_t& url, statistics::UrlCategories* result) {
  if (const oru::result_t failure = FailureOf(statistics::IUrlCategorizer::iid); failure != 0) return failure;
  if (result == nullptr) return oru::eInvalidArgument;
  *result = statistics::UrlCategories{};
  const std::string host = HostOf(std::u16string(url.begin(), url.end()));
  std::lock_guard lock(m_mutex);
  result->inBases = m_known_hosts.count(host) != 0;
  return oru::sOk;
}

oru::result_t RegisterStatisticsHostServices(ServiceLocator& locator, std::u16string home,
                                             std::initializer_list<oru::iid_t> iids,
                                             oru::objptr_t<StatisticsHostServices>* out) {
  const auto services = StatisticsHostServices::Create(std::move(home));
  static constexpr oru::iid_t kAll[] = {statistics::IModuleMd5Provider::iid, statistics::IFilePathCoder::iid,
                                        statistics::IFormatRecognizer::iid, statistics::IRelatedTimeInfo::iid,
                                        statistics::IUrlCategorizer::iid};
  const auto register_one = [&](oru::iid_t iid) {
    // The same base pointer is registered whatever the id, so every id leads to one object.
    return locator.Register(iid, static_cast<statistics::IModuleMd5Provider*>(services.get()));
  };
  if (iids.size() == 0) {
    for (const oru::iid_t iid : kAll) {
      // The first failure ends the registration: ids registered before it stay, and *out is not
      // written.
      if (const oru::result_t rc = register_one(iid); oru::Failed(rc)) return rc;
    }
  } else {
    for (const oru::iid_t iid : iids) {
      if (const oru::result_t rc = register_one(iid); oru::Failed(rc)) return rc;
    }
  }
  if (out != nullptr) *out = services;
  return oru::sOk;
}

}  // namespace oru_host
