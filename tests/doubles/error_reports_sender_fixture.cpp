/*
 * Wires the doubles into one host locator and produces the files, settings and server answers that
 * a sending test feeds on. The constructor does all the registration, so a sender made from the
 * host finds its services at once. The URLs in the environment and the settings name site.test,
 * which the HTTP client settings lead to the local server. The dump-server configuration is served
 * only after ServeConfig or ServeDumpServerConfig has scripted it. The zip and pattern helpers at
 * the end let a test compare what was packed with what MakeFile wrote.
 */
#include "doubles/error_reports_sender_fixture.h"

#include <filesystem>
#include <fstream>

#include "core/lifecycle/product_info.h"
#include "diagnostics/error_report_sending.h"
#include "runtime/json_storage.h"
#include "runtime/text_utils.h"
#include "win32/files/files.h"

namespace oru::test {

result_t SystemInfoSaverDouble::SaveSystemInfoToFile(const char16_t* destination, uint32_t mode,
                                                     const std::function<bool()>&) {
  // The mode is recorded and the file written whatever `result` says, so a scripted failure can
  // still leave a file behind. With an empty `text` no file is created, and the stop callback is
  // never asked.
  modes.push_back(mode);
  if (!text.empty()) {
    std::ofstream out(::win32::ToNativePath(destination), std::ios::binary);
    out << text;
  }
  return result;
}

ErrorReportsSenderFixture::ErrorReportsSenderFixture() {
  oru_host::HttpClientSettings settings;
  // Connections meant for site.test:443 go to the test server, so the URLs can keep the site's
  // name.
  settings.connect_to = {server.ConnectTo("site.test", 443)};
  http.Wrap(&host.LocalHost(settings));
  // The recorder is registered rather than the factory it wraps, so clients obtained through the
  // locator pass through it.
  host.Provide(IHttpClientFactory::iid, &http);
  host.Provide(ICertificateChecker::iid, &checker);
  host.Provide(IEnvironment::iid, &environment);
  host.Provide(IMetaInfoProvider::iid, meta.get());
  host.Provide(IJsonStorageFactory::iid, documents.get());
  host.Provide(IJsonStorageFactory2::iid, json.get());
  host.Provide(IStorageSerializerFactory::iid, serializers.get());
  host.Provide(IStorageSerializer2::iid, serializer.get());
  host.Provide(error_reporting::ISystemInfoSaver::iid, &saver);
  host.Provide(diagnostics::IMachineId::iid, &machine_id);
  environment.SetVariable(u"ProductVersion", u"21.3.0.100");
  environment.SetVariable(u"DumpServerConfigUrl", u"https://site.test/config.xml");
  // A different temporary folder from the dumps folder, so files put under Data do not turn up in
  // FilesEndingWith.
  environment.SetVariable(u"Data", data.Wide());
}

ErrorReportsSenderFixture::~ErrorReportsSenderFixture() = default;

string16_t ErrorReportsSenderFixture::MakeFile(const std::string& name, uint64_t size) {
  std::ofstream out(folder.File(name), std::ios::binary);
  std::string block(65536, '\0');
  // Writes in blocks of at most 65536 bytes: a size of 65537 takes one full block and then a
  // single byte, and a size of 0 leaves an empty file.
  for (uint64_t written = 0; written < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
    // The pattern follows the offset in the file, not in the block. It therefore runs on across
    // block borders, as PatternBytes expects.
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>((written + i) % 251);
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  return string16_t(folder.Wide(name).c_str());
}

string16_t ErrorReportsSenderFixture::MakeTextFile(const std::string& name, const std::string& text) {
  std::ofstream out(folder.File(name), std::ios::binary);
  out << text;
  // The stream is closed when the function returns, so the caller gets the path of a completely
  // written file.
  return string16_t(folder.Wide(name).c_str());
}

error_reporting::ReportFileToSend ErrorReportsSenderFixture::Entry(uint32_t type, const string16_t& path,
                                                                   uint64_t estimate) {
  error_reporting::ReportFileToSend file;
  file.info.type = type;
  file.info.path = path;
  file.info.estimatedPackedSize = estimate;
  return file;
}

error_reporting::ErrorReportsSenderSettings ErrorReportsSenderFixture::Settings(int32_t send_type) {
  error_reporting::ErrorReportsSenderSettings settings;
  settings.sendType = send_type;
  settings.dumpsFolder = string16_t(folder.Wide().c_str());
  settings.tracesUrl = string8_t("https://site.test/traces");
  settings.betaFeedbackUploadUrl = string8_t("https://site.test/beta");
  settings.srfNumber = string16_t(u"INC42");
  return settings;
}

void ErrorReportsSenderFixture::ServeConfig(const std::string& url) { ServeDumpServerConfig(server, url); }

void ServeDumpServerConfig(HttpTestServer& server, const std::string& url) {
  // The product name comes from the same GetDumpPrefix the product code offers, so the served
  // entry follows the product information in force.
  const std::string name(
      text_utils::Utf16ToUtf8(error_reporting::GetDumpPrefix(platform::ProductInfo::GetInstance())).c_str());
  std::string reports;
  // `url` is pasted into the XML as it stands, so it must already be valid inside a quoted
  // attribute.
  for (const char* kind : {"product", "bsod", "setup"}) {
    reports += std::string("<Report type=\"") + kind + "\"><Target chance=\"100\" url=\"" + url + "\"/></Report>";
  }
  server.Script("/config.xml",
                ScriptedResponse{200, {}, "<DumpServers><Product name=\"" + name + "\">" + reports + "</Product></DumpServers>"});
}

std::vector<std::string> ErrorReportsSenderFixture::FilesEndingWith(const std::string& suffix) const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    // The length is compared first because the subtraction would wrap for a name shorter than the
    // suffix. An empty suffix matches every name. Subfolders are not searched, and the order of
    // the results is unspecified.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

}  // namespace oru::test

#include "doubles/outside_zip.h"

namespace oru::test {

std::vector<ZipEntry> ReadZipEntries(const std::string& path) {
  std::vector<ZipEntry> entries;
  for (OutsideZipEntry& e : ReadOutsideZip(path).entries) entries.push_back(ZipEntry{e.name, std::move(e.data)});
  return entries;
}

std::vector<std::string> ZipNames(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  return names;
}

// Must stay in step with MakeFile's formula. For example, offset 65536 and size 2 give the bytes
// 25 and 26, since 65536 = 261 * 251 + 25.
std::string PatternBytes(uint64_t offset, uint64_t size) {
  std::string bytes;
  for (uint64_t i = offset; i < offset + size; ++i) bytes.push_back(static_cast<char>(i % 251));
  return bytes;
}

}  // namespace oru::test
