// The description of the computer and installation that statistics records
// carry: OS texts, the product's localization, installation date, machine id
// and interactive mode. Gathered on Refresh, kept, handed out as copies.
// Every method takes the provider's lock (Refresh and UpdateDynamic
// exclusively, the getters shared), so any thread may use it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/support/read_write_lock.h"
#include "runtime/basic_string.h"
#include "statistics/public/statistics_records.h"

namespace statistics {

// An older-framework date-time (10-ns units since 0001-01-01 UTC) as a
// Windows file time; 0 and all ones stay as they are.
constexpr uint64_t TicksToMicroseconds(uint64_t ticks) noexcept {
  if (ticks == 0 || ticks == ~uint64_t{0}) return ticks;
  return (ticks - 5'049'112'320'000'000'000ull) / 10;
}
// Seconds since 1970-01-01 UTC as an older-framework date-time.
constexpr uint64_t UnixTimeToBelvokDateTime(uint64_t seconds) noexcept {
  return (seconds + 62'135'596'800ull) * 100'000'000ull;
}

// The 16 bytes of a GUID text, braces or not, in text order; false (and
// zeros) unless 36 characters of the 8-4-4-4-12 form remain.
bool ParseGuidText(const char16_t* text, uint32_t length, std::array<uint8_t, 16>* bytes);

struct OsInfo {
  oru::string8_t osName;
  oru::string8_t servicePack;
};

struct ProductInfo {
  oru::string16_t localization;
  uint64_t installDate = 0;  // older-framework date-time
  std::array<uint8_t, 16> machineId{};
  uint32_t interactiveMode = 0;
};

// Where the provider's values come from.
class ProductInfoSources {
 public:
  virtual ~ProductInfoSources() = default;
  // The version, edition and service-pack texts; a failure code when the OS
  // cannot be described.
  virtual oru::result_t GetOsTexts(oru::string16_t* version, oru::string16_t* edition,
                                   oru::string16_t* service_pack) = 0;
  // Whether a 32-bit process runs on 64-bit Windows.
  virtual bool IsWow64Process() = 0;
  // The text with every defined %name% replaced; an undefined one stays.
  virtual oru::result_t ExpandVariables(const oru::string16_t& text, oru::string16_t* out) = 0;
  virtual oru::result_t GetMachineIdString(oru::string16_t* out) = 0;
  // The interactive-mode word of the "Product" profile settings (its task
  // settings' word 11); 1 without a task manager to ask (nothing is traced
  // then), negative on failure.
  virtual oru::result_t GetProductInteractiveMode(uint32_t* mode) = 0;
};

// The product's own sources: the OS texts of the system, the older
// framework's variable expansion through its root, the machine-id service of
// the host locator, and the "Product" settings of the root's task manager.
std::unique_ptr<ProductInfoSources> MakeProductInfoSources();

class ProductInfoProvider {
 public:
  // Throws oru::CheckResultFailedException ("product_info_provider", line 17)
  // when the lock's semaphores cannot be made.
  explicit ProductInfoProvider(std::unique_ptr<ProductInfoSources> sources);

  oru::result_t Refresh();
  oru::result_t UpdateDynamic();
  void GetOsInfo(OsInfo* out) const;
  void GetProductInfo(ProductInfo* out) const;

 private:
  void QueryOsInfo();
  void QueryProductInfo();
  void QueryBlSettings();

  mutable product_platform::ReadWriteLock m_lock;
  OsInfo m_os;
  ProductInfo m_product;
  std::unique_ptr<ProductInfoSources> m_sources;
};

// The user-interface packets' common part from the provider; session_id is
// left as it is.
void FillCommonInfo(ProductInfoProvider& provider, CommonInfo* out);

// The localization as 8-bit text.
oru::string8_t NarrowLocalization(const oru::string16_t& localization);

}  // namespace statistics
