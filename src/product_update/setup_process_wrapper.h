// The product's side of every conversation with a new version's setup
// program: the silent installation (with the installer pipe over which the
// new version's installer has what it installs protected, group by group),
// the interactive start in the user's session, cancel and stop. Each setup
// instance is a SetupProcess, so every start goes through its check of the
// program file.
//
// Threading: the task calls the conversations one at a time from one thread;
// StopDownloading and CancelDownloading may come from any thread while a
// conversation blocks on setup: they close its channel, and it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ipm/public/parameter_resolver.h"
#include "product_update/event_executor.h"
#include "product_update/file_downloader.h"
#include "product_update/named_pipe_server.h"
#include "product_update/public/resource_protection.h"
#include "product_update/public/setup_events.h"
#include "product_update/setup_messages.h"
#include "product_update/setup_process.h"
#include "product_update/win32_specific.h"
#include "runtime/event.h"
#include "runtime/objptr.h"
#include "runtime/thread.h"
#include "win32/system/guid.h"

namespace bl::product_update {

// The group under which setup's own protection items are committed.
inline constexpr uint32_t kSetupProtectionGroupId = 0x3FAF649F;
// The first frame on the installer pipe comes before the token is proven.
inline constexpr uint32_t kMaxInstallerFirstMessageSize = 64u * 1024u;
// A round of the installer pipe that fails at once waits before the next:
// from the first pause, doubling up to the last, reset by an admitted client.
inline constexpr uint32_t kInstallerPipeFirstPauseMs = 100;
inline constexpr uint32_t kInstallerPipeLongestPauseMs = 5000;
// The pause after one of `previous` ms (0: the first).
constexpr uint32_t NextInstallerPipePause(uint32_t previous) {
  if (previous == 0) return kInstallerPipeFirstPauseMs;
  return previous >= kInstallerPipeLongestPauseMs / 2 ? kInstallerPipeLongestPauseMs : previous * 2;
}
// The domain whose proxies carry setup's downloads: the maker's main web site.
inline constexpr char16_t kMakerMainWebDomain[] = u"www.morvanelab.com";
// Setup's answer that asks for proxy credentials, and how often it is given them.
inline constexpr uint32_t kSetupNeedsProxy = 6;
inline constexpr int kProxyRetries = 3;
// The download result of setup's answer to an item (-1: none of the known).
int32_t DownloadResultOf(uint32_t setup_result);

// The file name of the downloaded setup program is "ztr_" this ".exe".
inline constexpr char16_t kSetupFileGuid[] = u"8F3C6A1E-52B7-4D09-9E6A-3B71C0D4F285";

// The 16 bytes in memory order, upper-case, "-" after bytes 4, 6, 8 and 10.
std::u16string GuidText(const win32::GUID& guid);
// A fresh GUID's text; throws oru::CheckResultFailedException when the
// system's random source cannot be read.
std::u16string NewGuidText();

// The wire values of the protection messages as the resource protection
// takes them: 0, or 0x8000004C for a value without a meaning.
struct RegistryRootConverter {
  static oru::result_t TryConvertRight(uint32_t wire, uint32_t& item);
};
struct SDTypeConverter {
  static oru::result_t TryConvertRight(uint32_t wire, uint32_t& item);
};
struct InvisibilityTypeConverter {
  static oru::result_t TryConvertRight(uint32_t wire, uint32_t& item);
};
struct ComponentTypeConverter {
  static oru::result_t TryConvertRight(uint32_t wire, uint32_t& item);
};

class SetupProcessWrapper;

// The installer pipe of one wrapper and the thread that serves it, one
// admitted installer at a time. Going, it closes the pipe and joins the thread.
class MsiConnection {
 public:
  MsiConnection() = default;
  ~MsiConnection();
  MsiConnection(const MsiConnection&) = delete;
  MsiConnection& operator=(const MsiConnection&) = delete;

  // Without the "\\.\pipe\" prefix.
  const std::u16string& PipeName() const { return m_pipe_name; }

  // What the pipe's thread works with (defined where it is used).
  struct ServerState;

 private:
  friend class SetupProcessWrapper;

  uint32_t Run();

  oru::win32::Thread m_thread;
  std::u16string m_pipe_name;
  std::weak_ptr<NamedPipeServer> m_pipe;
  // What the thread uses: handed to it at its start (m_state), and kept here
  // for a new token (m_shared).
  std::shared_ptr<ServerState> m_state;
  std::shared_ptr<ServerState> m_shared;
  // Ends a pause between rounds at once when the connection goes.
  oru::win32::Event m_closing;
};

class SetupProcessWrapper {
 public:
  // Throws when the GUIDs of its events cannot be made, or without the
  // host's thread-pool factory.
  SetupProcessWrapper(uintptr_t context, ISetupEventsSink* sink);
  virtual ~SetupProcessWrapper();
  SetupProcessWrapper(const SetupProcessWrapper&) = delete;
  SetupProcessWrapper& operator=(const SetupProcessWrapper&) = delete;

  // Fetches setup (unless `setup_present`) and lets it fetch the version
  // information and the agreement files. *result: -1 until an answer, then 0
  // or 1..3. Never throws.
  virtual oru::result_t DownloadVerInfo(const std::u16string& url, bool setup_present, int32_t* result, bool beta);
  // The rest of the distributive, by the same setup instance.
  virtual oru::result_t DownloadRemainingDistributive(int32_t* result, bool beta);
  // What the downloads learned, with the setup program's path.
  virtual void GetVersionInfo(SetupDownloadInfo* info);

  // Throws when "%Temp%" cannot be expanded.
  virtual void GetSetupPath(std::u16string* path);
  virtual void StopDownloading();
  virtual void CancelDownloading();
  // Blocks until setup reports the end of the installation. *process_id is
  // setup's pid whenever one was started, also when the conversation broke
  // later; 0 when none was.
  virtual oru::result_t StartInstallation(const std::u16string& arguments, uint32_t* process_id, bool beta);
  // In the first active user session; nothing when there is none.
  virtual oru::result_t StartInteractive(const std::u16string& arguments);

  // The installer pipe, announced with `token`; empty when it cannot be set
  // up. Throws once stopped.
  std::weak_ptr<MsiConnection> StartMSIPipeConnection(const std::u16string& token);
  // True for the nine protection messages (kept in `items` when their values
  // have a meaning), false for every other message.
  bool HandleProtectionMessage(const MessageReader& message, ProtectionItems* items);

  // "upgrade.cfg" in the distributive folder: every agreement the agreements
  // service lists and whether the user accepted it, for setup to read. 0, or
  // the failure of the first step that failed (traced).
  oru::result_t WriteUpgradeConfig();

  const std::u16string& DriversStartEventName() const { return m_drivers_start_name; }
  const std::u16string& DriversReadyEventName() const { return m_drivers_ready_name; }

 protected:
  // The downloader of the setup program, made once; a cancel or stop may
  // drop it before the download holds it.
  virtual std::weak_ptr<FileDownloader> CreateDownloader();

 private:
  enum class Role { Download, Installation };

  std::u16string GetLocalization();
  oru::result_t DownloadSetup(const std::u16string& url, int32_t* result);
  std::u16string ResolveUrl(const std::u16string& url);
  oru::result_t DownloadDistrItem(uint32_t item, int32_t* result, bool beta);
  void ResolveProxy(NamedPipeServer& channel);
  std::weak_ptr<SetupProcess> StartSetupProcessImpl(Role role, const std::u16string& arguments, bool installation);
  oru::result_t GetSetupEnvVars(EnvironmentMap* variables);
  oru::result_t GetDistrFolder(std::u16string* folder);
  oru::result_t StartInteractiveSetup(const std::u16string& arguments);
  void WaitDriversInstallation();
  void OnInstallationLogs(const InstallationLogs& message);
  // Closes both setup instances' channels and lets them go.
  void DropSetups();

  std::shared_ptr<FileDownloader> m_downloader;
  std::shared_ptr<SetupProcess> m_download_setup;
  std::shared_ptr<SetupProcess> m_installation_setup;
  std::shared_ptr<MsiConnection> m_connection;
  uintptr_t m_context;
  std::mutex m_state_lock;
  std::mutex m_resolver_lock;
  oru::objptr_t<ipm::ITemplateParamResolver> m_url_resolver;
  // Written by the conversations, copied by GetVersionInfo.
  std::mutex m_info_lock;
  SetupDownloadInfo m_download_info;
  // Read without the lock by the drivers job.
  std::atomic<bool> m_stopped{false};
  HandleHolder m_drivers_start;
  HandleHolder m_drivers_ready;
  // Manual-reset, set by the stop and the destructor: the start event wakes
  // one waiter, while every queued drivers job must end.
  HandleHolder m_stop_event;
  std::u16string m_drivers_start_name;
  std::u16string m_drivers_ready_name;
  std::unique_ptr<EventExecutor> m_executor;
  ISetupEventsSink* m_sink;
  oru::objptr_t<IResourceProtection> m_resource_protection;
};

}  // namespace bl::product_update
