#include "oru_host/simulations/portal_token_services.h"

#include <utility>

#include "runtime/result.h"
#include "win32/system/clock.h"
#include "oru_host/framework/call_records.h"

namespace oru_host {

struct PortalTokenServices::Operation {
  std::shared_ptr<win32::WaitChannel> channel = std::make_shared<win32::WaitChannel>();
  bool completed = false;  // under channel->mutex
};

namespace {

constexpr oru::result_t kWaitTimedOut = 1;

oru::string16_t Text16(const std::u16string& text) {
  return oru::string16_t(text.c_str(), static_cast<uint32_t>(text.size()));
}

class TokenOperationController final : public oru::UncountedObjectImpl<hbx::IOperationController> {
 public:
  TokenOperationController(oru::objptr_t<PortalTokenServices> services,
                           std::shared_ptr<PortalTokenServices::Operation> operation)
      : m_services(std::move(services)), m_operation(std::move(operation)) {}

  oru::result_t Reserved3() override { return oru::eNotImplemented; }

  oru::result_t Wait(uint32_t timeout_ms) override {
    const oru::result_t rc = m_services->Record("Wait", std::string(1, ' ').append(std::to_string(timeout_ms)));
    if (oru::Failed(rc)) return rc;
    std::unique_lock lock(m_operation->channel->mutex);
    const bool done = win32::GetClock().WaitUntil(m_operation->channel, lock, timeout_ms,
                                                  [this] { return m_operation->completed; });
    return done ? oru::sOk : kWaitTimedOut;
  }

  // Recorded only: a delivery already started still arrives.
  oru::result_t Cancel() override { return m_services->Record("Cancel"); }

 private:
  oru::objptr_t<PortalTokenServices> m_services;
  std::shared_ptr<PortalTokenServices::Operation> m_operation;
};

class TokenProvider final : public oru::UncountedObjectImpl<hbx::IAuthTokenProvider> {
 public:
  explicit TokenProvider(oru::objptr_t<PortalTokenServices> services) : m_services(std::move(services)) {}

  oru::result_t GetAuthTokenAsync(hbx::IAuthTokenCallback* callback, hbx::IOperationController** controller) override {
    const oru::result_t rc = m_services->Record("GetAuthTokenAsync");
    if (oru::Failed(rc)) return rc;
    if (callback == nullptr || controller == nullptr) return oru::eInvalidArgument;
    auto operation = std::make_shared<PortalTokenServices::Operation>();
    m_services->StartCompletion(operation, callback);
    *controller = new TokenOperationController(m_services, std::move(operation));
    return oru::sOk;
  }

 private:
  oru::objptr_t<PortalTokenServices> m_services;
};

}  // namespace

oru::objptr_t<PortalTokenServices> PortalTokenServices::Create() {
  return oru::objptr_t<PortalTokenServices>(new PortalTokenServices());
}

PortalTokenServices::~PortalTokenServices() { WaitCompletionsDelivered(); }

oru::result_t PortalTokenServices::Record(const std::string& name, const std::string& arguments) {
  std::lock_guard lock(m_mutex);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(name + arguments);
  const auto it = m_failures.find(name);
  return it != m_failures.end() ? it->second : oru::sOk;
}

std::vector<std::string> PortalTokenServices::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void PortalTokenServices::FailCall(const std::string& name, oru::result_t result) {
  std::lock_guard lock(m_mutex);
  if (result == 0) {
    m_failures.erase(name);
  } else {
    m_failures[name] = result;
  }
}

void PortalTokenServices::SetAccountInfo(uint32_t role, std::optional<std::u16string> text1,
                                         std::optional<std::u16string> text2) {
  std::lock_guard lock(m_mutex);
  m_account.role = role;
  m_account.text1 = text1 ? std::optional<oru::string16_t>(Text16(*text1)) : std::nullopt;
  m_account.text2 = text2 ? std::optional<oru::string16_t>(Text16(*text2)) : std::nullopt;
}

void PortalTokenServices::ScriptTokenCompletion(oru::result_t result, const std::string& token) {
  std::lock_guard lock(m_mutex);
  m_completions.push_back(Completion{result, token});
}

void PortalTokenServices::WaitCompletionsDelivered() {
  std::vector<win32::PooledWork> work;
  {
    std::lock_guard lock(m_mutex);
    work.swap(m_work);
  }
  for (const win32::PooledWork& item : work) item.Wait();
}

oru::result_t PortalTokenServices::GetAccountInfo(hbx::HbxAccountInfo* info) {
  const oru::result_t rc = Record("GetAccountInfo");
  if (oru::Failed(rc)) return rc;
  if (info == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  *info = m_account;
  return oru::sOk;
}

oru::result_t PortalTokenServices::CreateAuthTokenProvider(hbx::IHbxClient* client,
                                                           hbx::IAuthTokenProvider** provider) {
  const oru::result_t rc = Record("CreateAuthTokenProvider");
  if (oru::Failed(rc)) return rc;
  if (client == nullptr || provider == nullptr) return oru::eInvalidArgument;
  *provider = new TokenProvider(oru::objptr_t<PortalTokenServices>::share(this));
  return oru::sOk;
}

bool PortalTokenServices::StartCompletion(const std::shared_ptr<Operation>& operation,
                                          hbx::IAuthTokenCallback* callback) {
  std::lock_guard lock(m_mutex);
  if (m_completions.empty()) return false;
  Completion completion = std::move(m_completions.front());
  m_completions.pop_front();
  oru::objptr_t<hbx::IAuthTokenCallback> held = oru::objptr_t<hbx::IAuthTokenCallback>::share(callback);
  m_work.emplace_back([operation, held = std::move(held), completion = std::move(completion)]() mutable {
    {
      const oru::string8_t token(completion.token.c_str(), static_cast<uint32_t>(completion.token.size()));
      held->OnCompleted(completion.result, token);
    }
    // The token is the caller's now; the host keeps no copy.
    completion.token.assign(completion.token.size(), '\0');
    completion.token.clear();
    held.reset();
    std::lock_guard done(operation->channel->mutex);
    operation->completed = true;
    operation->channel->cv.notify_all();
  });
  return true;
}

oru::result_t RegisterPortalTokenServices(ServiceLocator& locator, oru::objptr_t<PortalTokenServices>* out) {
  const oru::objptr_t<PortalTokenServices> services = PortalTokenServices::Create();
  const std::pair<oru::iid_t, oru::IObject*> rows[] = {
      {hbx::IHbxAccountInfoProvider::iid, static_cast<hbx::IHbxAccountInfoProvider*>(services.get())},
      {hbx::IAuthTokenProviderFactory::iid, static_cast<hbx::IAuthTokenProviderFactory*>(services.get())},
  };
  for (const auto& [iid, object] : rows) {
    const oru::result_t rc = locator.Register(iid, object);
    if (oru::Failed(rc)) return rc;
  }
  if (out != nullptr) *out = services;
  return oru::sOk;
}

}  // namespace oru_host
