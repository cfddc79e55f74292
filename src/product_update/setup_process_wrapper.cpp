#include "product_update/setup_process_wrapper.h"

#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "contracts/product_info/product_locale.h"
#include "contracts/storage/packed_storage.h"
#include "core/public/agreements_service.h"
#include "core/public/system_info_provider.h"
#include "network/public/proxy_detector.h"
#include "platform_utils/lenient_utf8.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/istorage.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "runtime/win32_result.h"
#include "win32/files/file_replace.h"
#include "win32/files/files.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/token.h"
#include "win32/system/guid.h"
#include "win32/system/guid_text.h"
#include "win32/system/last_error.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/setup_process_wrapper";
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);
// Setup's progress reports carry nothing the product uses.
constexpr uint32_t kDownloadFileProgressId = 3;
constexpr win32::DWORD kProcessQueryLimitedInformation = 0x1000;
constexpr win32::DWORD kImageNameCharacters = 520;

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::string Utf8(std::u16string_view text) { return platform_utils::LenientUtf8(text); }

int Flag(bool value) { return value ? 1 : 0; }

void TraceFailed(oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, line, expression, rc);
}

oru::string16_t Oru(std::u16string_view text) { return oru::string16_t(text); }

// Never throws: a missing host environment is its code.
oru::result_t Expand(const char16_t* text, std::u16string* out) noexcept {
  try {
    return ExpandEnvironmentString(bv_oru::GetHostServiceLocator(), text, out);
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

std::u16string AppendPathElement(std::u16string base, std::u16string_view element) {
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  base += element;
  return base;
}

class CallJob final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit CallJob(std::function<void()> work) : m_work(std::move(work)) {}
  oru::result_t Run() override {
    m_work();
    return 0;
  }

 private:
  std::function<void()> m_work;
};

template <class Converter>
bool Convert(uint32_t wire, uint32_t& item, int32_t line, const char* expression) {
  const oru::result_t rc = Converter::TryConvertRight(wire, item);
  if (rc >= 0) return true;
  TraceFailed(rc, line, expression);
  return false;
}

template <class Message>
Message Read(const MessageReader& message) {
  MessageReader reader = message;
  Message typed;
  typed.Deserialize(reader);
  return typed;
}

// The root of a key's hive; false (traced) for a hive without a meaning.
bool KeyRoot(uint32_t hive, uint32_t& root, int32_t line, const char* expression) {
  if (Convert<RegistryRootConverter>(hive, root, line, expression)) return true;
  ORU_TRACE(ModuleTracer(), 300, << "product update\tInvalid hive value");
  return false;
}

// A protected and an excluded key carry the same fields, and so do the two
// kinds of key values and of files: one reading each, into the list of its kind.
// Each answers true: the message was one of protection, kept or not.
template <class Key>
bool KeepKey(const MessageReader& message, oru::vector_t<ProtectionKeyItem>& list) {
  const Key key = Read<Key>(message);
  ORU_TRACE(ModuleTracer(), 700,
            << "product update\tKey: " << std::string(RegistryHiveName(key.hive)).c_str() << "\\"
            << Utf8(key.key).c_str() << ", recursive: " << Flag(key.recursive));
  ProtectionKeyItem item;
  if (!KeyRoot(key.hive, item.root, __LINE__, "RegistryRootConverter::TryConvertRight(key.hive, item.root)")) {
    return true;
  }
  item.key = Oru(key.key);
  item.recursive = key.recursive;
  list.push_back(std::move(item));
  return true;
}

template <class KeyValue>
bool KeepKeyValue(const MessageReader& message, oru::vector_t<ProtectionKeyValueItem>& list) {
  const KeyValue value = Read<KeyValue>(message);
  ORU_TRACE(ModuleTracer(), 700,
            << "product update\tKey value: " << std::string(RegistryHiveName(value.hive)).c_str() << "\\"
            << Utf8(value.key).c_str() << ", value mask: " << Utf8(value.valueMask).c_str()
            << ", value data mask: " << Utf8(value.valueDataMask).c_str());
  ProtectionKeyValueItem item;
  if (!KeyRoot(value.hive, item.root, __LINE__, "RegistryRootConverter::TryConvertRight(value.hive, item.root)")) {
    return true;
  }
  item.key = Oru(value.key);
  item.valueMask = Oru(value.valueMask);
  item.valueDataMask = Oru(value.valueDataMask);
  list.push_back(std::move(item));
  return true;
}

template <class File>
bool KeepFile(const MessageReader& message, oru::vector_t<ProtectionFileItem>& list) {
  const File file = Read<File>(message);
  ORU_TRACE(ModuleTracer(), 700, << "product update\tFile: " << Utf8(file.path).c_str());
  ProtectionFileItem item;
  item.path = Oru(file.path);
  list.push_back(std::move(item));
  return true;
}

bool KeepProtectionItem(const MessageReader& message, ProtectionItems* items) {
  const uint32_t id = message.PeekId();
  const std::string_view name = SetupMessageName(id);
  ORU_TRACE(ModuleTracer(), 700,
            << "product update\t" << "Handle protection msg: " << std::string(name.empty() ? "Unknown res" : name).c_str());
  switch (id) {
    case ProtectKey::kId:
      return KeepKey<ProtectKey>(message, items->protectedKeys);
    case ExcludeKey::kId:
      return KeepKey<ExcludeKey>(message, items->excludedKeys);
    case ProtectKeyValue::kId:
      return KeepKeyValue<ProtectKeyValue>(message, items->protectedKeyValues);
    case ExcludeKeyValue::kId:
      return KeepKeyValue<ExcludeKeyValue>(message, items->excludedKeyValues);
    case ProtectFile::kId:
      return KeepFile<ProtectFile>(message, items->protectedFiles);
    case ExcludeFile::kId:
      return KeepFile<ExcludeFile>(message, items->excludedFiles);
    case ProtectFolder::kId: {
      const ProtectFolder folder = Read<ProtectFolder>(message);
      ORU_TRACE(ModuleTracer(), 700,
                << "product update\tFolder: " << Utf8(folder.path).c_str() << ", children: " << Flag(folder.children)
                << ", parent: " << Flag(folder.parent));
      ProtectionFolderItem item;
      item.path = Oru(folder.path);
      item.parent = folder.parent;
      item.children = folder.children;
      items->protectedFolders.push_back(std::move(item));
      return true;
    }
    case ProtectExecutable::kId: {
      const ProtectExecutable exec = Read<ProtectExecutable>(message);
      ORU_TRACE(ModuleTracer(), 700,
                << "product update\tExecutable: " << Utf8(exec.path).c_str() << ", protection type: "
                << std::string(ProtectionTypeName(exec.protectionType)).c_str()
                << ", invisibility type: " << std::string(InvisibilityTypeName(exec.invisibilityType)).c_str());
      ProtectionExecutableItem item;
      if (!Convert<SDTypeConverter>(exec.protectionType, item.protectionType, __LINE__,
                                    "SDTypeConverter::TryConvertRight(exec.protectionType, item.protectionType)") ||
          !Convert<InvisibilityTypeConverter>(
              exec.invisibilityType, item.invisibilityType, __LINE__,
              "InvisibilityTypeConverter::TryConvertRight(exec.invisibilityType, item.invisibilityType)")) {
        ORU_TRACE(ModuleTracer(), 300, << "product update\tInvalid protection type value");
        return true;
      }
      item.path = Oru(exec.path);
      items->protectedExecutables.push_back(std::move(item));
      return true;
    }
    case ProtectComponent::kId: {
      const ProtectComponent comp = Read<ProtectComponent>(message);
      ORU_TRACE(ModuleTracer(), 700,
                << "product update\tComponent: " << std::string(ComponentIdName(comp.compId)).c_str());
      ProtectionComponentItem item;
      if (!Convert<ComponentTypeConverter>(comp.compId, item.compId, __LINE__,
                                           "ComponentTypeConverter::TryConvertRight(comp.compId, item.compId)")) {
        ORU_TRACE(ModuleTracer(), 300, << "product update\tInvalid comp id value");
        return true;
      }
      items->protectedComponents.push_back(item);
      return true;
    }
    default:
      return false;
  }
}

oru::result_t MapRange(uint32_t wire, uint32_t first, uint32_t last, uint32_t& item) {
  if (wire < first || wire > last) return kNotFound;
  item = wire - 1;
  return 0;
}

void Reply(NamedPipeServer& pipe, uint32_t group_id) {
  ProtectedResourceGroup reply;
  reply.groupId = group_id;
  reply.action = static_cast<uint32_t>(GroupAction::Acknowledge);
  WriteMessage(pipe, reply.Serialize());
}

// A handle closed with its owner.
struct OwnedHandle {
  win32::HANDLE handle = nullptr;
  ~OwnedHandle() {
    if (handle != nullptr) win32::CloseHandle(handle);
  }
};

// The size of a file named as the layer names files (a Windows path); 0 when
// it cannot be read.
uint64_t FileSize(const std::u16string& path) {
  OwnedHandle file;
  file.handle = win32::CreateFileW(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                   win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.handle == win32::INVALID_HANDLE_VALUE) {
    file.handle = nullptr;
    return 0;
  }
  int64_t size = 0;
  return win32::GetFileSizeEx(file.handle, &size) ? static_cast<uint64_t>(size) : 0;
}

}  // namespace

std::u16string GuidText(const win32::GUID& guid) {
  uint8_t bytes[16];
  static_assert(sizeof(win32::GUID) == sizeof bytes);
  std::memcpy(bytes, &guid, sizeof bytes);
  return ::win32::text::GuidText<std::u16string>(bytes, ::win32::text::HexCase::kUpper,
                                                 ::win32::text::GuidBraces::kNone);
}

std::u16string NewGuidText() {
  win32::GUID guid{};
  const win32::HRESULT rc = win32::CoCreateGuid(&guid);
  if (rc != win32::S_OK) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  return GuidText(guid);
}

oru::result_t RegistryRootConverter::TryConvertRight(uint32_t wire, uint32_t& item) {
  return MapRange(wire, 1, 3, item);
}
oru::result_t SDTypeConverter::TryConvertRight(uint32_t wire, uint32_t& item) { return MapRange(wire, 1, 4, item); }
oru::result_t InvisibilityTypeConverter::TryConvertRight(uint32_t wire, uint32_t& item) {
  return MapRange(wire, 1, 4, item);
}
oru::result_t ComponentTypeConverter::TryConvertRight(uint32_t wire, uint32_t& item) {
  return MapRange(wire, 1, 18, item);
}

// --- the installer pipe ---

struct MsiConnection::ServerState {
  std::shared_ptr<NamedPipeServer> pipe;
  // The token of the latest installation that announced the pipe.
  std::mutex token_lock;
  std::u16string token;
  oru::objptr_t<IResourceProtection> protection;
  win32::HANDLE closing = nullptr;  // owned by the connection, which outlives the thread
};

namespace {

bool AcceptMsiClient(NamedPipeServer& pipe, MsiConnection::ServerState& state, bool* connected) {
  pipe.Connect();
  *connected = true;
  const uint32_t pid = pipe.GetClientProcessId();
  ORU_TRACE(ModuleTracer(), 700, << "product update\tConnected pid " << pid);
  OwnedHandle process;
  process.handle = win32::OpenProcess(kProcessQueryLimitedInformation, win32::kFalse, pid);
  if (process.handle == nullptr) {
    ORU_TRACE(ModuleTracer(), 300,
              << "product update\tFailed to open msi client process, err: "
              << oru::detail::HexValue32(oru::windows::ResultFromWin32Error(win32::GetLastError())));
    return false;
  }
  char16_t image[kImageNameCharacters];
  win32::DWORD size = kImageNameCharacters;
  if (!win32::QueryFullProcessImageNameW(process.handle, 0, image, &size)) {
    ORU_TRACE(ModuleTracer(), 300,
              << "product update\tFailed to obtain client image name, err: "
              << oru::detail::HexValue32(oru::windows::ResultFromWin32Error(win32::GetLastError())));
    return false;
  }
  ORU_TRACE(ModuleTracer(), 700, << "product update\tConnected client image: " << Utf8({image, size}).c_str());

  // Nothing is proven yet: the frame may not make us hold much for it.
  MessageReader first = ReadMessage(pipe, kMaxInstallerFirstMessageSize);
  if (first.PeekId() != MSIAuthToken::kId) {
    ORU_TRACE(ModuleTracer(), 300, << "product update\tWrong msg");
    return false;
  }
  const MSIAuthToken received = Read<MSIAuthToken>(first);
  ORU_TRACE(ModuleTracer(), 700, << "product update\tFirst msg len: " << static_cast<uint32_t>(received.token.size()));
  // The token of the installation announced last, also while this round waited.
  std::lock_guard lock(state.token_lock);
  return received.token == state.token;
}

[[noreturn]] void HandleMsiMessages(NamedPipeServer& pipe, IResourceProtection* protection) {
  std::map<uint32_t, std::shared_ptr<ProtectionItems>> groups;
  std::shared_ptr<ProtectionItems> current;
  for (;;) {
    const MessageReader message = ReadMessage(pipe);
    if (message.PeekId() != ProtectedResourceGroup::kId) {
      if (current) KeepProtectionItem(message, current.get());
      continue;
    }
    const ProtectedResourceGroup group = Read<ProtectedResourceGroup>(message);
    ORU_TRACE(ModuleTracer(), 700,
              << "product update\t" << "Group action message " << "groupId: " << group.groupId
              << ", action: " << std::string(GroupActionName(group.action)).c_str());
    switch (static_cast<GroupAction>(group.action)) {
      case GroupAction::Start: {
        std::shared_ptr<ProtectionItems>& set = groups[group.groupId];
        if (!set) set = std::make_shared<ProtectionItems>();
        current = set;
        break;
      }
      case GroupAction::End: {
        const std::shared_ptr<ProtectionItems> set = std::move(groups[group.groupId]);
        groups.erase(group.groupId);
        if (!set) break;
        const oru::result_t rc = protection->CommitGroup(group.groupId, *set);
        if (rc < 0) {
          const std::string text = "product update\tFailed to commit group: " + std::to_string(group.groupId);
          throw oru::CheckResultFailedException(kSource, __LINE__, rc,
                                                Oru(std::u16string(text.begin(), text.end())));
        }
        if (set == current) current.reset();
        Reply(pipe, group.groupId);
        break;
      }
      case GroupAction::Clear: {
        groups.erase(group.groupId);
        const oru::result_t rc = protection->ClearGroup(group.groupId);
        ORU_TRACE(ModuleTracer(), 700, << "product update\tGroup cleared with res: " << oru::detail::HexValue32(rc));
        Reply(pipe, group.groupId);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

MsiConnection::~MsiConnection() {
  if (m_closing.get() != nullptr) win32::SetEvent(m_closing.get());
  if (const std::shared_ptr<NamedPipeServer> pipe = m_pipe.lock()) pipe->Close();
  if (m_thread.handle() != nullptr) {
    oru::win32::Event::Wait(m_thread.handle());
    m_thread.Close();
  }
}

uint32_t MsiConnection::Run() {
  const std::shared_ptr<ServerState> state = std::move(m_state);
  NamedPipeServer& pipe = *state->pipe;
  uint32_t pause = 0;
  for (;;) {
    bool connected = false;
    try {
      if (AcceptMsiClient(pipe, *state, &connected)) {
        pause = 0;
        HandleMsiMessages(pipe, state->protection.get());
      }
      ORU_TRACE(ModuleTracer(), 500, << "product update\tDrop client");
      pipe.Disconnect();
      continue;
    } catch (...) {
      ManageExceptionWithHostTracer();
    }
    if (pipe.IsClosed()) return 0;
    ORU_TRACE(ModuleTracer(), 700, << "product update\tClient probably disconnected");
    try {
      pipe.Disconnect();
    } catch (...) {
      ManageExceptionWithHostTracer();
      return 0;
    }
    // A wait for clients that fails at once would spin: the next round
    // waits, longer each time, until a client gets in again.
    if (!connected) {
      pause = NextInstallerPipePause(pause);
      if (oru::win32::Event::Wait(state->closing, pause) == 0) return 0;
    }
  }
}

std::weak_ptr<MsiConnection> SetupProcessWrapper::StartMSIPipeConnection(const std::u16string& token) {
  std::lock_guard lock(m_state_lock);
  if (m_stopped.load()) {
    throw oru::RuntimeError(kSource, __LINE__, Oru(u"product update\tStopped in StartMSIPipeConnection"));
  }
  if (m_connection) {
    // A later installation announces the same pipe with its own token, which
    // its installer proves from now on.
    std::lock_guard token_lock(m_connection->m_shared->token_lock);
    m_connection->m_shared->token = token;
    return m_connection;
  }
  try {
    auto connection = std::make_shared<MsiConnection>();
    connection->m_pipe_name = NewGuidText();
    auto pipe = std::make_shared<NamedPipeServer>();
    {
      oru::objptr_t<IPipeSecurityAttributes> attributes = CreatePipeSecurityAttributes(bv_oru::GetHostServiceLocator());
      if (!attributes) throw oru::CheckFailedException(kSource, __LINE__);
      pipe->Create(u"\\\\.\\pipe\\" + connection->m_pipe_name, attributes->Get());
    }
    connection->m_pipe = pipe;
    oru::CheckResult(connection->m_closing.Create(false), kSource, __LINE__);
    auto state = std::make_shared<MsiConnection::ServerState>();
    state->pipe = std::move(pipe);
    state->token = token;
    state->protection = oru::objptr_t<IResourceProtection>::share(m_resource_protection.get());
    state->closing = connection->m_closing.get();
    connection->m_state = state;
    connection->m_shared = state;
    const oru::result_t rc = connection->m_thread.Start(
        new oru::win32::MemberThreadProcedure<MsiConnection, &MsiConnection::Run>(connection.get()));
    if (rc < 0) {
      TraceFailed(rc, __LINE__, "rc");
      ORU_TRACE(ModuleTracer(), 300, << "product update\tFailed to create MSI pipe thread");
      return {};
    }
    ORU_TRACE(ModuleTracer(), 700, << "product update\tMSI connection created");
    m_connection = connection;
    return connection;
  } catch (...) {
    oru::ManageException(ModuleTracer(), "");
    ORU_TRACE(ModuleTracer(), 300, << "product update\tFailed to create MSI connection");
    return {};
  }
}

bool SetupProcessWrapper::HandleProtectionMessage(const MessageReader& message, ProtectionItems* items) {
  return KeepProtectionItem(message, items);
}

// --- the download conversation ---

int32_t DownloadResultOf(uint32_t setup_result) {
  switch (setup_result) {
    case 0: return 0;
    case 1: return 1;
    case 4: return 2;
    case 5: return 3;
    case kSetupNeedsProxy: return 1;
    default: return -1;
  }
}

oru::result_t SetupProcessWrapper::DownloadVerInfo(const std::u16string& url, bool setup_present, int32_t* result,
                                                   bool beta) {
  *result = -1;
  try {
    if (!setup_present) {
      const oru::result_t rc = DownloadSetup(url, result);
      if (rc < 0 || *result != 0) return rc;
    }
    return DownloadDistrItem(1, result, beta);
  } catch (...) {
    return ManageExceptionWithHostTracer();
  }
}

oru::result_t SetupProcessWrapper::DownloadRemainingDistributive(int32_t* result, bool beta) {
  return DownloadDistrItem(3, result, beta);
}

void SetupProcessWrapper::GetVersionInfo(SetupDownloadInfo* info) {
  {
    std::lock_guard lock(m_info_lock);
    *info = m_download_info;
  }
  std::u16string path;
  GetSetupPath(&path);
  info->setupPath = Oru(path);
}

oru::result_t SetupProcessWrapper::DownloadSetup(const std::u16string& url, int32_t* result) {
  *result = -1;
  std::u16string target;
  GetSetupPath(&target);
  const std::u16string resolved = ResolveUrl(url);
  if (resolved.empty()) throw oru::CheckFailedException(kSource, __LINE__);
  // Held for the download: a cancel or stop only drops the wrapper's own.
  const std::shared_ptr<FileDownloader> downloader = CreateDownloader().lock();
  if (!downloader) {
    ORU_TRACE(ModuleTracer(), 700, << "product update\tDownloadSetup: no downloader");
    return kOperationCancelled;
  }
  const oru::result_t rc = downloader->Download(resolved, target, result);
  if (rc >= 0 && *result == 0) {
    const uint64_t size = FileSize(target);
    std::lock_guard lock(m_info_lock);
    m_download_info.setupSize = size;
  }
  return rc;
}

std::weak_ptr<FileDownloader> SetupProcessWrapper::CreateDownloader() {
  std::lock_guard lock(m_state_lock);
  if (m_stopped.load()) throw oru::RuntimeError(kSource, __LINE__, Oru(u"Stopped in CreateDownloader"));
  if (!m_downloader) m_downloader = std::make_shared<FileDownloader>(m_context);
  return m_downloader;
}

std::u16string SetupProcessWrapper::ResolveUrl(const std::u16string& url) {
  std::lock_guard lock(m_resolver_lock);
  oru::result_t rc = 0;
  if (!m_url_resolver) {
    oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
    const ipm::TemplateParamResolverMaker make = ipm::GetTemplateParamResolverMaker();
    rc = oru::eNotImplemented;
    if (locator != nullptr && make != nullptr) {
      try {
        m_url_resolver = make(locator);
        rc = m_url_resolver ? oru::sOk : oru::eNotImplemented;
      } catch (const oru::ResultCodeException& e) {
        // No parameter resolver: the address is used as written.
        rc = e.result();
      }
    }
    // The portal token never goes into an address that is traced and sent:
    // our own empty "token" wins over the resolver's value (a value filter
    // would not reach the placeholders).
    if (m_url_resolver) m_url_resolver->AddParameter(u"token", [](const oru::string16_t&) { return oru::string16_t(); });
  }
  std::u16string resolved = url;
  if (m_url_resolver) {
    oru::string16_t out;
    rc = m_url_resolver->Expand(Oru(url), out);
    resolved.assign(out.c_str(), out.size());
  }
  ORU_TRACE(ModuleTracer(), 700,
            << "product update\tUrl: " << Utf8(url).c_str() << ", resolved: " << Utf8(resolved).c_str()
            << " with res: " << oru::detail::HexValue32(rc));
  return resolved;
}

oru::result_t SetupProcessWrapper::DownloadDistrItem(uint32_t item, int32_t* result, bool beta) {
  *result = -1;
  try {
    const std::shared_ptr<SetupProcess> setup = StartSetupProcessImpl(Role::Download, {}, false).lock();
    if (!setup) throw oru::CheckFailedException(kSource, __LINE__);
    const oru::result_t written = WriteUpgradeConfig();
    if (written < 0) throw oru::CheckResultFailedException(kSource, __LINE__, written);
    const std::shared_ptr<NamedPipeServer> channel = setup->GetPipe();
    SetOtherParams other;
    other.localization = GetLocalization();
    other.flag = true;
    other.isBeta = beta;
    WriteMessage(*channel, other.Serialize());
    bl::product_update::DownloadDistrItem ask;
    ask.item = item;
    WriteMessage(*channel, ask.Serialize());
    int retries = kProxyRetries;
    for (;;) {
      const MessageReader message = ReadMessage(*channel);
      switch (message.PeekId()) {
        case kDownloadFileProgressId:
          break;
        case ItemDownloaded::kId: {
          const ItemDownloaded done = Read<ItemDownloaded>(message);
          bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tDownloadDistrItem item: %u, res: %u", item,
                                         done.result);
          if (done.result == kSetupNeedsProxy && retries != 0) {
            --retries;
            ResolveProxy(*channel);
            WriteMessage(*channel, ask.Serialize());
            break;
          }
          *result = DownloadResultOf(done.result);
          return 0;
        }
        case VersionInfo::kId: {
          const VersionInfo info = Read<VersionInfo>(message);
          ORU_TRACE(ModuleTracer(), 700,
                    << "product update\tGot VersionInfo, eula len: " << static_cast<uint32_t>(info.agreement.size())
                    << ", dnx len: " << static_cast<uint32_t>(info.cloudNetworkStatement.size())
                    << ", distr size: " << info.distrSize);
          break;
        }
        case AgreementFile::kId: {
          const AgreementFile file = Read<AgreementFile>(message);
          std::lock_guard lock(m_info_lock);
          (file.kind == 0 ? m_download_info.files1 : m_download_info.files2).push_back(Oru(file.path));
          break;
        }
        case InstallationLogs::kId:
          OnInstallationLogs(Read<InstallationLogs>(message));
          break;
        default:
          ORU_TRACE(ModuleTracer(), 700, << "product update\tUnknown message id " << message.PeekId());
          break;
      }
    }
  } catch (...) {
    return ManageExceptionWithHostTracer();
  }
}

void SetupProcessWrapper::ResolveProxy(NamedPipeServer& channel) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  oru::objptr_t<network::IProxyDetector> detector;
  if (locator == nullptr ||
      locator->GetInterface(network::IProxyDetector::iid, 0, reinterpret_cast<void**>(detector.put())) < 0 ||
      !detector) {
    return;
  }
  ORU_TRACE(ModuleTracer(), 500, << "product update\tResolving proxy...");
  network::ProxyServerEntryList entries;
  const oru::result_t rc = detector->GetProxies(Oru(kMakerMainWebDomain), 1, 30000, &entries);
  if (rc < 0 || entries.empty()) {
    ORU_TRACE(ModuleTracer(), 500, << "product update\tNo proxy, res: " << oru::detail::HexValue32(rc));
  } else {
    SetProxyParams params;
    params.userName.assign(entries[0].credentials.userName.c_str(), entries[0].credentials.userName.size());
    params.password.assign(entries[0].credentials.password.c_str(), entries[0].credentials.password.size());
    std::vector<uint8_t> body = params.Serialize();
    std::fill(params.password.begin(), params.password.end(), u'\0');
    // The password leaves no copy behind, also when the write fails.
    struct Wipe {
      std::vector<uint8_t>& bytes;
      ~Wipe() { std::fill(bytes.begin(), bytes.end(), uint8_t{0}); }
    } wipe{body};
    WriteMessage(channel, body);
  }
  for (network::ProxyServerEntry& entry : entries) network::WipeText(entry.credentials.password);
}

// --- the wrapper ---

SetupProcessWrapper::SetupProcessWrapper(uintptr_t context, ISetupEventsSink* sink)
    : m_context(context), m_sink(sink) {
  m_download_info.flag1 = true;
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  m_executor = std::make_unique<EventExecutor>(locator);
  m_drivers_start_name = u"Global\\" + NewGuidText();
  m_drivers_ready_name = u"Global\\" + NewGuidText();
  // A missing event only makes the drivers wait fail.
  win32::HANDLE event = nullptr;
  if (detail::CreateNamedEvent(m_drivers_start_name, &event) >= 0) m_drivers_start = MakeSharedHandle(event);
  event = nullptr;
  if (detail::CreateNamedEvent(m_drivers_ready_name, &event) >= 0) m_drivers_ready = MakeSharedHandle(event);
  event = win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr);
  if (event != nullptr) m_stop_event = MakeSharedHandle(event);
  const oru::result_t rc =
      locator != nullptr
          ? locator->GetInterface(IResourceProtection::iid, 0, reinterpret_cast<void**>(m_resource_protection.put()))
          : oru::eNotImplemented;
  if (rc < 0 || !m_resource_protection) {
    m_resource_protection.reset();
    ORU_TRACE(ModuleTracer(), 300, << "product update\tNo resource protection, err: " << oru::detail::HexValue32(rc));
  }
}

SetupProcessWrapper::~SetupProcessWrapper() {
  // A drivers job still waiting would hold the executor's end forever.
  m_stopped.store(true);
  if (m_stop_event) win32::SetEvent(*m_stop_event);
  if (m_drivers_start) win32::SetEvent(*m_drivers_start);
  m_executor->Stop();
}

void SetupProcessWrapper::GetSetupPath(std::u16string* path) {
  std::u16string temp;
  const oru::result_t rc = Expand(u"%Temp%", &temp);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  *path = AppendPathElement(AppendPathElement(std::move(temp), u"Setup"),
                            u"ztr_" + std::u16string(kSetupFileGuid) + u".exe");
}

oru::result_t SetupProcessWrapper::GetDistrFolder(std::u16string* folder) {
  std::u16string temp;
  const oru::result_t rc = Expand(u"%Temp%", &temp);
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "ExpandEnvironmentString(u\"%Temp%\", distrFolder)");
    return rc;
  }
  *folder = AppendPathElement(std::move(temp), u"Setup");
  return rc;
}

oru::result_t SetupProcessWrapper::GetSetupEnvVars(EnvironmentMap* variables) {
  std::u16string trace_folder;
  oru::result_t rc = Expand(u"%TraceRoot%", &trace_folder);
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "ExpandEnvironmentString(u\"%TraceRoot%\", traceFolder)");
    return rc;
  }
  (*variables)[u"MV_SETUP_LOG_FOLDER"] = trace_folder;
  std::u16string folder;
  rc = GetDistrFolder(&folder);
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "GetDistrFolder(distrFolder)");
    return rc;
  }
  (*variables)[u"MV_SETUP_TEMP_FOLDER"] = folder;
  return rc;
}

std::u16string SetupProcessWrapper::GetLocalization() {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  oru::objptr_t<edition::IProductLocalizer> locale;
  if (locator != nullptr &&
      locator->GetInterface(edition::IProductLocalizer::iid, 0, reinterpret_cast<void**>(locale.put())) == 0 &&
      locale) {
    const oru::string8_t text = locale->GetLocale();
    return std::u16string(text.c_str(), text.c_str() + text.size());
  }
  std::u16string expanded;
  Expand(u"%Localization%", &expanded);
  return expanded;
}

std::weak_ptr<SetupProcess> SetupProcessWrapper::StartSetupProcessImpl(Role role, const std::u16string& arguments,
                                                                       bool installation) {
  std::lock_guard lock(m_state_lock);
  if (m_stopped.load()) {
    throw oru::RuntimeError(kSource, __LINE__, Oru(u"product update\tStopped in StartSetupProcessImpl"));
  }
  std::shared_ptr<SetupProcess>& setup = role == Role::Download ? m_download_setup : m_installation_setup;
  if (!setup) {
    EnvironmentMap variables;
    const oru::result_t rc = GetSetupEnvVars(&variables);
    if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    std::u16string path;
    GetSetupPath(&path);
    setup = std::make_shared<SetupProcess>(path, arguments, variables, installation);
  }
  return setup;
}

oru::result_t SetupProcessWrapper::StartInstallation(const std::u16string& arguments, uint32_t* process_id, bool beta) {
  *process_id = 0;
  try {
    const std::shared_ptr<SetupProcess> setup = StartSetupProcessImpl(Role::Installation, arguments, true).lock();
    if (!setup) throw oru::CheckFailedException(kSource, __LINE__);
    *process_id = setup->GetProcessId();
    ORU_TRACE(ModuleTracer(), 700, << "product update\tWrite params, is beta: " << Flag(beta));
    const std::shared_ptr<NamedPipeServer> channel = setup->GetPipe();

    SetOtherParams other;
    other.localization = GetLocalization();
    other.flag = true;
    other.isBeta = beta;
    WriteMessage(*channel, other.Serialize());

    const std::u16string token = NewGuidText();
    std::shared_ptr<MsiConnection> connection;
    if (m_resource_protection) connection = StartMSIPipeConnection(token).lock();
    if (connection) {
      ORU_TRACE(ModuleTracer(), 700, << "product update\tSend msi connection params");
      MSIPipeParams params;
      params.pipeName = connection->PipeName();
      params.token = token;
      WriteMessage(*channel, params.Serialize());
    }

    SetInstallParams install;
    install.driversStartEvent = m_drivers_start_name;
    install.driversReadyEvent = m_drivers_ready_name;
    install.flag1 = true;
    install.flag2 = true;
    WriteMessage(*channel, install.Serialize());

    ProtectionItems setup_group;
    for (;;) {
      ORU_TRACE(ModuleTracer(), 700, << "product update\tRead message");
      const MessageReader message = ReadMessage(*channel);
      if (HandleProtectionMessage(message, &setup_group)) continue;
      switch (message.PeekId()) {
        case InstallationStarted::kId: {
          const InstallationStarted started = Read<InstallationStarted>(message);
          ORU_TRACE(ModuleTracer(), 700, << "product update\tInstallation started, keep: " << Flag(started.keep));
          if (!started.keep) {
            oru::objptr_t<oru::IRunnable> job(new CallJob([this] { WaitDriversInstallation(); }));
            m_executor->Post(job.get());
          }
          break;
        }
        case InstallationFinished::kId: {
          const InstallationFinished finished = Read<InstallationFinished>(message);
          ORU_TRACE(ModuleTracer(), 700, << "product update\tInstallation finished, success: " << Flag(finished.success));
          if (finished.success && m_resource_protection) {
            oru::CheckResult(m_resource_protection->CommitGroup(kSetupProtectionGroupId, setup_group), kSource,
                             __LINE__);
          }
          // Setup's own result reaches the logic through its result key.
          return 0;
        }
        case InstallationLogs::kId:
          OnInstallationLogs(Read<InstallationLogs>(message));
          break;
        default:
          ORU_TRACE(ModuleTracer(), 300, << "product update\tUnknown message id " << message.PeekId());
          break;
      }
    }
  } catch (...) {
    return ManageExceptionWithHostTracer();
  }
}

oru::result_t SetupProcessWrapper::WriteUpgradeConfig() {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  oru::objptr_t<IXmlStorageFactory> factory;
  oru::result_t rc = locator != nullptr
                         ? locator->GetInterface(IXmlStorageFactory::iid, 0, reinterpret_cast<void**>(factory.put()))
                         : oru::eNotImplemented;
  if (rc >= 0 && !factory) rc = oru::eNotImplemented;
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "oru::GetInterface<oru::IXmlStorageFactory>(bv_oru::GetSL(), factory.Ref())");
    return rc;
  }
  oru::string16_t text(u"<?xml version=\"1.0\"?><UpgradeConfig/>");
  oru::objptr_t<oru::IStorage> storage;
  rc = factory->CreateXmlStorageFromString(&text, false, storage.put());
  if (rc >= 0 && !storage) rc = oru::eUnexpected;
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "factory->CreateXmlStorageFromString(xmlString, false, storage.Ref())");
    return rc;
  }
  oru::objptr_t<oru::IStorage> accepted;
  storage->CreateChild("AcceptedAgreements", accepted.put());
  oru::objptr_t<agreements::IAgreementsService> service;
  rc = locator->GetInterface(agreements::IAgreementsService::iid, 0, reinterpret_cast<void**>(service.put()));
  if (rc >= 0 && !service) rc = oru::eNotImplemented;
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "oru::GetInterface(bv_oru::GetSL(), agreementsService.Ref())");
    return rc;
  }
  oru::types::vector_t<agreements::AgreementInfo> list;
  rc = service->GetAgreementsInfo(list);
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "agreementsService->GetAgreementsInfo(agreements)");
    return rc;
  }
  // One element per agreement: a node that opens an existing child by its
  // name would keep only the last.
  oru::objptr_t<IStorageChildAppender> appender;
  if (accepted) accepted->QueryInterface(IStorageChildAppender::iid, reinterpret_cast<void**>(appender.put()));
  for (const agreements::AgreementInfo& agr : list) {
    oru::objptr_t<oru::IStorage> node;
    if (appender) appender->AppendChild("Agreement", node.put());
    // Without the node there is nowhere to write the values.
    if (!node) {
      rc = oru::eUnexpected;
      TraceFailed(rc, __LINE__, "agreementNode");
      return rc;
    }
    struct Value {
      const char* name;
      oru::variant_t value;
      const char* expression;
    };
    const Value values[] = {
        {"id", oru::variant_t(agr.m_agreement.id), "oru::storage::SetValue(agreementNode, \"id\", agr.m_agreement.id)"},
        {"version", oru::variant_t(agr.m_agreement.version),
         "oru::storage::SetValue(agreementNode, \"version\", agr.m_agreement.version)"},
        {"path", oru::variant_t(agr.m_path), "oru::storage::SetValue(agreementNode, \"path\", agr.m_path)"},
        {"isaccepted", oru::variant_t(agr.m_acceptanceFact.accepted),
         "oru::storage::SetValue(agreementNode, \"isaccepted\", agr.m_acceptanceFact.accepted)"},
        {"time", oru::variant_t(oru::variant_t::date_time_t{agr.m_acceptanceFact.factModiticationDate}),
         "oru::storage::SetValue(agreementNode, \"time\", agr.m_acceptanceFact.factModiticationDate)"},
    };
    for (const Value& value : values) {
      rc = node->SetValue(value.name, value.value, 0);
      if (rc < 0) {
        TraceFailed(rc, __LINE__, value.expression);
        return rc;
      }
    }
  }
  storage->Flush();
  storage.reset();
  oru::string8_t bytes;
  rc = oru::text::detail::ConvertUtf16ToMultiByte(text.c_str(), text.c_str() + text.size(), bytes);
  if (rc < 0) {
    TraceFailed(rc, __LINE__,
                "(oru::text::ConvertEx<oru::text::Utf16CharConverter, oru::text::Utf8CharConverter>(xmlString, result))");
    return rc;
  }
  std::u16string path;
  rc = GetDistrFolder(&path);
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "GetDistrFolder(upgradeCfgPath)");
    return rc;
  }
  path = AppendPathElement(std::move(path), u"upgrade.cfg");
  // One replace: setup never reads a file cut short.
  if (const win32::DWORD error = win32::ReplaceFileContentsW(path.c_str(), bytes.c_str(), bytes.size()); error != 0) {
    rc = oru::windows::ResultFromWin32Error(error);
    TraceFailed(rc, __LINE__, "ReplaceFileContentsW(upgradeCfgPath, result)");
    return rc;
  }
  return 0;
}

void SetupProcessWrapper::OnInstallationLogs(const InstallationLogs& message) {
  ORU_TRACE(ModuleTracer(), 700,
            << "product update\tGot logs, primary: " << Utf8(message.primaryLog).c_str()
            << ", secondary: " << Utf8(message.secondaryLog).c_str());
  oru::vector_t<oru::string16_t> logs;
  for (const std::u16string* path : {&message.primaryLog, &message.secondaryLog}) {
    if (!path->empty()) logs.push_back(Oru(*path));
  }
  m_sink->OnInstallationLogs(logs);
}

void SetupProcessWrapper::WaitDriversInstallation() {
  try {
    ORU_TRACE(ModuleTracer(), 700, << "product update\tDrv inst wait start");
    bool signalled = false;
    if (m_drivers_start && m_stop_event) {
      const win32::HANDLE events[] = {*m_drivers_start, *m_stop_event};
      signalled = win32::WaitForMultipleObjects(2, events, win32::kFalse, win32::INFINITE) == win32::WAIT_OBJECT_0;
    } else if (m_drivers_start) {
      signalled = win32::WaitForSingleObjectEx(*m_drivers_start, win32::INFINITE, win32::kFalse) == win32::WAIT_OBJECT_0;
    }
    if (!signalled || m_stopped.load()) {
      ORU_TRACE(ModuleTracer(), 700, << "product update\tDrv inst wait interrupted");
      return;
    }
    ORU_TRACE(ModuleTracer(), 700, << "product update\tDrv inst started");
    oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
    oru::objptr_t<IDriversInstallation> drivers;
    if (locator != nullptr &&
        locator->GetInterface(IDriversInstallation::iid, 0, reinterpret_cast<void**>(drivers.put())) == 0 && drivers) {
      drivers->InstallDrivers();
    }
    if (m_drivers_ready) win32::SetEvent(*m_drivers_ready);
  } catch (...) {
    oru::ManageException(nullptr, nullptr);
  }
}

oru::result_t SetupProcessWrapper::StartInteractive(const std::u16string& arguments) {
  std::lock_guard lock(m_state_lock);
  const std::u16string line = arguments + u" /u -newverwelcome -noinst /l" + GetLocalization() +
                              MakeRegistryKeySwitch(MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator()));
  const oru::result_t rc = StartInteractiveSetup(line);
  if (rc < 0) TraceFailed(rc, __LINE__, "StartInteractiveSetup(args)");
  return rc;
}

oru::result_t SetupProcessWrapper::StartInteractiveSetup(const std::u16string& arguments) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  oru::objptr_t<ISystemInfoProvider> system_info;
  oru::result_t rc = locator != nullptr ? locator->GetInterface(ISystemInfoProvider::iid, 0,
                                                                reinterpret_cast<void**>(system_info.put()))
                                        : oru::eNotImplemented;
  if (rc >= 0 && !system_info) rc = oru::eNotImplemented;
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "oru::GetInterface(bv_oru::GetSL(), systemInfo.Ref())");
    return rc;
  }
  oru::types::vector_t<ActiveSessionInfo> sessions;
  rc = system_info->GetActiveSessions(&sessions);
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "systemInfo->GetActiveSessions(sessions)");
    return rc;
  }
  if (sessions.empty()) return rc;
  EnvironmentMap variables;
  rc = GetSetupEnvVars(&variables);
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "GetSetupEnvVars(envVars)");
    return rc;
  }
  std::u16string path;
  GetSetupPath(&path);
  const std::u16string command_line = u"\"" + path + u"\" " + arguments;
  // The same check as every other start, held until the process runs.
  HandleHolder image;
  rc = OpenCheckedSetupImage(path, &image);
  if (rc < 0) return rc;
  uint32_t process_id = 0;
  HandleHolder process;
  rc = detail::CreateInteractiveProcess(sessions[0].sessionId, path, command_line, variables, &process_id, &process);
  image.reset();
  if (rc < 0) {
    TraceFailed(rc, __LINE__,
                "detail::CreateInteractiveProcess(sessions[0].sessionId, exePath, args, envVars, processId, "
                "processHandle)");
    return rc;
  }
  m_sink->OnInteractiveSetupStarted(process_id);
  return rc;
}

void SetupProcessWrapper::DropSetups() {
  for (std::shared_ptr<SetupProcess>* setup : {&m_download_setup, &m_installation_setup}) {
    if (*setup) {
      (*setup)->ClosePipe();
      setup->reset();
    }
  }
}

void SetupProcessWrapper::StopDownloading() {
  // Both are let go after the lock: the installer pipe's end waits for its
  // thread, the executor's for its jobs.
  std::shared_ptr<MsiConnection> connection;
  {
    std::lock_guard lock(m_state_lock);
    if (m_stopped.load()) return;
    bv_oru::CallBelvokRootFunction(nullptr, 500,
                                   "product update\tSetupProcessWrapper::StopDownloading fileDownloader valid: %i",
                                   m_downloader ? 1 : 0);
    m_stopped.store(true);
    if (m_downloader) {
      m_downloader->Stop();
      m_downloader.reset();
    }
    // Wakes every waiting drivers job, which then finds the wrapper stopped.
    if (m_stop_event) win32::SetEvent(*m_stop_event);
    if (m_drivers_start) win32::SetEvent(*m_drivers_start);
    connection = std::move(m_connection);
    DropSetups();
  }
  connection.reset();
  m_executor->Stop();
}

void SetupProcessWrapper::CancelDownloading() {
  std::shared_ptr<MsiConnection> connection;  // its end waits for its thread: after the lock
  std::lock_guard lock(m_state_lock);
  if (m_stopped.load()) return;
  bv_oru::CallBelvokRootFunction(nullptr, 500,
                                 "product update\tSetupProcessWrapper::CancelDownloading fileDownloader valid: %i",
                                 m_downloader ? 1 : 0);
  if (m_downloader) {
    m_downloader->CancelDownloading();
    m_downloader.reset();
  }
  connection = std::move(m_connection);
  DropSetups();
}

}  // namespace bl::product_update
