#include "win32/security/identity_model.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>

#include "win32/files/file_owners.h"
#include "win32/security/identity_internal.h"
#include "win32/security/sha256.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace detail {

std::shared_ptr<TokenState> TokenState::Duplicate() const {
  std::shared_ptr<TokenState> copy = NewToken(Snapshot());
  copy->session_id = session_id;
  return copy;
}

Identity TokenState::Snapshot() const {
  std::lock_guard lock(mutex);
  return identity;
}

DWORD NonWaitableObject::Wait(DWORD) {
  SetLastError(kErrorInvalidHandle);
  return WAIT_FAILED;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
      n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      uint32_t v = c & (0x7F >> n);
      bool ok = i + n <= text.size();
      for (size_t k = 1; ok && k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(text[i + k]);
        ok = (t >> 6) == 2;
        v = (v << 6) | (t & 0x3F);
      }
      const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= least[n] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        n = 1;
      }
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace detail

namespace {

using detail::Account;
using detail::EqualNoCase;
using detail::ProcessEntry;
using detail::TokenState;

struct PrivilegeName {
  const char16_t* name;
  DWORD luid;
};

constexpr PrivilegeName kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},
    {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},
    {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},
    {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},
    {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},
    {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},
    {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14},
    {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},
    {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},
    {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},
    {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},
    {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},
    {u"SeUndockPrivilege", 25},
    {u"SeSyncAgentPrivilege", 26},
    {u"SeEnableDelegationPrivilege", 27},
    {u"SeManageVolumePrivilege", 28},
    {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
    {u"SeTrustedCredManAccessPrivilege", 31},
    {u"SeRelabelPrivilege", 32},
    {u"SeIncreaseWorkingSetPrivilege", 33},
    {u"SeTimeZonePrivilege", 34},
    {u"SeCreateSymbolicLinkPrivilege", 35},
    {u"SeDelegateSessionUserImpersonatePrivilege", 36},
};

IdentityPrivilege Privilege(DWORD luid, DWORD attributes) { return IdentityPrivilege{LUID{luid, 0}, attributes}; }

SidBytes NtSid(std::initializer_list<DWORD> subs) { return MakeSid(SECURITY_NT_AUTHORITY, subs); }
SidBytes WorldSid() { return MakeSid(SECURITY_WORLD_SID_AUTHORITY, {0}); }

struct WellKnownName {
  SidBytes sid;
  const char16_t* domain;
  const char16_t* name;
  SID_NAME_USE use;
};

const std::vector<WellKnownName>& WellKnownNames() {
  static const std::vector<WellKnownName>* names = new std::vector<WellKnownName>{
      {WorldSid(), u"", u"Everyone", SidTypeWellKnownGroup},
      {NtSid({11}), u"NT AUTHORITY", u"Authenticated Users", SidTypeWellKnownGroup},
      {NtSid({18}), u"NT AUTHORITY", u"SYSTEM", SidTypeWellKnownGroup},
      {NtSid({19}), u"NT AUTHORITY", u"LOCAL SERVICE", SidTypeWellKnownGroup},
      {NtSid({20}), u"NT AUTHORITY", u"NETWORK SERVICE", SidTypeWellKnownGroup},
      {NtSid({32, 544}), u"BUILTIN", u"Administrators", SidTypeAlias},
      {NtSid({32, 545}), u"BUILTIN", u"Users", SidTypeAlias},
      {NtSid({32, 546}), u"BUILTIN", u"Guests", SidTypeAlias},
      {MakeSid(SECURITY_MANDATORY_LABEL_AUTHORITY, {4096}), u"Mandatory Label", u"Low Mandatory Level",
       SidTypeWellKnownGroup},
  };
  return *names;
}

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

SidBytes DefaultAccountDomain() {
  std::string seed = ReadFirstLine("/etc/machine-id");
  if (seed.empty()) seed = ReadFirstLine("/var/lib/dbus/machine-id");
  if (seed.empty()) seed = "host:" + HostName();
  const detail::Sha256Digest digest = detail::ComputeSha256(seed.data(), seed.size());
  DWORD words[3];
  std::memcpy(words, digest.data(), sizeof words);
  return MakeSid(SECURITY_NT_AUTHORITY, {21, words[0], words[1], words[2]});
}

std::u16string DefaultComputerName() {
  std::string host = HostName();
  host = host.substr(0, host.find('.'));
  if (host.size() > 15) host.resize(15);
  for (char& c : host) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (host.empty()) host = "LOCALHOST";
  return detail::Utf8ToUtf16(host);
}

// The login name of `uid` and whether it is in an administrators' group;
// the group list is the process's own when `uid` is its effective uid.
void ReadRealUser(uint32_t uid, std::string* name, bool* admin) {
  *admin = false;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    *name = found->pw_name;
  } else {
    *name = "user" + std::to_string(uid);
  }
  std::vector<gid_t> mine;
  const int n = getgroups(0, nullptr);
  if (n > 0) {
    mine.resize(static_cast<size_t>(n));
    if (getgroups(n, mine.data()) < 0) mine.clear();
  }
  mine.push_back(getegid());
  for (const char* admin_group : {"sudo", "wheel", "admin"}) {
    group gr{};
    group* g = nullptr;
    if (getgrnam_r(admin_group, &gr, buffer.data(), buffer.size(), &g) != 0 || g == nullptr) continue;
    if (std::find(mine.begin(), mine.end(), g->gr_gid) != mine.end()) *admin = true;
  }
}

std::u16string DefaultImagePath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string linux_path = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("/unknown");
  for (char& c : linux_path) {
    if (c == '/') c = '\\';
  }
  return u"\\Device\\HarddiskVolume1" + detail::Utf8ToUtf16(linux_path);
}

struct Model {
  std::mutex mutex;
  bool domain_set = false;
  SidBytes domain;
  bool computer_set = false;
  std::u16string computer;
  bool identity_set = false;
  std::shared_ptr<TokenState> process_token;
  std::u16string image_path;
  struct Session {
    DWORD id;
    std::optional<Identity> user;
    DWORD state;
  };
  std::vector<Session> sessions;  // in the order added
  std::map<DWORD, std::shared_ptr<const ProcessEntry>> processes;
  std::vector<Account> accounts;
  std::map<DWORD, int> adopted;  // processes of the system, with their adoption count
  DWORD next_logon = 0x10000;
};

Model& TheModel() {
  static Model* model = new Model;  // calls may run while statics are destroyed
  return *model;
}

SidBytes DomainLocked(Model& m) {
  if (!m.domain_set) {
    m.domain = DefaultAccountDomain();
    m.domain_set = true;
  }
  return m.domain;
}

std::u16string ComputerLocked(Model& m) {
  if (!m.computer_set) {
    m.computer = DefaultComputerName();
    m.computer_set = true;
  }
  return m.computer;
}

LUID NextLogonLocked(Model& m) { return LUID{m.next_logon++, 0}; }

Identity UserIdentity(const SidBytes& domain, const std::u16string& computer, std::u16string name, DWORD rid,
                      bool deny_only_admins) {
  Identity id;
  id.user = domain;
  id.user[1] = static_cast<BYTE>(id.user[1] + 1);
  const DWORD r = rid;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&r);
  id.user.insert(id.user.end(), bytes, bytes + sizeof r);
  id.name = std::move(name);
  id.domain = computer;
  id.groups.push_back({WorldSid(), kGroupEnabled});
  id.groups.push_back({NtSid({32, 545}), kGroupEnabled});
  id.groups.push_back({NtSid({11}), kGroupEnabled});
  if (deny_only_admins) id.groups.push_back({NtSid({32, 544}), SE_GROUP_USE_FOR_DENY_ONLY});
  id.privileges = {Privilege(23, SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED), Privilege(19, 0),
                   Privilege(25, 0), Privilege(33, 0), Privilege(34, 0)};
  return id;
}

// The service's account may lock pages in memory (held, disabled until
// asked for), as the product's installer grants it.
Identity WithServicePrivileges(Identity id) {
  id.privileges.push_back(Privilege(4, 0));
  return id;
}

Identity SystemIdentity() {
  Identity id;
  id.user = NtSid({18});
  id.name = u"SYSTEM";
  id.domain = u"NT AUTHORITY";
  id.groups.push_back({NtSid({32, 544}), SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER});
  id.groups.push_back({WorldSid(), kGroupEnabled});
  id.groups.push_back({NtSid({11}), kGroupEnabled});
  const DWORD on = SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED;
  for (DWORD luid : {7u, 4u, 16u, 20u, 29u, 30u, 23u, 33u, 13u, 14u, 15u}) id.privileges.push_back(Privilege(luid, on));
  for (DWORD luid : {3u, 5u, 8u, 9u, 10u, 12u, 17u, 18u, 19u, 22u, 28u, 34u}) id.privileges.push_back(Privilege(luid, 0));
  return id;
}

Identity DefaultProcessIdentityLocked(Model& m) {
  const uint32_t uid = geteuid();
  if (uid == 0) return SystemIdentity();
  std::string name;
  bool admin = false;
  ReadRealUser(uid, &name, &admin);
  return WithServicePrivileges(UserIdentity(DomainLocked(m), ComputerLocked(m), detail::Utf8ToUtf16(name),
                                            static_cast<DWORD>(1000ull + uid), admin));
}

std::shared_ptr<TokenState> ProcessTokenLocked(Model& m) {
  if (m.process_token == nullptr) {
    m.process_token = std::make_shared<TokenState>(DefaultProcessIdentityLocked(m), NextLogonLocked(m));
  }
  return m.process_token;
}

// Every identity the model knows, for the name lookups.
std::vector<Identity> KnownIdentitiesLocked(Model& m) {
  std::vector<Identity> all;
  all.push_back(ProcessTokenLocked(m)->Snapshot());
  for (const Model::Session& session : m.sessions) {
    if (session.user) all.push_back(*session.user);
  }
  for (const auto& [pid, entry] : m.processes) all.push_back(entry->token->Snapshot());
  for (const Account& a : m.accounts) all.push_back(a.identity);
  return all;
}

// Copies `text` with its terminator into a buffer of *size characters; a
// short one gives false with *size the needed count.
bool FitText(const std::u16string& text, DWORD* size) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (*size < needed) {
    *size = needed;
    return false;
  }
  return true;
}

void PutText(const std::u16string& text, char16_t* buffer, DWORD* size) {
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  *size = static_cast<DWORD>(text.size());
}

}  // namespace

namespace detail {

std::shared_ptr<TokenState> NewToken(Identity identity) {
  Model& m = TheModel();
  LUID logon;
  {
    std::lock_guard lock(m.mutex);
    logon = NextLogonLocked(m);
  }
  return std::make_shared<TokenState>(std::move(identity), logon);
}

std::shared_ptr<TokenState> ProcessToken() {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  return ProcessTokenLocked(m);
}

std::shared_ptr<const ProcessEntry> FindProcess(DWORD pid) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  if (pid != 0 && (pid == static_cast<DWORD>(getpid()) || pid == GetCurrentProcessId())) {
    if (m.image_path.empty()) m.image_path = DefaultImagePath();
    return std::make_shared<ProcessEntry>(ProcessEntry{pid, ProcessTokenLocked(m), m.image_path});
  }
  auto found = m.processes.find(pid);
  if (found == m.processes.end()) return nullptr;
  return found->second;
}

DWORD FindSessionUser(DWORD session, Identity* user) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  const auto found = std::find_if(m.sessions.begin(), m.sessions.end(),
                                  [session](const Model::Session& s) { return s.id == session; });
  if (found == m.sessions.end()) return identity_errors::kFileNotFound;
  if (!found->user) return identity_errors::kNoToken;
  *user = *found->user;
  return kErrorSuccess;
}

std::vector<SessionState> SessionStates() {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  std::vector<SessionState> states;
  states.reserve(m.sessions.size());
  for (const Model::Session& s : m.sessions) states.push_back({s.id, s.state});
  return states;
}

void StoreAccount(Account account) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  for (Account& a : m.accounts) {
    if (EqualNoCase(a.user, account.user) && EqualNoCase(a.domain, account.domain)) {
      a = std::move(account);
      return;
    }
  }
  m.accounts.push_back(std::move(account));
}

void ClearAccounts() {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  m.accounts.clear();
}

std::vector<Account> Accounts() {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  return m.accounts;
}

}  // namespace detail

SidBytes GetAccountDomainSid() {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  return DomainLocked(m);
}

std::u16string GetModelComputerName() {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  return ComputerLocked(m);
}

Identity MakeLocalUserIdentity(std::u16string name, DWORD rid, bool administrators_deny_only) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  return UserIdentity(DomainLocked(m), ComputerLocked(m), std::move(name), rid, administrators_deny_only);
}

Identity MakeLocalSystemIdentity() { return SystemIdentity(); }

Identity MakeIdentityForUid(uint32_t uid, std::u16string login_name, bool in_admin_group) {
  if (uid == 0) return SystemIdentity();
  return WithServicePrivileges(
      MakeLocalUserIdentity(std::move(login_name), static_cast<DWORD>(1000ull + uid), in_admin_group));
}

Identity GetProcessIdentity() { return detail::ProcessToken()->Snapshot(); }

bool LookupPrivilegeLuid(std::u16string_view name, LUID* luid) noexcept {
  for (const PrivilegeName& p : kPrivileges) {
    if (EqualNoCase(name, p.name)) {
      *luid = LUID{p.luid, 0};
      return true;
    }
  }
  return false;
}

void SetAccountDomainSid(const SidBytes& domain) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  m.domain = domain;
  m.domain_set = true;
  if (!m.identity_set) m.process_token.reset();  // the default identity follows the domain
}

void SetModelComputerName(std::u16string name) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  m.computer = std::move(name);
  m.computer_set = true;
  if (!m.identity_set) m.process_token.reset();
}

void SetProcessIdentity(const Identity& identity) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  m.process_token = std::make_shared<TokenState>(identity, NextLogonLocked(m));
  m.identity_set = true;
}

void AddSession(DWORD session, std::optional<Identity> user) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  for (Model::Session& s : m.sessions) {
    if (s.id == session) {
      s.user = std::move(user);
      return;
    }
  }
  m.sessions.push_back({session, std::move(user), 0});
}

void RemoveSession(DWORD session) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.sessions, [session](const Model::Session& s) { return s.id == session; });
}

bool SetSessionState(DWORD session, DWORD state) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  for (Model::Session& s : m.sessions) {
    if (s.id == session) {
      s.state = state;
      return true;
    }
  }
  return false;
}

void AddProcess(DWORD pid, const Identity& identity, std::u16string image_path, DWORD session) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  auto token = std::make_shared<TokenState>(identity, NextLogonLocked(m));
  token->session_id = session;
  m.processes[pid] = std::make_shared<const ProcessEntry>(ProcessEntry{pid, std::move(token), std::move(image_path)});
  m.adopted.erase(pid);
}

void RemoveProcess(DWORD pid) {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  m.processes.erase(pid);
  m.adopted.erase(pid);
}

namespace {

SidBytes UidSidLocked(Model& m, uint32_t uid) {
  if (uid == 0) return NtSid({18});
  SidBytes sid = DomainLocked(m);
  sid[1] = static_cast<BYTE>(sid[1] + 1);
  const DWORD rid = static_cast<DWORD>(1000ull + uid);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&rid);
  sid.insert(sid.end(), bytes, bytes + sizeof rid);
  return sid;
}

// The executable of a process of the system in the model's device form;
// empty when the process is gone or hidden.
std::u16string SystemImagePath(DWORD pid) {
  char path[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return {};
  std::string linux_path(path, static_cast<size_t>(n));
  for (char& c : linux_path) {
    if (c == '/') c = '\\';
  }
  return u"\\Device\\HarddiskVolume1" + detail::Utf8ToUtf16(linux_path);
}

}  // namespace

bool AdoptSystemProcess(DWORD pid, uint32_t uid) noexcept {
  try {
    if (pid == 0) {
      SetLastError(identity_errors::kInvalidParameter);
      return false;
    }
    const std::u16string image = SystemImagePath(pid);
    std::string login;
    {
      std::vector<char> buffer(16384);
      passwd pw{};
      passwd* found = nullptr;
      if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) login = found->pw_name;
    }
    Model& m = TheModel();
    std::lock_guard lock(m.mutex);
    if (pid == static_cast<DWORD>(getpid()) || pid == GetCurrentProcessId()) return true;
    if (m.processes.count(pid) != 0) {
      if (const auto adopted = m.adopted.find(pid); adopted != m.adopted.end()) ++adopted->second;
      return true;
    }
    if (image.empty() || login.empty()) {
      SetLastError(identity_errors::kInvalidParameter);
      return false;
    }
    const SidBytes sid = UidSidLocked(m, uid);
    std::optional<Identity> user;
    for (const Identity& known : KnownIdentitiesLocked(m)) {
      if (known.user == sid) {
        user = known;
        break;
      }
    }
    if (!user) {
      user = uid == 0 ? SystemIdentity()
                      : UserIdentity(DomainLocked(m), ComputerLocked(m), detail::Utf8ToUtf16(login),
                                     static_cast<DWORD>(1000ull + uid), false);
    }
    auto token = std::make_shared<TokenState>(*user, NextLogonLocked(m));
    for (const Model::Session& session : m.sessions) {
      if (session.user && session.user->user == sid) {
        token->session_id = session.id;
        break;
      }
    }
    m.processes[pid] = std::make_shared<const ProcessEntry>(ProcessEntry{pid, std::move(token), image});
    m.adopted[pid] = 1;
    return true;
  } catch (...) {
    SetLastError(identity_errors::kNotEnoughMemory);
    return false;
  }
}

void ForgetAdoptedProcess(DWORD pid) noexcept {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  const auto adopted = m.adopted.find(pid);
  if (adopted == m.adopted.end() || --adopted->second > 0) return;
  m.adopted.erase(adopted);
  m.processes.erase(pid);
}

void ResetIdentityModel() {
  Model& m = TheModel();
  std::lock_guard lock(m.mutex);
  m.domain_set = false;
  m.computer_set = false;
  m.identity_set = false;
  m.process_token.reset();
  m.sessions.clear();
  m.processes.clear();
  m.adopted.clear();
  m.accounts.clear();
  detail::ResetFileOwners();
}

namespace {

// The model's computer name into the caller's buffer, or the size it needs.
BOOL PutComputerName(char16_t* buffer, DWORD* size) noexcept {
  try {
    const std::u16string name = GetModelComputerName();
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      SetLastError(identity_errors::kBufferOverflow);
      return kFalse;
    }
    PutText(name, buffer, size);
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

}  // namespace

BOOL GetComputerNameW(char16_t* buffer, DWORD* size) noexcept {
  if (FailOnDemand("GetComputerNameW")) return kFalse;
  if (size == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  return PutComputerName(buffer, size);
}

BOOL GetComputerNameExW(DWORD format, char16_t* buffer, DWORD* size) noexcept {
  if (FailOnDemand("GetComputerNameExW")) return kFalse;
  if (format != ComputerNamePhysicalDnsFullyQualified || size == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  return PutComputerName(buffer, size);
}

BOOL GetComputerNameA(char* buffer, DWORD* size) noexcept {
  if (FailOnDemand("GetComputerNameA")) return kFalse;
  if (size == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  try {
    const std::u16string name = GetModelComputerName();
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      SetLastError(identity_errors::kBufferOverflow);
      return kFalse;
    }
    for (size_t i = 0; i < name.size(); ++i) buffer[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
    buffer[name.size()] = '\0';
    *size = static_cast<DWORD>(name.size());
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

BOOL LookupAccountNameW(const char16_t* system, const char16_t* account, PSID sid, DWORD* sid_size,
                        char16_t* domain, DWORD* domain_size, SID_NAME_USE* use) noexcept {
  LogCall("LookupAccountNameW");
  // An injected 122 answers as a short buffer does, with the needed sizes.
  DWORD injected = 0;
  const bool short_on_demand = TakeCallFailure("LookupAccountNameW", &injected);
  if (short_on_demand && injected != identity_errors::kInsufficientBuffer) {
    SetLastError(injected);
    return kFalse;
  }
  if (account == nullptr || sid_size == nullptr || domain_size == nullptr || use == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  if (system != nullptr && system[0] != u'\0') {
    SetLastError(identity_errors::kRpcServerUnavailable);
    return kFalse;
  }
  try {
    Model& m = TheModel();
    SidBytes found_sid;
    std::u16string found_domain;
    SID_NAME_USE found_use = SidTypeUser;
    {
      std::lock_guard lock(m.mutex);
      const std::u16string computer = ComputerLocked(m);
      std::u16string_view wanted(account);
      std::u16string_view qualifier;
      if (const size_t slash = wanted.find(u'\\'); slash != std::u16string_view::npos) {
        qualifier = wanted.substr(0, slash);
        wanted = wanted.substr(slash + 1);
      }
      if (qualifier.empty() && EqualNoCase(wanted, computer)) {
        found_sid = DomainLocked(m);
        found_domain = computer;
        found_use = SidTypeDomain;
      } else {
        for (const Identity& id : KnownIdentitiesLocked(m)) {
          if (EqualNoCase(wanted, id.name) && (qualifier.empty() || EqualNoCase(qualifier, id.domain))) {
            found_sid = id.user;
            found_domain = id.domain;
            break;
          }
        }
      }
    }
    if (found_sid.empty()) {
      SetLastError(short_on_demand ? identity_errors::kInsufficientBuffer : identity_errors::kNoneMapped);
      return kFalse;
    }
    const DWORD sid_needed = static_cast<DWORD>(found_sid.size());
    const DWORD domain_needed = static_cast<DWORD>(found_domain.size() + 1);
    if (short_on_demand || sid == nullptr || *sid_size < sid_needed || domain == nullptr || *domain_size < domain_needed) {
      *sid_size = sid_needed;
      *domain_size = domain_needed;
      SetLastError(identity_errors::kInsufficientBuffer);
      return kFalse;
    }
    std::memcpy(sid, found_sid.data(), sid_needed);
    *sid_size = sid_needed;
    PutText(found_domain, domain, domain_size);
    *use = found_use;
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

BOOL LookupAccountSidW(const char16_t* system, PSID sid, char16_t* name, DWORD* name_size, char16_t* domain,
                       DWORD* domain_size, SID_NAME_USE* use) noexcept {
  LogCall("LookupAccountSidW");
  if (FailOnDemand("LookupAccountSidW")) return kFalse;
  if (!IsValidSid(sid) || name_size == nullptr || domain_size == nullptr || use == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  if (system != nullptr && system[0] != u'\0') {
    SetLastError(identity_errors::kRpcServerUnavailable);
    return kFalse;
  }
  try {
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    const SidBytes wanted(bytes, bytes + GetLengthSid(sid));
    std::u16string found_name, found_domain;
    SID_NAME_USE found_use = SidTypeUser;
    bool found = false;
    Model& m = TheModel();
    {
      std::lock_guard lock(m.mutex);
      const SidBytes account_domain = DomainLocked(m);
      const std::u16string computer = ComputerLocked(m);
      for (const WellKnownName& w : WellKnownNames()) {
        if (w.sid == wanted) {
          found_name = w.name;
          found_domain = w.domain;
          found_use = w.use;
          found = true;
          break;
        }
      }
      for (const Identity& id : found ? std::vector<Identity>() : KnownIdentitiesLocked(m)) {
        if (id.user == wanted) {
          found_name = id.name;
          found_domain = id.domain;
          found = true;
          break;
        }
      }
      if (!found && wanted == account_domain) {
        found_name = computer;
        found_domain = computer;
        found_use = SidTypeDomain;
        found = true;
      }
      if (!found && wanted.size() == account_domain.size() + sizeof(DWORD) && wanted[1] == account_domain[1] + 1 &&
          std::equal(account_domain.begin() + 2, account_domain.end(), wanted.begin() + 2)) {
        DWORD rid;
        std::memcpy(&rid, wanted.data() + account_domain.size(), sizeof rid);
        if (rid == 500 || rid == 501) {
          found_name = rid == 500 ? u"Administrator" : u"Guest";
          found_domain = computer;
          found = true;
        }
      }
    }
    if (!found) {
      SetLastError(identity_errors::kNoneMapped);
      return kFalse;
    }
    DWORD name_needed = *name_size;
    DWORD domain_needed = *domain_size;
    const bool name_fits = FitText(found_name, &name_needed);
    const bool domain_fits = FitText(found_domain, &domain_needed);
    if (name == nullptr || domain == nullptr || !name_fits || !domain_fits) {
      *name_size = static_cast<DWORD>(found_name.size() + 1);
      *domain_size = static_cast<DWORD>(found_domain.size() + 1);
      SetLastError(identity_errors::kInsufficientBuffer);
      return kFalse;
    }
    PutText(found_name, name, name_size);
    PutText(found_domain, domain, domain_size);
    *use = found_use;
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

}  // namespace win32
