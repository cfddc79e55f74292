/*
 * Gathers system and product facts for statistics and keeps them as a snapshot behind a
 * reader-writer lock. The provider asks a replaceable source object for each raw value, and the
 * source in this code gets them from the framework root, host services and Windows. Refresh
 * rebuilds the whole snapshot, while UpdateDynamic renews only the interactive mode. Readers
 * receive copies, so they hold no lock while using them. Failed queries leave empty, default or
 * earlier values and are not returned to the caller.
 */
#include "statistics/product_info_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "common/additional_info.h"
#include "core/public/belvok_root_services.h"
#include "core/public/bl_settings.h"
#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/text_conversion.h"
#include "statistics/public/machine_id_service.h"
#include "win32/processes/modules.h"
#include "win32/system/guid_text.h"
#include "win32/system/wow64.h"

namespace statistics {

namespace {

constexpr oru::result_t kUnexpected = static_cast<oru::result_t>(0x80000040);
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

void TraceThroughRoot(const char* text) {
  bv_oru::CallBelvokRootFunction(nullptr, 300, "%s", text);
}

class ProductSources final : public ProductInfoSources {
 public:
  oru::result_t GetOsTexts(oru::string16_t* version, oru::string16_t* edition,
                           oru::string16_t* service_pack) override {
    oru::string16_t vendor, family, architecture;
    const oru::result_t rc =
        AdditionalInfo::GetOsTexts(&vendor, &family, version, edition, &architecture, service_pack);
    // Non-negative codes of the query become 0 and each failure becomes the one code kUnexpected.
    return rc < 0 ? kUnexpected : 0;
  }
  // Looked up at run time: a system without it is not 64-bit.
  bool IsWow64Process() override {
    win32::HMODULE kernel32 = win32::GetModuleHandleW(u"kernel32.dll");
    if (kernel32 == nullptr) return false;
    const auto call = reinterpret_cast<win32::IsWow64ProcessProc>(win32::GetProcAddress(kernel32, "IsWow64Process"));
    if (call == nullptr) return false;
    win32::BOOL wow64 = win32::kFalse;
    if (call(nullptr, &wow64) == win32::kFalse) return false;
    return wow64 != win32::kFalse;
  }
  oru::result_t ExpandVariables(const oru::string16_t& text, oru::string16_t* out) override {
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root == nullptr) return static_cast<oru::result_t>(0x8000006B);
    // The expansion works in place on this copy, so the original text is still there for the
    // comparison below.
    cStringObj copy(text);
    const oru::result_t rc = belvok::ExpandVariablesIn(root, copy);
    if (rc < 0) return rc;
    out->assign(copy.data == nullptr ? u"" : copy.data, copy.length);
    // Text that comes back unchanged means nothing was expanded and counts as not found. So a text
    // without any variable also gives kNotFound, although out then already holds it.
    return *out == text ? kNotFound : 0;
  }
  oru::result_t GetMachineIdString(oru::string16_t* out) override {
    IMachineIdService* service = nullptr;
    const oru::result_t rc = oru::GetInterface(bv_oru::GetHostServiceLocator(), &service);
    // A success code without a service is turned into an error, so the pointer is usable past this
    // line.
    if (rc < 0 || service == nullptr) return rc < 0 ? rc : kUnexpected;
    const oru::result_t got = service->GetMachineIdString(*out, false);
    service->Release();
    return got;
  }
  // Three outcomes: 0 with the mode written, a negative error, or 1 when there is no root or no
  // task manager. The 1 is not an error, and mode is then left untouched.
  oru::result_t GetProductInteractiveMode(uint32_t* mode) override {
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root == nullptr) return 1;
    ITaskManager* task_manager = nullptr;
    const auto get = belvok::ObjectOperation<belvok::GetTaskManagerOp>(root, belvok::kOpGetTaskManager);
    const oru::result_t got = bv_oru::BelvokErrorToOruResult(get(root, &task_manager));
    if (got < 0) return got;
    if (task_manager == nullptr) return 1;
    const oru::objptr_t<ITaskManager> held(task_manager);
    cBLSettings settings;
    const oru::result_t rc = bv_oru::BelvokErrorToOruResult(tm_profile::GetProfileSettings(*held, "Product", &settings));
    if (rc < 0) return rc;
    *mode = settings.word11;
    return 0;
  }
};

}  // namespace

// Accepts a GUID with or without braces: the 38 characters of the braced form shrink to the 36
// that are required, 32 digits and 4 hyphens. On failure the result is sixteen zero bytes.
bool ParseGuidText(const char16_t* text, uint32_t length, std::array<uint8_t, 16>* bytes) {
  bytes->fill(0);
  std::string narrow;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == u'{' || text[i] == u'}') continue;
    // Checked before the narrowing cast, which could otherwise turn a wide character into a
    // plausible digit.
    if (text[i] > 0x7F) return false;
    narrow.push_back(static_cast<char>(text[i]));
  }
  // Parsed into a local buffer first, so a parse that fails midway leaves the caller's zeros in
  // place.
  uint8_t read[16];
  if (narrow.size() != 36 || !::win32::text::ParseGuidText(std::string_view(narrow), read)) return false;
  std::copy(std::begin(read), std::end(read), bytes->begin());
  return true;
}

std::unique_ptr<ProductInfoSources> MakeProductInfoSources() { return std::make_unique<ProductSources>(); }

ProductInfoProvider::ProductInfoProvider(std::unique_ptr<ProductInfoSources> sources)
    : m_lock("product_info_provider", 17), m_sources(std::move(sources)) {}

// Always returns 0; a failed query shows only in the trace or in the values. Both queries run
// under one exclusive hold, so a single read never sees a half-built structure.
oru::result_t ProductInfoProvider::Refresh() {
  product_platform::ExclusiveHold hold(m_lock);
  QueryOsInfo();
  QueryProductInfo();
  return 0;
}

// Leaves system name, localization, install date and machine id as the last Refresh set them.
oru::result_t ProductInfoProvider::UpdateDynamic() {
  product_platform::ExclusiveHold hold(m_lock);
  QueryBlSettings();
  return 0;
}

void ProductInfoProvider::GetOsInfo(OsInfo* out) const {
  product_platform::SharedHold hold(m_lock);
  *out = m_os;
}

void ProductInfoProvider::GetProductInfo(ProductInfo* out) const {
  product_platform::SharedHold hold(m_lock);
  *out = m_product;
}

// The caller must hold the lock exclusively; this and the other query methods take none
// themselves. The old texts are cleared first, so a failure leaves them empty and not out of date.
void ProductInfoProvider::QueryOsInfo() {
  m_os.osName.clear();
  m_os.servicePack.clear();
  oru::string16_t version, edition, service_pack;
  if (m_sources->GetOsTexts(&version, &edition, &service_pack) < 0) {
    TraceThroughRoot("stat\tFailed to query os info");
    return;
  }
  oru::string16_t name = version;
  if (!edition.empty()) {
    name.push_back(u' ');
    name.append(edition);
  }
  // Version "Windows 10" and edition "Pro" give "Windows 10 Pro", and with the WOW64 answer true
  // "Windows 10 Pro x64 Edition".
  if (m_sources->IsWow64Process()) name.append(u" x64 Edition");
  m_os.osName = oru::text::Utf16ToMultiByte(name);
  m_os.servicePack = oru::text::Utf16ToMultiByte(service_pack);
}

// Starts from a blank product, so no value of an earlier refresh survives a failed query. A
// localization that cannot be expanded is stored as the literal text %Localization%.
void ProductInfoProvider::QueryProductInfo() {
  m_product = ProductInfo{};
  const oru::string16_t localization_variable(u"%Localization%");
  oru::string16_t expanded;
  m_product.localization =
      m_sources->ExpandVariables(localization_variable, &expanded) == 0 ? expanded : localization_variable;

  const oru::string16_t date_variable(u"%InstallDate%");
  expanded.clear();
  // Stays 0 when the variable is not expanded, and strtoull also gives 0 for text that does not
  // begin with a number; the date is then the conversion of second 0.
  uint64_t seconds = 0;
  if (m_sources->ExpandVariables(date_variable, &expanded) == 0) {
    const oru::string8_t narrow = oru::text::Utf16ToMultiByte(expanded);
    seconds = std::strtoull(narrow.c_str(), nullptr, 10);
  }
  m_product.installDate = UnixTimeToBelvokDateTime(seconds);

  oru::string16_t machine_id;
  if (m_sources->GetMachineIdString(&machine_id) >= 0)
    ParseGuidText(machine_id.data(), machine_id.size(), &m_product.machineId);

  // Needed because the reset above has wiped the interactive mode too.
  QueryBlSettings();
}

// On an error, or on the answer 1 for "not available", the mode already stored stays; only the
// error is traced.
void ProductInfoProvider::QueryBlSettings() {
  uint32_t mode = 0;
  const oru::result_t rc = m_sources->GetProductInteractiveMode(&mode);
  if (rc < 0) {
    TraceThroughRoot("stat\tFailed to query bl settings");
    return;
  }
  if (rc == 0) m_product.interactiveMode = mode;
}

oru::string8_t NarrowLocalization(const oru::string16_t& localization) {
  return oru::text::Utf16ToMultiByte(localization);
}

// Needs a provider that has been refreshed; only the interactive mode is renewed here. The mode is
// reduced to zero or non-zero, and the install date is converted from ticks to microseconds.
void FillCommonInfo(ProductInfoProvider& provider, CommonInfo* out) {
  provider.UpdateDynamic();
  OsInfo os;
  ProductInfo product;
  provider.GetOsInfo(&os);
  provider.GetProductInfo(&product);
  out->os_version = os.osName;
  out->os_sp = os.servicePack;
  out->product_localization = NarrowLocalization(product.localization);
  out->interactive_mode = product.interactiveMode != 0;
  out->install_date.value = TicksToMicroseconds(product.installDate);
  out->machine_id.clear();
  // Always sixteen bytes, the array's size, even when no machine id was found.
  out->machine_id.append(product.machineId.begin(), product.machineId.end());
}

}  // namespace statistics
