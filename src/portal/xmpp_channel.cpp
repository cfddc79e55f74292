/*
 * Sends messages to one bot over XMPP and routes the answers back to the handlers given with them.
 * A send call puts a record with a fresh id on m_queue and posts a pipeline task, which returns
 * unless the channel is initialised and connected, and otherwise stamps the queued messages and
 * passes them to the transport. Sent records stay in m_pending under their id until an ack, a
 * result or a response removes them. m_queue_lock guards the queue; m_state_lock guards the flags,
 * the transport and m_pending.
 */
#include "portal/xmpp_channel.h"

#include <cstring>
#include <utility>

#include "portal/public/portal_client.h"
#include "runtime/boundary.h"
#include "runtime/datetime.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "runtime/uuid_text.h"
#include "win32/system/clock.h"
#include "win32/system/guid.h"

namespace hbx::xmpp {

namespace {

constexpr uint32_t kCategoryMask = 0x0FFF0000;
constexpr uint32_t kByValueCategory = 0x40000;
constexpr int32_t kCancelled = static_cast<int32_t>(0x80000051);
constexpr uint32_t kGuidLine = 120;
constexpr uint32_t kSubscribeLine = 210;

std::string Text(const oru::string8_t& s) { return std::string(s.c_str(), s.size()); }

// A handler that cancels one message of its channel.
class CancellableHandler final : public oru::ObjectImpl<ICancellable> {
 public:
  // The handler shares ownership of the channel, which thus lives at least as long. It keeps an id
  // and not a pointer to the record, because the record moves from the queue to m_pending.
  CancellableHandler(XmppChannel* channel, oru::string8_t id)
      : m_channel(oru::objptr_t<XmppChannel>::share(channel)), m_id(std::move(id)) {}
  oru::result_t Cancel() override { return m_channel->CancelMessage(m_id); }

 private:
  ~CancellableHandler() override = default;
  oru::objptr_t<XmppChannel> m_channel;
  oru::string8_t m_id;
};

}  // namespace

// Depth-first search for the first embedded CommonInfo, returning its byte offset from the start
// of the outermost structure. Offsets add up on the way back: a field at 16 whose structure holds
// CommonInfo at 8 gives 24. The descriptor passed in is not itself tested, so a caller must check
// for a bare CommonInfo first.
std::optional<uint32_t> FindCommonInfo(const oru::SerObjDescriptor* descriptor) {
  if (descriptor == nullptr || descriptor->fields == nullptr) return std::nullopt;
  for (const oru::SerFieldDescriptor* f = descriptor->fields; !f->is_end(); ++f) {
    const oru::SerFieldDescriptor* nested = f->GetNestedDescriptor();
    const uint32_t kind = nested != nullptr ? nested->flags : f->flags;
    // Adding offsets works just for parts stored inside their parent, so fields of other
    // categories are skipped. The mask drops the low 16 bits: flags of 0x40008 pass, 0x50000 do
    // not.
    if ((kind & kCategoryMask) != kByValueCategory) continue;
    if (f->type == CommonInfo_SerObjTraits::eIID) return f->offset;
    if (nested == nullptr || nested->descriptor_slot == nullptr) continue;
    if (const std::optional<uint32_t> inner = FindCommonInfo(*nested->descriptor_slot)) return f->offset + *inner;
  }
  return std::nullopt;
}

// Joins the structure's name, an underscore and a new GUID; without a name the id starts with the
// underscore. Answers and cancels are matched by this id, so it must differ per message.
oru::string8_t MakeMessageId(const oru::anydescrptr_holder_t<>& message) {
  win32::GUID guid{};
  const win32::HRESULT hr = win32::CoCreateGuid(&guid);
  if (hr < 0) throw oru::CheckResultFailedException(kXmppChannelSource, kGuidLine, hr);
  uint8_t bytes[16];
  static_assert(sizeof(guid) == sizeof(bytes));
  std::memcpy(bytes, &guid, sizeof(bytes));
  const oru::SerObjDescriptor* d = message.descriptor();
  oru::string8_t id = d != nullptr && d->name != nullptr ? d->name : "";
  id += "_";
  id += oru::UuidToString8(bytes);
  return id;
}

// The public send calls set at most one of the three handlers, so an outcome is reported once; a
// message sent without a handler ends silently.
void PendingMessage::NotifyResult(int32_t code) const {
  if (resultHandler) resultHandler->OnResult(code);
  if (ackHandler) ackHandler->OnResult(code);
  if (responseHandler) responseHandler->OnResult(code);
}

XmppChannel::XmppChannel(oru::IServiceLocator* locator, IXmppConnectionEventsSubscription* connections,
                         const XmppSendOptions& options, const oru::string8_t& product_version, bool initialized,
                         bool connected)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(oru::GetInterfaceChecked<oru::ITracer>(locator)),
      m_options(options),
      m_product_version(product_version),
      m_prefix("bl\t[XmppChannel]\tBot: " + Text(options.jid) + " "),
      m_pipeline(locator, m_tracer.get()) {
  const oru::result_t rc = m_connection_events.Begin(connections, static_cast<IXmppConnectionEvents*>(this));
  if (rc < 0) throw oru::CheckResultFailedException(kXmppChannelSource, kSubscribeLine, rc);
  // The state known at construction is replayed through the event methods, so the transport is set
  // up and sending starts as after a real event.
  if (initialized) OnInitialized();
  if (connected) OnConnectionStatusChanged(true);
}

XmppChannel::~XmppChannel() {
  // The events post pipeline tasks, so they are ended before the pipeline is shut down; the tasks
  // hold a bare this and must not outlive the channel.
  m_connection_events.End();
  m_message_events.End();
  m_pipeline.Shutdown();
}

void XmppChannel::Trace(uint32_t level, const std::function<void(oru::detail::TraceStream&)>& write) const {
  oru::detail::Trace(m_tracer.get(), level, [&](oru::detail::TraceStream& s) {
    s << m_prefix.c_str();
    write(s);
  });
}

oru::result_t XmppChannel::SendMessage(const oru::anydescrptr_holder_t<>& message, IXmppResultHandler* handler) {
  return oru::CallAtBoundary(m_tracer.get(), "SendMessage: ",
                             [&] { return Queue(message, kWaitResult, handler, nullptr, nullptr, nullptr); });
}

oru::result_t XmppChannel::SendMessageWaitAck(const oru::anydescrptr_holder_t<>& message, IXmppAckHandler* handler,
                                              ICancellable** cancellable) {
  return oru::CallAtBoundary(m_tracer.get(), "SendMessageWaitAck: ",
                             [&] { return Queue(message, kWaitAck, nullptr, handler, nullptr, cancellable); });
}

oru::result_t XmppChannel::SendMessageWaitResponse(const oru::anydescrptr_holder_t<>& message,
                                                   IXmppResponseHandler* handler, ICancellable** cancellable) {
  return oru::CallAtBoundary(m_tracer.get(), "SendMessageWaitResponse: ", [&] {
    return Queue(message, kWaitResponse, nullptr, nullptr, handler, cancellable);
  });
}

// Common path of the three send calls. sOk means the message is queued, not sent; how it ends is
// told to the handler later.
oru::result_t XmppChannel::Queue(const oru::anydescrptr_holder_t<>& message, uint32_t strategy,
                                 IXmppResultHandler* result, IXmppAckHandler* ack, IXmppResponseHandler* response,
                                 ICancellable** cancellable) {
  {
    std::lock_guard lock(m_queue_lock);
    QueuedMessage record;
    record.pending.id = MakeMessageId(message);
    record.pending.resultHandler = oru::objptr_t<IXmppResultHandler>::share(result);
    record.pending.ackHandler = oru::objptr_t<IXmppAckHandler>::share(ack);
    record.pending.responseHandler = oru::objptr_t<IXmppResponseHandler>::share(response);
    oru::IAllocator* allocator = nullptr;
    m_locator->GetInterface(oru::IAllocator::iid, 0, reinterpret_cast<void**>(&allocator));
    const oru::objptr_t<oru::IAllocator> held(allocator);
    record.message.assign(message, held.get());
    record.waitStrategy = strategy;
    if (cancellable != nullptr) {
      *cancellable = nullptr;
      oru::result_t rc = oru::eOutOfMemory;
      try {
        const oru::objptr_t<CancellableHandler> handler(new CancellableHandler(this, record.pending.id));
        rc = handler->QueryInterface(ICancellable::iid, reinterpret_cast<void**>(cancellable));
      } catch (...) {
        rc = oru::ManageException(m_tracer.get(), nullptr);
      }
      // Failing to make the cancel handle is traced, and the message is queued all the same.
      if (rc < 0) Trace(300, [&](auto& s) { s << "Can't create cancellable handler, result - " << oru::detail::HexValue32(rc); });
    }
    Trace(700, [&](auto& s) { s << "Added message with " << strategy << " wait strategy"; });
    m_queue.push_back(std::move(record));
  }
  PostSending();
  return oru::sOk;
}

oru::result_t XmppChannel::PostSending() {
  // The state lock must be re-entrant: OnInitialized and OnConnectionStatusChanged call this while
  // holding it. A task posted while offline returns at its first check and leaves the queue whole.
  std::lock_guard lock(m_state_lock);
  const oru::objptr_t<product_platform::PipelineTask> task(
      new product_platform::PipelineTask(m_tracer.get(), [this] { SendMessages(); }, "SendMessages"));
  return m_pipeline.Post(task.get());
}

void XmppChannel::SendMessages() {
  // Lives outside the try so that the outer catch can still notify messages taken off the queue
  // but not yet sent.
  std::deque<QueuedMessage> local;
  try {
    for (;;) {
      {
        std::lock_guard lock(m_state_lock);
        if (!m_initialized || !m_connected) return;
      }
      Trace(700, [](auto& s) { s << "Start trying sending messages"; });
      {
        std::lock_guard lock(m_queue_lock);
        // Swapping takes the whole batch in one step, so senders are not blocked while it goes
        // out. The outer loop then looks again and ends when nothing new has come in.
        local.swap(m_queue);
      }
      if (local.empty()) return;
      while (!local.empty()) {
        QueuedMessage record = std::move(local.front());
        local.pop_front();
        // Stamped at sending, not at queueing, so a message that waited offline carries the time
        // it left.
        bl::FillCommonInfo(record.message, m_locator.get(), m_product_version);
        XmppSendOptions options = m_options;
        options.waitStrategy = record.waitStrategy;
        std::lock_guard lock(m_state_lock);
        const std::string key = Text(record.pending.id);
        oru::result_t rc = oru::sOk;
        try {
          // Entered before Send, since an answer may come back before Send returns. It is a copy:
          // the record's own handlers are needed below if the send fails.
          m_pending[key] = record.pending;
          // The transport sees the channel's copy, without its allocator.
          const oru::anydescrptr_holder_t<> shared(record.message.value(), record.message.descriptor(), nullptr);
          rc = m_transport ? m_transport->Send(shared, options, record.pending.id) : oru::eNoInterface;
        } catch (...) {
          rc = oru::ManageException(m_tracer.get(), "SendMessages: ");
          m_pending.erase(key);
          // This message and every one taken with it still hear how they ended.
          record.pending.NotifyResult(rc);
          for (const QueuedMessage& left : local) left.pending.NotifyResult(rc);
          return;
        }
        // A refused message ends here and the loop goes on with the next, unlike the exception
        // path, which ends the whole batch.
        if (rc < 0) {
          m_pending.erase(key);
          Trace(300, [&](auto& s) { s << "Can't send xmpp message - " << oru::detail::HexValue32(rc); });
          record.pending.NotifyResult(rc);
        }
        Trace(700, [&](auto& s) {
          s << "Send message " << record.pending.id << " with " << record.waitStrategy
            << " strategy. Queue size: " << static_cast<uint32_t>(local.size());
        });
      }
    }
  } catch (...) {
    const oru::result_t rc = oru::ManageException(m_tracer.get(), "SendMessages: ");
    for (const QueuedMessage& left : local) left.pending.NotifyResult(rc);
  }
}

oru::result_t XmppChannel::OnInitialized() {
  return oru::CallAtBoundary(m_tracer.get(), "OnInitialized: ", [&] {
    std::lock_guard lock(m_state_lock);
    if (m_initialized) return oru::sOk;
    m_initialized = true;
    // The lock keeps SendMessages from seeing m_initialized set while m_transport is still being
    // fetched.
    m_transport = oru::GetInterfaceChecked<IXmppTransport>(m_locator.get());
    const oru::objptr_t<IXmppMessageEventsSubscription> events =
        oru::GetInterfaceChecked<IXmppMessageEventsSubscription>(m_locator.get());
    oru::CheckResult(m_message_events.Begin(events.get(), static_cast<IXmppMessageEvents*>(this)),
                     kXmppChannelSource, kSubscribeLine);
    return PostSending();
  });
}

oru::result_t XmppChannel::OnConnectionStatusChanged(bool connected) {
  return oru::CallAtBoundary(m_tracer.get(), "OnConnectionStatusChanged: ", [&] {
    std::lock_guard lock(m_state_lock);
    // Repeats are ignored. Going offline posts nothing; going online posts the task that sends
    // what has queued up.
    if (connected == m_connected) return oru::sOk;
    m_connected = connected;
    return connected ? PostSending() : oru::sOk;
  });
}

oru::result_t XmppChannel::OnAck(const oru::string8_t& id) {
  return oru::CallAtBoundary(m_tracer.get(), "OnAck: ", [&] {
    oru::objptr_t<IXmppAckHandler> handler;
    {
      std::lock_guard lock(m_state_lock);
      const auto it = m_pending.find(Text(id));
      if (it == m_pending.end()) return oru::sFalse;
      // The handler is moved out under the lock and called after its release, so a slow handler
      // does not hold up the channel. Erasing the entry makes a second ack for the id return
      // sFalse.
      handler = std::move(it->second.ackHandler);
      m_pending.erase(it);
    }
    if (handler) {
      Trace(700, [&](auto& s) { s << "Xmpp ack arrived: " << id; });
      handler->OnAck();
    }
    return oru::sOk;
  });
}

oru::result_t XmppChannel::OnResult(const oru::string8_t& id, int32_t result) {
  return oru::CallAtBoundary(m_tracer.get(), "OnResult: ", [&] {
    PendingMessage entry;
    {
      std::lock_guard lock(m_state_lock);
      const auto it = m_pending.find(Text(id));
      if (it == m_pending.end()) return oru::sFalse;
      Trace(700, [&](auto& s) { s << "Xmpp result arrived: " << id << " code - " << result; });
      entry = std::move(it->second);
      m_pending.erase(it);
    }
    entry.NotifyResult(result);
    return oru::sOk;
  });
}

oru::result_t XmppChannel::OnMessage(const oru::string8_t& id, const oru::string8_t& from_jid,
                                     const oru::anydescrptr_holder_t<>& message) {
  return oru::CallAtBoundary(m_tracer.get(), "OnMessage: ", [&] {
    oru::IAllocator* allocator = nullptr;
    m_locator->GetInterface(oru::IAllocator::iid, 0, reinterpret_cast<void**>(&allocator));
    const oru::objptr_t<oru::IAllocator> held(allocator);
    oru::anydescrptr_holder_t<> copy;
    copy.assign(message, held.get());
    oru::objptr_t<IXmppResponseHandler> handler;
    {
      std::lock_guard lock(m_state_lock);
      // The sender is checked before the lookup, so a message from another jid cannot use up the
      // pending entry of a request to this bot.
      if (Text(from_jid) != Text(m_options.jid)) return oru::sFalse;
      const auto it = m_pending.find(Text(id));
      // An id with no entry still yields sOk, unlike in OnAck and OnResult; the handler stays
      // empty and the message is dropped.
      if (it != m_pending.end()) {
        handler = std::move(it->second.responseHandler);
        m_pending.erase(it);
      }
    }
    if (handler) {
      Trace(700, [&](auto& s) { s << "Xmpp message arrived: " << id << " from jid: " << from_jid; });
      handler->OnResponse(copy);
    }
    return oru::sOk;
  });
}

// A message still in the queue is removed and its handler gets kCancelled at once. For one already
// in m_pending the transport is asked to cancel, and the entry stays there until an event ends it.
// An id found in neither place returns sOk, so cancelling a finished message is no error.
oru::result_t XmppChannel::CancelMessage(const oru::string8_t& id) {
  return oru::CallAtBoundary(m_tracer.get(), "CancelMessage: ", [&] {
    {
      std::lock_guard lock(m_queue_lock);
      for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (Text(it->pending.id) != Text(id)) continue;
        Trace(700, [&](auto& s) { s << "Remove message " << id << " from pending"; });
        it->pending.NotifyResult(kCancelled);
        m_queue.erase(it);
        return oru::sOk;
      }
    }
    std::lock_guard lock(m_state_lock);
    if (m_pending.find(Text(id)) == m_pending.end()) return oru::sOk;
    Trace(700, [&](auto& s) { s << "Canceling message " << id; });
    return m_transport ? m_transport->Cancel(id) : oru::eNoInterface;
  });
}

}  // namespace hbx::xmpp

namespace bl {

void FillCommonInfo(oru::anydescrptr_holder_t<>& message, oru::IServiceLocator* locator,
                    const oru::string8_t& product_version) noexcept {
  try {
    if (message.empty()) return;
    const oru::SerObjDescriptor* d = message.descriptor();
    std::optional<uint32_t> at;
    // The search looks at fields, so a message that is itself a CommonInfo is caught here, at
    // offset 0.
    if (d != nullptr && d->serid == hbx::xmpp::CommonInfo_SerObjTraits::eIID) {
      at = 0;
    } else {
      at = hbx::xmpp::FindCommonInfo(d);
    }
    // Only a CommonInfo part is ours to write; other structures keep every field.
    if (!at) return;
    auto* common =
        reinterpret_cast<hbx::xmpp::CommonInfo*>(static_cast<uint8_t*>(message.value()) + *at);
    common->productVersion = product_version;
    win32::FILETIME now{};
    win32::GetSystemTimeAsFileTime(&now);
    const uint64_t utc = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    common->sendTime = utc;
    // Local minus UTC in FILETIME's 100-nanosecond steps. Both sides are made signed first because
    // zones behind UTC come out negative: two hours behind is -72000000000.
    common->localOffset = static_cast<int64_t>(oru::datetime::UtcToLocalTime(utc)) - static_cast<int64_t>(utc);
    const oru::objptr_t<hbx::facade::IDeviceInfoProvider> devices =
        oru::GetInterfaceChecked<hbx::facade::IDeviceInfoProvider>(locator);
    hbx::facade::DeviceInfo info;
    // Version and times are already written by now, so a failed lookup leaves just the two type
    // fields as the sender set them.
    if (devices->GetDeviceInfo(&info) < 0) {
      ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 300,
                << "Failed to get GetDevice: incorrect message params are possible");
      return;
    }
    // Values outside the accepted range become 0: device type 13 is kept and 14 turns into 0; for
    // osType the limit is 5.
    common->deviceType = info.deviceType >= 1 && info.deviceType <= 13 ? static_cast<int32_t>(info.deviceType) : 0;
    common->osType = info.osType >= 1 && info.osType <= 5 ? static_cast<int32_t>(info.osType) : 0;
  } catch (...) {
    // The function is noexcept, so the error is handled here and the caller carries on with the
    // fields written so far. Without a locator the tracer stays null.
    oru::ITracer* tracer = nullptr;
    if (locator != nullptr) locator->GetInterface(oru::ITracer::iid, 0, reinterpret_cast<void**>(&tracer));
    const oru::objptr_t<oru::ITracer> held(tracer);
    oru::ManageException(held.get(), "bl::FillCommonInfo");
  }
}

}  // namespace bl
