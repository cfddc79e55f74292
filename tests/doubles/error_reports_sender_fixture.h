// What one error-report sending asks of its host, for one test: the HTTP
// host over libcurl reaching a local TLS server as "site.test" (its uses
// recorded), the product environment, the descriptors and JSON storages of
// "metadata.json", a system-information saver, a machine id and a product
// hotfix, an observer that records what it is told, and a folder for dumps
// and archives.
//
// One per test; it must outlive every sender it made.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle/product_information_provider.h"
#include "diagnostics/public/error_reports.h"
#include "diagnostics/public/machine_id.h"
#include "doubles/certificate_checker_double.h"
#include "doubles/fake_environment.h"
#include "doubles/http_host_fixture.h"
#include "doubles/http_test_server.h"
#include "doubles/recording_http_factory.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/object_impl.h"

namespace oru::test {

class SendingObserverDouble : public UncountedObjectImpl<error_reporting::IReportsSendingObserver> {
 public:
  result_t OnSendingFinished(int32_t result) override {
    std::lock_guard lock(m_mutex);
    m_results.push_back(result);
    m_changed.notify_all();
    return 0;
  }
  // Blocks until `count` results were told.
  void AwaitResults(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_results.size() >= count; });
  }
  // A percentage as it was told: the stage current then and the thread.
  struct ProgressReport {
    int32_t stage;
    uint32_t percent;
    std::thread::id thread;
  };
  result_t OnProgressChanged(uint32_t percent) override {
    std::lock_guard lock(m_mutex);
    m_progress.push_back(percent);
    m_reports.push_back(ProgressReport{m_stages.empty() ? -1 : m_stages.back(), percent, std::this_thread::get_id()});
    m_changed.notify_all();
    return 0;
  }
  result_t OnStageChanged(int32_t stage) override {
    std::lock_guard lock(m_mutex);
    m_stages.push_back(stage);
    return 0;
  }
  // Blocks until `percent` was told.
  void AwaitProgress(uint32_t percent) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return std::find(m_progress.begin(), m_progress.end(), percent) != m_progress.end(); });
  }
  std::vector<ProgressReport> Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
  }
  std::vector<int32_t> Results() const {
    std::lock_guard lock(m_mutex);
    return m_results;
  }
  std::vector<int32_t> Stages() const {
    std::lock_guard lock(m_mutex);
    return m_stages;
  }
  std::vector<uint32_t> Progress() const {
    std::lock_guard lock(m_mutex);
    return m_progress;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int32_t> m_results;
  std::vector<int32_t> m_stages;
  std::vector<uint32_t> m_progress;
  std::vector<ProgressReport> m_reports;
};

// Writes `text` to the destination (unless empty) and answers `result`.
class SystemInfoSaverDouble : public UncountedObjectImpl<error_reporting::ISystemInfoSaver> {
 public:
  result_t SaveSystemInfoToFile(const char16_t* destination, uint32_t mode,
                                const std::function<bool()>& stop) override;
  std::string text = "system information";
  result_t result = 0;
  std::vector<uint32_t> modes;

 protected:
  void DeleteThis() override {}
};

class MachineIdDouble : public UncountedObjectImpl<diagnostics::IMachineId> {
 public:
  result_t GetMachineIdString(string16_t& out, bool) override {
    std::lock_guard lock(m_mutex);
    out = string16_t(m_id.c_str());
    return 0;
  }
  void Set(const std::u16string& id) {
    std::lock_guard lock(m_mutex);
    m_id = id;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::u16string m_id;
};

class ProductHotfixDouble : public UncountedObjectImpl<IProductHotfix> {
 public:
  result_t GetHotfixVersion(string16_t& version) override {
    version = string16_t(hotfix.c_str());
    return 0;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  result_t GetHotfixNumber(string16_t& number) override {
    number = string16_t(hotfix.c_str());
    return 0;
  }
  std::u16string hotfix;

 protected:
  void DeleteThis() override {}
};

class ErrorReportsSenderFixture {
 public:
  ErrorReportsSenderFixture();
  ~ErrorReportsSenderFixture();

  // A file of `size` bytes (the byte pattern i % 251) or of `text` in the
  // dumps folder; its 16-bit path.
  string16_t MakeFile(const std::string& name, uint64_t size);
  string16_t MakeTextFile(const std::string& name, const std::string& text);
  error_reporting::ReportFileToSend Entry(uint32_t type, const string16_t& path, uint64_t estimate = 1);
  error_reporting::ErrorReportsSenderSettings Settings(int32_t send_type);
  // The configuration served at /config.xml: one product line of the
  // product's dump prefix accepting every report kind at `url`.
  void ServeConfig(const std::string& url);
  // The folder's files whose names end with `suffix`.
  std::vector<std::string> FilesEndingWith(const std::string& suffix) const;

  HttpHostFixture host;
  // In front of the host's factory: what each client was made and asked for.
  RecordingHttpFactory http;
  CertificateCheckerDouble checker;
  HttpTestServer server{HttpTestServer::Tls{GetSitePki().ServedChain(), GetSitePki().leaf.key}};
  FakeEnvironment environment;
  objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  objptr_t<oru_host::JsonStorageFactory> json = oru_host::JsonStorageFactory::Create();
  objptr_t<oru_host::JsonDocumentStorageFactory> documents = oru_host::JsonDocumentStorageFactory::Create(json.get());
  objptr_t<oru_host::StorageSerializerFactory> serializers = oru_host::StorageSerializerFactory::Create(meta.get());
  objptr_t<oru_host::StorageSerializer> serializer = oru_host::StorageSerializer::Create(meta.get());
  SystemInfoSaverDouble saver;
  MachineIdDouble machine_id;
  ProductHotfixDouble hotfix;
  SendingObserverDouble observer;
  TempFolder folder;
  TempFolder data;
};

}  // namespace oru::test

namespace oru::test {

// Serves at /config.xml of `server` the dump-server configuration of
// ErrorReportsSenderFixture::ServeConfig.
void ServeDumpServerConfig(HttpTestServer& server, const std::string& url);

struct ZipEntry {
  std::string name;
  std::string data;
};
// The archive at the Linux path as python3's zipfile reads it, entries in
// order.
std::vector<ZipEntry> ReadZipEntries(const std::string& path);
std::vector<std::string> ZipNames(const std::vector<ZipEntry>& entries);
// The bytes [offset, offset + size) of MakeFile's pattern.
std::string PatternBytes(uint64_t offset, uint64_t size);

}  // namespace oru::test
