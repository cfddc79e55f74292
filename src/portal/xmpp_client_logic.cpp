#include "portal/xmpp_client_logic.h"

#include <string>
#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"

namespace hbx::xmpp {

namespace {

constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kInvalidState = static_cast<oru::result_t>(0x8000006A);
constexpr uint32_t kReplySubscribeLine = 330;
constexpr uint32_t kCreateChannelLine = 250;

std::string Text(const oru::string8_t& s) { return std::string(s.c_str(), s.size()); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

constinit const product_platform::LogicRegistration kXmppClientLogicRegistration =
    product_platform::DeclareLogic<XmppClientLogic>({.clsid = kXmppClientLogicClassId});

bool IsTrustedSender(const std::string& from_jid, const std::string& server_domain, const std::string& trusted) {
  const std::string_view bare = std::string_view(from_jid).substr(0, from_jid.find('/'));
  if (bare.empty()) return false;
  if (!server_domain.empty() && SameAscii(bare, server_domain)) return true;
  std::string_view rest(trusted);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view entry = Trimmed(rest.substr(0, end));
    if (!entry.empty() && SameAscii(bare, entry)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// --- XmppReply ---

XmppReply::XmppReply(oru::IServiceLocator* locator, IXmppConnectionEventsSubscription* connections,
                     oru::string8_t id, oru::string8_t from_jid, oru::string8_t product_version)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_allocator(oru::GetInterfaceChecked<oru::IAllocator>(locator)),
      m_tracer(oru::GetInterfaceChecked<oru::ITracer>(locator)),
      m_id(std::move(id)),
      m_product_version(std::move(product_version)),
      m_from_jid(std::move(from_jid)),
      m_pipeline(locator, m_tracer.get()),
      m_transport(oru::GetInterfaceChecked<IXmppTransport>(locator)) {
  oru::CheckResult(m_connection_events.Begin(connections, static_cast<IXmppConnectionEvents*>(this)),
                   kXmppClientLogicSource, kReplySubscribeLine);
}

XmppReply::~XmppReply() {
  m_connection_events.End();
  m_pipeline.Shutdown();
}

oru::result_t XmppReply::PostSending() {
  const oru::objptr_t<product_platform::PipelineTask> task(new product_platform::PipelineTask(
      m_tracer.get(), [this] { SendStored(); }, "SendMessage"));
  return m_pipeline.Post(task.get());
}

oru::result_t XmppReply::Reply(const oru::anydescrptr_holder_t<>& message) {
  return oru::CallAtBoundary(m_tracer.get(), "Reply: ", [&] {
    std::lock_guard lock(m_lock);
    if (m_sent) return oru::eAlreadyDone;
    QueuedMessage record;
    record.pending.id = m_id;
    record.message.assign(message, m_allocator.get());
    record.waitStrategy = kWaitResult;
    m_stored = std::move(record);
    return m_connected ? PostSending() : oru::sOk;
  });
}

oru::result_t XmppReply::OnConnectionStatusChanged(bool connected) {
  return oru::CallAtBoundary(m_tracer.get(), "OnConnectionStatusChanged: ", [&] {
    std::lock_guard lock(m_lock);
    if (connected == m_connected) return oru::sOk;
    m_connected = connected;
    return connected && m_stored ? PostSending() : oru::sOk;
  });
}

oru::result_t XmppReply::SendStored() {
  return oru::CallAtBoundary(m_tracer.get(), "SendMessage: ", [&] {
    std::lock_guard lock(m_lock);
    if (!m_connected || !m_stored || m_sent) return kInvalidState;
    oru::anydescrptr_holder_t<> copy;
    copy.assign(m_stored->message, m_allocator.get());
    bl::FillCommonInfo(copy, m_locator.get(), m_product_version);
    XmppSendOptions options;
    options.jid = m_from_jid;
    options.waitStrategy = kWaitResult;
    const oru::anydescrptr_holder_t<> shared(copy.value(), copy.descriptor(), nullptr);
    const oru::result_t rc = m_transport ? m_transport->Send(shared, options, m_id) : oru::eNoInterface;
    // A reply that could not go out is not tried again.
    m_sent = true;
    m_stored.reset();
    m_transport.reset();
    return rc;
  });
}

// --- XmppClientLogic ---

XmppClientLogic::XmppClientLogic(product_platform::LogicContext* context) : LogicImpl(context, "XmppClientLogic") {
  environment::ExpandNarrowString(*this, &m_product_version, "%ProductVersion%", "");
  oru::string8_t trusted;
  environment::ExpandNarrowString(*this, &trusted, kTrustedSendersVariable, "");
  m_trusted_senders = Text(trusted);
}

oru::result_t XmppClientLogic::Subscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Subscribe: ", [&] { return m_connection_sinks.Subscribe(sink); });
}

oru::result_t XmppClientLogic::Unsubscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Unsubscribe: ", [&] { return m_connection_sinks.Unsubscribe(sink); });
}

oru::result_t XmppClientLogic::Subscribe(oru::types::serid_t serid, IXmppMessageHandler* handler) {
  return oru::CallAtBoundary(tracer(), "Subscribe: ", [&] {
    if (handler == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(state_lock());
    m_subscribers[serid] = oru::objptr_t<IXmppMessageHandler>::share(handler);
    return oru::sOk;
  });
}

oru::result_t XmppClientLogic::Unsubscribe(oru::types::serid_t serid) {
  return oru::CallAtBoundary(tracer(), "Unsubscribe: ", [&] {
    std::lock_guard lock(state_lock());
    return m_subscribers.erase(serid) != 0 ? oru::sOk : oru::eNotFound;
  });
}

void XmppClientLogic::OnDelayedStartup() {
  try {
    {
      std::lock_guard lock(state_lock());
      m_initialized = true;
    }
    ORU_TRACE(tracer(), 700, << "Xmpp channel initialized");
    for (oru::IObject* sink : m_connection_sinks.TakeSnapshot()) static_cast<IXmppConnectionEvents*>(sink)->OnInitialized();
    const oru::objptr_t<IHbxClientInfoProvider> info = oru::GetInterfaceChecked<IHbxClientInfoProvider>(locator());
    uint32_t status = 0;
    oru::CheckResult(info->GetConnectionStatus(&status), kXmppClientLogicSource, 120);
    oru::objptr_t<IXmppTransport> transport = oru::GetInterfaceChecked<IXmppTransport>(locator());
    {
      std::lock_guard lock(state_lock());
      m_transport = std::move(transport);
    }
    HandleStatus(status);
  } catch (...) {
    ManageCurrentException("OnDelayedStartup: ");
  }
}

oru::result_t XmppClientLogic::OnConnectionStatusChanged(const uint32_t& status) {
  return oru::CallAtBoundary(tracer(), "OnConnectionStatusChanged: ", [&] {
    HandleStatus(status);
    return oru::sOk;
  });
}

void XmppClientLogic::HandleStatus(uint32_t status) {
  const bool connected = status == kStatusConnected;
  std::lock_guard lock(state_lock());
  if (connected == m_connected) return;
  m_connected = connected;
  ORU_TRACE(tracer(), 700, << "Connection status changed: " << (connected ? 1u : 0u));
  for (oru::IObject* sink : m_connection_sinks.TakeSnapshot()) {
    static_cast<IXmppConnectionEvents*>(sink)->OnConnectionStatusChanged(connected);
  }
}

oru::result_t XmppClientLogic::CreateChannel(const XmppSendOptions& options, IXmppChannel** channel) {
  return oru::CallAtBoundary(tracer(), "CreateChannel: ", [&] {
    if (channel == nullptr) return oru::eInvalidArgument;
    *channel = nullptr;
    ORU_TRACE(tracer(), 700, << "Creating channel for jid: " << options.jid);
    bool initialized = false;
    bool connected = false;
    {
      std::lock_guard lock(state_lock());
      initialized = m_initialized;
      connected = m_connected;
    }
    oru::result_t rc = oru::eUnexpected;
    try {
      const oru::objptr_t<XmppChannel> made(new XmppChannel(
          locator(), static_cast<IXmppConnectionEventsSubscription*>(this), options, m_product_version, initialized,
          connected));
      rc = made->QueryInterface(IXmppChannel::iid, reinterpret_cast<void**>(channel));
    } catch (...) {
      rc = ManageCurrentException("CreateChannel: ");
    }
    if (rc < 0) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kXmppClientLogicSource, static_cast<int32_t>(kCreateChannelLine), "oru::CreateObject<XmppChannel>(GetServiceLocator(), options, m_productVersion, "
                                     "isInitialized, isConnected) .QueryInterface(channel)", rc);
      return rc;
    }
    return oru::sOk;
  });
}

std::string XmppClientLogic::ServerDomain() {
  oru::objptr_t<IXmppServerIdentity> identity;
  if (locator()->GetInterface(IXmppServerIdentity::iid, 0, identity.put_void()) < 0 || !identity) return {};
  oru::string8_t domain;
  if (identity->GetServerDomain(&domain) < 0) return {};
  return Text(domain);
}

oru::result_t XmppClientLogic::OnMessage(const oru::string8_t& id, const oru::string8_t& from_jid,
                                         const oru::anydescrptr_holder_t<>& message) {
  return oru::CallAtBoundary(tracer(), "OnMessage: ", [&] {
    std::lock_guard lock(state_lock());
    const oru::SerObjDescriptor* d = message.descriptor();
    const oru::types::serid_t serid = d != nullptr ? d->serid : 0;
    ORU_TRACE(tracer(), 700, << "Message arrived " << id << " serid: " << oru::detail::HexValue32(serid));
    if (context()->core() != nullptr && context()->core()->IsStopping()) {
      ORU_TRACE(tracer(), 500, << "Process message " << id << " cancelled when stopping");
      return kCancelled;
    }
    if (!IsTrustedSender(Text(from_jid), ServerDomain(), m_trusted_senders)) {
      ORU_TRACE(tracer(), 300, << "Message " << id << " from unexpected sender " << from_jid << " dropped");
      return oru::eAccessDenied;
    }
    const auto it = m_subscribers.find(serid);
    if (it == m_subscribers.end()) return oru::sOk;
    const oru::objptr_t<XmppReply> reply(new XmppReply(
        locator(), static_cast<IXmppConnectionEventsSubscription*>(this), id, from_jid, m_product_version));
    oru::anydescrptr_holder_t<> copy;
    copy.assign(message, allocator());
    const oru::objptr_t<IXmppMessageHandler> handler = it->second;
    return handler->OnMessage(copy, static_cast<IXmppReply*>(reply.get()));
  });
}

}  // namespace hbx::xmpp
