// The TFU campaigns: where the configuration comes from for each product
// type, and the selection of the one campaign that offers a new version
// after a bases update.
#include <new>
#include <typeinfo>

#include "contracts/product_info/bundle_product_type.h"
#include "contracts/storage/packed_storage.h"
#include "platform_utils/lenient_utf8.h"
#include "platform_utils/path_helpers.h"
#include "product_update/product_update.h"
#include "product_update/tfu_config_provider.h"
#include "runtime/exception.h"
#include "runtime/file_factory.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"
#include "runtime/utf8_text.h"
#include "updates/public/updatable_settings_filter.h"
#include "win32/files/files.h"

namespace bl::product_update {
namespace {

// Picks at most one upgrade campaign after a bases update and passes the outcome on as a
// version-check event. OnUpdateFinished first asks GetTfuConfig for the campaigns, then has the
// host's settings filter judge each one's name and value pairs. Without a configuration the run
// ends silently; with one, an event goes out even if no campaign was chosen. A missing packer or
// settings filter ends the run with an exception.
constexpr const char* kSource = "zad_platform/src/product_update/product_update";
constexpr uint32_t kVantProductType = 7;

std::string Narrow(const oru::string16_t& text) {
  return platform_utils::LenientUtf8(std::u16string_view(text.c_str(), text.size()));
}

}  // namespace

// The product type decides the source: one type reads a packed file in its data folder on every
// call, while the others, and any type text that fails to parse, use the provider.
std::optional<TfuUpdatableConfig> ProductUpdate::GetTfuConfig() {
  uint32_t type = 0;
  const std::u16string product_type = ExpandVariable(u"%ProductType%");
  const bool known = edition::VpnBundleSettingsProvider::ParseBundleProductType(product_type, &type) == 0;
  if (known && type == kVantProductType) {
    oru::string16_t path(ExpandVariable(u"%DataFolder%").c_str());
    oru::filesystem::PathAppend(path, kTfuConfigFileName);
    oru::IFileFactory* raw_files = nullptr;
    oru::result_t rc = oru::GetInterface<oru::IFileFactory>(m_services.locator, &raw_files);
    const oru::objptr_t<oru::IFileFactory> files(raw_files);
    // A success code with a null pointer becomes a failure here, so the Open call below never goes
    // through null.
    if (oru::Succeeded(rc) && !files) rc = oru::eNoInterface;
    oru::objptr_t<oru::IIO> file;
    if (oru::Succeeded(rc)) {
      rc = files->Open(path.c_str(), oru::IFileFactory::kRead, win32::FILE_SHARE_READ, win32::OPEN_EXISTING, 0,
                       file.put());
    }
    // Covers both a missing file factory and a file that did not open. Neither throws nor falls
    // back to the provider; the empty result makes OnUpdateFinished return without an event.
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 700, << "Open tfu config file failed, err: " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
      return std::nullopt;
    }
    IPackedIOFactory* raw_packer = nullptr;
    rc = oru::GetInterface<IPackedIOFactory>(m_services.locator, &raw_packer);
    const oru::objptr_t<IPackedIOFactory> packer(raw_packer);
    if (oru::Succeeded(rc) && !packer) rc = oru::eNoInterface;
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    oru::objptr_t<oru::IIO> unpacked;
    rc = packer->OpenPackedStream(file.get(), unpacked.put());
    if (oru::Succeeded(rc) && !unpacked) rc = oru::eUnexpected;
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    ORU_TRACE(tracer(), 700, << "Load tfu config from " << Narrow(path).c_str());
    return ParseTfuConfig(m_services.locator, unpacked.get());
  }
  // Created on first use and kept in the member, so later calls ask the same provider again.
  if (!m_tfuConfigProvider) m_tfuConfigProvider = std::make_unique<TfuConfigProvider>(m_services.locator, tracer());
  return m_tfuConfigProvider->configuration();
}

void ProductUpdate::OnUpdateFinished() {
  ORU_TRACE(tracer(), 700, << "OnUpdateFinished");
  const std::optional<TfuUpdatableConfig> config = GetTfuConfig();
  if (!config) return;
  updates::IUpdatableSettingsFilter* raw = nullptr;
  const oru::result_t got = oru::GetInterface<updates::IUpdatableSettingsFilter>(m_services.locator, &raw);
  const oru::objptr_t<updates::IUpdatableSettingsFilter> filter(raw);
  if (oru::Failed(got) || !filter) {
    throw oru::GetInterfaceException(updates::IUpdatableSettingsFilter::iid, kSource, __LINE__,
                                     oru::Failed(got) ? got : oru::eNoInterface);
  }
  // Points into `config`, which must therefore stay alive and unchanged until the content is
  // copied into the event.
  const Campaign* matched = nullptr;
  for (const Campaign& campaign : config->campaign) {
    updates::UpdatableSettingsFilterList filters;
    for (const Filter& f : campaign.filter) {
      filters.push_back(updates::UpdatableSettingsFilterEntry{
          oru::text::MultiByteToUtf16(std::string_view(f.name.c_str(), f.name.size())),
          oru::text::MultiByteToUtf16(std::string_view(f.val.c_str(), f.val.size()))});
    }
    // Only 0 counts as a match, so a failure code from the filter merely skips this campaign.
    if (filter->MatchFilters(filters) != 0) continue;
    ORU_TRACE(tracer(), 700, << "Found matched campaign");
    if (matched == nullptr) {
      matched = &campaign;
      continue;
    }
    ORU_TRACE(tracer(), 700, << "More than one campaign matched");
    // Two matches cancel each other out. The break matters: if campaigns 1, 2 and 3 all matched,
    // carrying on after the reset would select 3 as though it were the only one.
    matched = nullptr;
    break;
  }
  // With no match, or several, the content keeps its default value and only the source is set.
  VerCheckEvent event;
  event.contentSource = kContentSourceTfu;
  if (matched != nullptr) {
    event.content = matched->vercheck;
  } else {
    ORU_TRACE(tracer(), 700, << "Not found matched campaign");
  }
  OnEvent(std::move(event));
}

}  // namespace bl::product_update
