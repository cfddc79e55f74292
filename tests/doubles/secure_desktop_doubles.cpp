/*
 * These doubles log the calls made of them and give answers a test has set beforehand, and they
 * include a scripted host program run by the process layer. A started host turns its environment
 * into a Script, registers a HostSession with the registry, then waits on that session's channel,
 * pinging on timeouts, until it is cancelled or stopped. The logs of all hosts of one
 * HostProgramDouble sit in its Shared state, which the hosts co-own and which outlives the double
 * if need be. Sessions are also kept in a global list so that the double's destructor can wake
 * their loops.
 */
#include "doubles/secure_desktop_doubles.h"

#include <algorithm>
#include <memory>
#include <string>

#include "doubles/counting_allocator.h"
#include "win32/processes/processes.h"
#include "win32/system/clock.h"

namespace halcor_common::secure_desktop::test {
namespace {

// Each UTF-16 unit is cut to one char, so the text survives unchanged for ASCII only. That is
// enough for log lines and for the numbers ReadScript parses.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::string Narrow(const oru::string16_t& text) { return Narrow(std::u16string(text.data(), text.size())); }

// Holds its own copies of the names and results, so changing the provider's fields later does not
// alter a user already handed out. A negative result is returned before the output is written,
// which leaves the caller's string as it was.
class SessionUserDouble final : public oru::ObjectImpl<ISessionUser> {
 public:
  SessionUserDouble(std::u16string domain, std::u16string name, oru::result_t domain_result, oru::result_t name_result)
      : m_domain(std::move(domain)), m_name(std::move(name)), m_domain_result(domain_result), m_name_result(name_result) {}
  oru::result_t Reserved3() override { return R(0x80000043); }
  oru::result_t GetUserName(oru::string16_t& name) override {
    if (m_name_result < 0) return m_name_result;
    name = oru::string16_t(m_name.data(), static_cast<uint32_t>(m_name.size()));
    return 0;
  }
  oru::result_t GetDomainName(oru::string16_t& domain) override {
    if (m_domain_result < 0) return m_domain_result;
    domain = oru::string16_t(m_domain.data(), static_cast<uint32_t>(m_domain.size()));
    return 0;
  }

 private:
  std::u16string m_domain, m_name;
  oru::result_t m_domain_result, m_name_result;
};

// The defaults are what a host does when a variable is absent: verdict 0, no answer, no pings. The
// ping limit starts at UINT64_MAX, which in practice is no limit once an interval is set.
struct Script {
  uint32_t verdict = 0;
  int64_t ttl = 0;
  std::u16string answer;
  // Tells an empty SD_ANSWER, which still yields a text record, from an absent one, which leaves
  // the answer untouched.
  bool has_answer = false;
  uint32_t ping_ms = 0;
  uint64_t pings = UINT64_MAX;
  std::u16string mode;
};

// Entries without an equals sign and unknown names are skipped, and when a name occurs twice the
// later entry wins. HostScript relies on that to let a test override its defaults.
Script ReadScript(const std::vector<std::u16string>& environment) {
  Script script;
  for (const std::u16string& entry : environment) {
    // The split is at the first equals sign, so "SD_ANSWER=a=b" gives the value "a=b".
    const size_t eq = entry.find(u'=');
    if (eq == std::u16string::npos) continue;
    const std::u16string name = entry.substr(0, eq);
    const std::u16string value = entry.substr(eq + 1);
    const std::string number = Narrow(value);
    // The numeric variables must begin with a decimal number, because std::stoul and its relatives
    // throw on anything else.
    if (name == u"SD_VERDICT") script.verdict = static_cast<uint32_t>(std::stoul(number));
    if (name == u"SD_TTL") script.ttl = std::stoll(number);
    // The comma joins both assignments into the one statement the if governs.
    if (name == u"SD_ANSWER") script.answer = value, script.has_answer = true;
    if (name == u"SD_PING") script.ping_ms = static_cast<uint32_t>(std::stoul(number));
    if (name == u"SD_PINGS") script.pings = std::stoull(number);
    if (name == u"SD_MODE") script.mode = value;
  }
  return script;
}

// A text answer of another record type than the login record.
struct TextAnswer {
  oru::string16_t text;
};
// The traits are looked up only in unevaluated contexts, which clang counts as unused.
struct TextAnswer_SerObjTraits {
  // CreatePasswordToken compares against the same number to recognise this record, so the two must
  // change together.
  [[maybe_unused]] static constexpr oru::types::serid_t eIID = 0x7E57A115;
  static const oru::SerObjDescriptor* const descriptor;
};
[[maybe_unused]] constexpr TextAnswer_SerObjTraits OruSerObjTraitsOf(const TextAnswer*) noexcept { return {}; }
constinit const oru::SerFieldDescriptor kTextAnswerFields[] = {oru::SerEndField()};
constinit const oru::SerObjDescriptor kTextAnswerDescriptor{TextAnswer_SerObjTraits::eIID, "TextAnswer",
                                                            static_cast<uint32_t>(sizeof(TextAnswer)),
                                                            kTextAnswerFields,
                                                            &oru::SerObjDescriptorImpl<TextAnswer>::kOperations};
const oru::SerObjDescriptor* const TextAnswer_SerObjTraits::descriptor = &kTextAnswerDescriptor;

// Where the hosts' answers are made.
oru::IAllocator* AnswerAllocator() {
  // Never deleted, so an answer released late in the process still has its allocator. It is
  // separate from the allocator a fixture provides, so these clones do not show up in that one's
  // counts.
  static oru::test::CountingAllocator* allocator = new oru::test::CountingAllocator();
  return allocator;
}

}  // namespace

// --- product extension ---

void ProductExtensionDouble::Record(std::string call) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(std::move(call));
  m_changed.notify_all();
}

oru::result_t ProductExtensionDouble::GetRequestOptions(int32_t reason, int32_t mode, bool* password, bool* option) {
  Record("GetRequestOptions " + std::to_string(reason) + " " + std::to_string(mode));
  *password = password_required;
  *option = option_allowed;
  return 0;
}

// Asking with the password required looks at approved alone, while asking without it accepts
// either flag. With approved false and approved_without_password true, the first call answers
// false and a second one with password false answers true.
oru::result_t ProductExtensionDouble::IsApprovedWithoutConfirmation(int32_t reason, int32_t, bool password,
                                                                    bool* out) {
  Record("IsApprovedWithoutConfirmation " + std::to_string(reason) + (password ? " true" : " false"));
  *out = password ? approved : (approved || approved_without_password);
  return 0;
}

oru::result_t ProductExtensionDouble::IsDenied(int32_t reason, int32_t, bool password, bool* out) {
  Record("IsDenied " + std::to_string(reason) + (password ? " true" : " false"));
  *out = denied;
  return 0;
}

oru::result_t ProductExtensionDouble::OnHostProcessCreated(uint32_t pid) {
  bool suspended = false;
  // Takes the start-gate state at the moment of the call, since the process may be resumed right
  // after it. A pid without a record counts as not suspended.
  for (const win32::ProcessRecord& record : win32::ProcessRecords()) {
    if (record.pid == pid) suspended = !record.resumed;
  }
  {
    std::lock_guard lock(m_mutex);
    m_suspended.push_back(suspended);
  }
  // Record does the notifying, so it has to come after the push into m_suspended. The other way
  // round, a waiter in AwaitCreated could wake, see the old size and sleep on.
  Record("OnHostProcessCreated " + std::to_string(pid));
  return created_result;
}

oru::result_t ProductExtensionDouble::GetOptionOverride(oru::IObject** out) {
  Record("GetOptionOverride");
  *out = nullptr;
  // The override is given no reasons, so its IsValid answers 0x80000045 for every action.
  if (hand_out_override) *out = new TokenDouble("override", {});
  return 0;
}

oru::result_t ProductExtensionDouble::GetHostExecutableName(oru::string16_t& name) {
  Record("GetHostExecutableName");
  name = oru::string16_t(host_name.data(), static_cast<uint32_t>(host_name.size()));
  return 0;
}

std::vector<std::string> ProductExtensionDouble::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<bool> ProductExtensionDouble::AnnouncedSuspended() const {
  std::lock_guard lock(m_mutex);
  return m_suspended;
}

// Blocks without a timeout until that many announcements were made since construction, and returns
// at once if they already were. It counts m_suspended, not the log: the matching line in Calls()
// is added a moment later.
void ProductExtensionDouble::AwaitCreated(size_t count) const {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_suspended.size() >= count; });
}

// --- session users ---

oru::result_t SessionUserProviderDouble::GetSessionUser(uint32_t session, ISessionUser** user) {
  {
    std::lock_guard lock(m_mutex);
    m_sessions.push_back(session);
  }
  // The session is logged before this check, so failed lookups appear in Sessions() too. On
  // failure the out pointer is not written. On success the same domain and name are given for any
  // session number.
  if (user_result < 0) return user_result;
  *user = new SessionUserDouble(domain, name, domain_result, name_result);
  return 0;
}

std::vector<uint32_t> SessionUserProviderDouble::Sessions() const {
  std::lock_guard lock(m_mutex);
  return m_sessions;
}

// --- tokens ---

oru::result_t TokenFactoryDouble::CreateToken(const oru::string16_t& login, const oru::string16_t& password,
                                              authentication::IAuthenticationToken** token) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("CreateToken " + Narrow(login) + ":" + Narrow(password));
  }
  *token = new TokenDouble("password", password_token_valid);
  return 0;
}

oru::result_t TokenFactoryDouble::CreatePasswordToken(const oru::anydescrptr_holder_t<>& value,
                                                      authentication::IAuthenticationToken** token) {
  {
    std::lock_guard lock(m_mutex);
    std::string text = "CreatePasswordToken";
    // The value is cast only once its descriptor shows it to be a TextAnswer. Any other record, or
    // none, is logged by the bare method name, while the text "hello" gives "CreatePasswordToken
    // hello".
    if (value.descriptor() != nullptr && value.descriptor()->serid == 0x7E57A115) {
      text += " " + Narrow(static_cast<const TextAnswer*>(value.value())->text);
    }
    m_calls.push_back(text);
  }
  *token = new TokenDouble("host", password_token_valid);
  return 0;
}

oru::result_t TokenFactoryDouble::CreateCurrentUserToken(const uint32_t& session,
                                                         const authentication::ByteVector& sid,
                                                         authentication::IAuthenticationToken** token) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("CreateCurrentUserToken " + std::to_string(session));
    // Stored before the failure check, so Sids() has one entry per "CreateCurrentUserToken" line
    // in Calls(), in the same order.
    m_sids.push_back(sid);
  }
  if (user_token_result < 0) return user_token_result;
  *token = new TokenDouble("user", user_token_valid);
  return 0;
}

std::vector<std::string> TokenFactoryDouble::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<authentication::ByteVector> TokenFactoryDouble::Sids() const {
  std::lock_guard lock(m_mutex);
  return m_sids;
}

// --- the host program ---

struct HostProgramDouble::Shared {
  // Not owned. Hosts call through it until they have unregistered, which can be after the double
  // is destroyed, so the registry must outlive them.
  ISecureDesktopSessionRegistry* registry;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> registry_calls;
  std::vector<std::string> requests;
  bool stopping = false;

  // The text is built before the lock is taken. A registry call made inside the argument therefore
  // runs without the mutex and may call back into a session that logs here itself. It also means
  // the line appears after that call has returned.
  void Note(std::vector<std::string>& list, std::string text) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(text));
    changed.notify_all();
  }
};

namespace {

// The session object one host registers; cancelled wakes the host's loop.
class HostSession final : public oru::ObjectImpl<ISecureDesktopSession> {
 public:
  HostSession(std::shared_ptr<HostProgramDouble::Shared> shared, Script script)
      : m_shared(std::move(shared)), m_script(std::move(script)) {}

  oru::result_t RequestSecureDesktop(int32_t reason, bool option, const char16_t* info, uint32_t* verdict,
                                     int64_t* ttl) override {
    m_shared->Note(m_shared->requests, "RequestSecureDesktop " + std::to_string(reason) +
                                           (option ? " true " : " false ") +
                                           (info != nullptr ? Narrow(std::u16string(info)) : "(null)"));
    *verdict = m_script.verdict;
    *ttl = m_script.ttl;
    return 0;
  }

  oru::result_t RequestSecureDesktopWithPassword(int32_t reason, bool option, const char16_t*,
                                                 oru::anydescrptr_holder_t<>* answer, uint32_t* verdict,
                                                 int64_t* ttl) override {
    m_shared->Note(m_shared->requests,
                   "RequestSecureDesktopWithPassword " + std::to_string(reason) + (option ? " true" : " false"));
    if (m_script.has_answer) {
      // Splits at the first colon, so "alice:pa:ss" becomes login "alice" and password "pa:ss".
      // The records are locals, hence the clone into the caller's holder.
      const size_t colon = m_script.answer.find(u':');
      if (colon != std::u16string::npos) {
        PasswordAnswer value;
        const std::u16string login = m_script.answer.substr(0, colon);
        const std::u16string password = m_script.answer.substr(colon + 1);
        value.login = oru::string16_t(login.data(), static_cast<uint32_t>(login.size()));
        value.password = oru::string16_t(password.data(), static_cast<uint32_t>(password.size()));
        answer->clone_from(value, AnswerAllocator());
      } else {
        TextAnswer value;
        value.text = oru::string16_t(m_script.answer.data(), static_cast<uint32_t>(m_script.answer.size()));
        answer->clone_from(value, AnswerAllocator());
      }
    }
    *verdict = m_script.verdict;
    *ttl = m_script.ttl;
    return 0;
  }

  oru::result_t CancelSecureDesktop() override {
    m_shared->Note(m_shared->requests, "CancelSecureDesktop");
    // The flag changes under the channel's mutex, the one WaitForEnd checks it under, so the
    // wake-up cannot fall between that check and the sleep.
    std::lock_guard lock(m_channel->mutex);
    m_cancelled = true;
    m_channel->cv.notify_all();
    return 0;
  }

  // Until cancelled or stopped, or `timeout_ms` passed: true when cancelled
  // or stopped.
  bool WaitForEnd(uint32_t timeout_ms) {
    // The condition takes the shared mutex while the channel's is held. Code here must therefore
    // not lock a channel while holding the shared mutex, or the two could deadlock.
    std::unique_lock lock(m_channel->mutex);
    return win32::GetClock().WaitUntil(m_channel, lock, timeout_ms, [&] { return m_cancelled || Stopping(); });
  }

  // Sets no flag itself: Shared::stopping must already be true, or the woken loop goes back to
  // waiting. It does not wait for the host to finish.
  void Stop() {
    std::lock_guard lock(m_channel->mutex);
    m_channel->cv.notify_all();
  }

 private:
  bool Stopping() {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->stopping;
  }

  std::shared_ptr<HostProgramDouble::Shared> m_shared;
  Script m_script;
  std::shared_ptr<win32::WaitChannel> m_channel = std::make_shared<win32::WaitChannel>();
  bool m_cancelled = false;
};

std::mutex g_live_mutex;
// A session stays listed after its host has ended, until ~HostProgramDouble takes the whole list.
std::vector<oru::objptr_t<HostSession>> g_live;

win32::DWORD RunHost(const std::shared_ptr<HostProgramDouble::Shared>& shared, win32::ChildProcess& process) {
  const Script script = ReadScript(process.environment());
  // Such a host creates no session, so Stop never reaches it and it ends only when its process is
  // terminated.
  if (script.mode == u"never-register") {
    process.WaitForTermination(win32::INFINITE);
    return 0;
  }
  oru::objptr_t<HostSession> session(new HostSession(shared, script));
  {
    std::lock_guard lock(g_live_mutex);
    // Listed before registering. A destructor running at the same time either finds the session
    // here and wakes it, or has already set stopping, which the first WaitForEnd then sees.
    g_live.push_back(session);
  }
  shared->Note(shared->registry_calls, "Register " + std::to_string(shared->registry->RegisterSession(session.get())));
  uint64_t pinged = 0;
  for (;;) {
    // With SD_PING=1000 and SD_PINGS=2 the loop waits 1000 ms twice, pinging after each, then
    // waits without limit. A failed registration or ping is logged and does not end the loop.
    const bool with_ping = script.ping_ms != 0 && pinged < script.pings;
    if (session->WaitForEnd(with_ping ? script.ping_ms : win32::INFINITE)) break;
    ++pinged;
    shared->Note(shared->registry_calls, "Ping " + std::to_string(shared->registry->Ping()));
  }
  // Looked at after the loop, so this host still logs the cancel request but never an "Unregister"
  // line.
  if (script.mode == u"ignore-close") {
    process.WaitForTermination(win32::INFINITE);
    return 0;
  }
  shared->Note(shared->registry_calls, "Unregister " + std::to_string(shared->registry->UnregisterSession()));
  return 0;
}

}  // namespace

HostProgramDouble::HostProgramDouble(ISecureDesktopSessionRegistry* registry) : m_shared(std::make_shared<Shared>()) {
  m_shared->registry = registry;
}

HostProgramDouble::~HostProgramDouble() {
  {
    std::lock_guard lock(m_shared->mutex);
    // Must be set before the sessions are woken, since it is what their wait condition reads. The
    // lock is released first because Stop takes the channel's mutex.
    m_shared->stopping = true;
  }
  std::vector<oru::objptr_t<HostSession>> live;
  {
    std::lock_guard lock(g_live_mutex);
    live.swap(g_live);
  }
  for (auto& session : live) session->Stop();
}

void HostProgramDouble::Register(const std::u16string& image) {
  // The program captures the shared state rather than this object, as the table entry and running
  // hosts can outlive the double.
  std::shared_ptr<Shared> shared = m_shared;
  win32::RegisterProcessProgram(image, [shared](win32::ChildProcess& process) { return RunHost(shared, process); });
}

std::vector<std::string> HostProgramDouble::RegistryCalls() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->registry_calls;
}

std::vector<std::string> HostProgramDouble::Requests() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->requests;
}

// Counts Register, Ping and Unregister lines together since construction, and waits without a
// timeout.
void HostProgramDouble::AwaitRegistryCalls(size_t count) const {
  std::unique_lock lock(m_shared->mutex);
  m_shared->changed.wait(lock, [&] { return m_shared->registry_calls.size() >= count; });
}

std::vector<std::u16string> HostScript(uint32_t verdict, int64_t ttl, std::vector<std::u16string> more) {
  auto wide = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
  std::vector<std::u16string> script = {u"SD_VERDICT=" + wide(std::to_string(verdict)),
                                        u"SD_TTL=" + wide(std::to_string(ttl))};
  // The extra entries go last, so an SD_VERDICT or SD_TTL among them replaces the one built from
  // the arguments.
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

}  // namespace halcor_common::secure_desktop::test
