#include "statistics/dnx_monitor_logic.h"

#include <functional>
#include <type_traits>
#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace dnx {

using oru::ser_flags::kStructVector;
using oru::ser_type::kBool;
using oru::ser_type::kDateTime;
using oru::ser_type::kString8;
using oru::ser_type::kUInt32;

constinit const oru::SerFieldDescriptor kDnxNotificationDataFields[] = {
    oru::SerField(kUInt32, "dnxSegment", 0, ORU_SER_OFFSET_SIZE(DnxNotificationData, dnxSegment)),
    oru::SerField(kString8, "dnxSegmentName", 0, ORU_SER_OFFSET_SIZE(DnxNotificationData, dnxSegmentName)),
    oru::SerField(kBool, "accepted", 0, ORU_SER_OFFSET_SIZE(DnxNotificationData, accepted)),
    oru::SerField(kDateTime, "lastSegmentAcceptedTime", 0,
                  ORU_SER_OFFSET_SIZE(DnxNotificationData, lastSegmentAcceptedTime)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(DnxNotificationData, "DnxNotificationData", kDnxNotificationDataFields);

constinit const oru::SerFieldDescriptor kDnxNotificationDataListFields[] = {
    oru::SerVectorField(DnxNotificationData_SerObjTraits::eIID, "lst", kStructVector,
                        ORU_SER_OFFSET_SIZE(DnxNotificationDataList, lst),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<DnxNotificationData>>::kHelper),
    oru::SerField(kString8, "currentSegmentName", 0, ORU_SER_OFFSET_SIZE(DnxNotificationDataList, currentSegmentName)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(DnxNotificationDataList, "DnxNotificationDataList", kDnxNotificationDataListFields);

namespace {

constexpr uint32_t kSegmentEventsLine = 122;
constexpr uint32_t kDelayedStartLine = 130;
constexpr uint32_t kAppearanceLine = 131;
constexpr uint32_t kListLine = 180;
constexpr uint32_t kLeaveLine = 236;
constexpr int32_t kAlreadyShownLine = 277;
constexpr int32_t kWriteLine = 290;
constexpr int32_t kResolverLine = 302;
constexpr int32_t kResolveLine = 313;

const char* YesNo(bool value) { return value ? "yes" : "no"; }

uint32_t KindOf(const std::optional<DnxSegmentDescription>& side) {
  if (!side) return kDnxSegmentUndefined;
  return side->notification ? kDnxSegmentNational : kDnxSegmentGlobal;
}

const DnxNotificationData* Find(const DnxNotificationDataList& list, const oru::string8_t& name) {
  for (const DnxNotificationData& record : list.lst) {
    if (record.dnxSegmentName.view() == name.view()) return &record;
  }
  return nullptr;
}

DnxNotificationData CurrentRecord(const DnxNotificationDataList& list) {
  const DnxNotificationData* found = Find(list, list.currentSegmentName);
  return found != nullptr ? *found : DnxNotificationData{};
}

uint64_t Now() { return win32::GetClock().SystemTimeAsFileTime(); }

// The callback of one segment alert: its request data and the answer, run
// at most once, through a reference that does not keep the logic alive.
class SwitchedDnxSegmentCallback final : public oru::ObjectImpl<IAlertRequestCallback> {
 public:
  using Answer = std::function<void(oru::result_t)>;

  explicit SwitchedDnxSegmentCallback(Answer answer) : m_answer(std::move(answer)) {}

  void OnResolved(oru::result_t result) override {
    Answer answer;
    {
      std::lock_guard lock(m_mutex);
      answer.swap(m_answer);
    }
    if (answer) answer(result);
  }
  void OnPend(uint32_t) override {}

  AlertRequestRef GetAnyPtrFromRequest() { return {&m_request, kSwitchedDnxSegmentRequestSerId, nullptr}; }

 private:
  ~SwitchedDnxSegmentCallback() override = default;

  SwitchedDnxSegmentRequest m_request;  // kind 2, no name
  std::mutex m_mutex;
  Answer m_answer;
};

// Each refused subscription names its own line.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    static_assert(std::is_same_v<E, bl_lib::IDelayedStartupEvents> || std::is_same_v<E, IAskActionAppearanceEvents>);
    oru::CheckResult(result, kDnxMonitorLogicSource,
                     std::is_same_v<E, bl_lib::IDelayedStartupEvents> ? kDelayedStartLine : kAppearanceLine);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kDnxMonitorLogicRegistration =
    product_platform::DeclareLogic<DNXMonitorLogic, product_platform::Requires<bl::IPersistentStorage>,
                                   product_platform::Fires<IDnxSegmentSwitchedEvents>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kDnxMonitorLogicClassId});

DnxNotificationData& FindOrAdd(DnxNotificationDataList& list, const oru::string8_t& name) {
  for (DnxNotificationData& record : list.lst) {
    if (record.dnxSegmentName.view() == name.view()) return record;
  }
  DnxNotificationData added;
  added.dnxSegmentName = name;
  list.lst.push_back(std::move(added));
  return list.lst.back();
}

DNXMonitorLogic::DNXMonitorLogic(product_platform::LogicContext* context) : LogicImpl(context, "DNXMonitorLogic") {
  oru::CheckResult(SubscribeThrough<IDnxSegmentEventsSubscription>(IDnxSegmentEvents::iid,
                                                                   IDnxSegmentEventsSubscription::iid,
                                                                   static_cast<IDnxSegmentEvents*>(this)),
                   kDnxMonitorLogicSource, kSegmentEventsLine);
}

void DNXMonitorLogic::AcquireDependencies() { GetInterfaceLazy(m_storage); }

bool DNXMonitorLogic::IsStopping() const {
  return context()->core() != nullptr && context()->core()->IsStopping();
}

bl::IPersistentStructure* DNXMonitorLogic::List() {
  std::lock_guard lock(state_lock());
  if (!m_list) {
    DnxNotificationDataList empty;
    const oru::anydescrptr_holder_t<> initial(&empty, DnxNotificationDataList_SerObjTraits::descriptor, nullptr);
    m_list.attach(GetInterfaceLazy(m_storage)->GetStructure(kDnxMonitorNode, kDnxNotificationDataListName, initial));
    oru::Check(static_cast<bool>(m_list), kDnxMonitorLogicSource, kListLine);
  }
  return m_list.get();
}

DnxNotificationDataList DNXMonitorLogic::ReadList() {
  bl::IPersistentStructure* value = List();
  value->Lock();
  DnxNotificationDataList copy;
  bool expected = false;
  try {
    const oru::anydescrptr_holder_t<> stored = value->Get();
    if (const DnxNotificationDataList* list = stored.get<DnxNotificationDataList>()) {
      copy = *list;
      expected = true;
    }
  } catch (...) {
    value->Unlock();
    throw;
  }
  value->Unlock();
  if (!expected) {
    throw oru::CheckFailedException(kDnxMonitorLogicSource, kListLine,
                                    oru::string16_t(u"Got unexpected type of serializable object from persistent data"));
  }
  return copy;
}

oru::result_t DNXMonitorLogic::WriteList(const DnxNotificationDataList& list) {
  const oru::anydescrptr_holder_t<> holder(const_cast<DnxNotificationDataList*>(&list),
                                           DnxNotificationDataList_SerObjTraits::descriptor, nullptr);
  const oru::result_t rc = List()->Set(holder);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(tracer(), {kDnxMonitorLogicSource, kWriteLine, "m_data.Set(data)", "ORU_SUCCEEDED"},
                                   rc);
  }
  return rc;
}

void DNXMonitorLogic::OnDelayedStartup() {
  try {
    std::lock_guard segment(m_segment_lock);
    DnxNotificationDataList list;
    {
      std::lock_guard lock(state_lock());
      list = ReadList();
    }
    const DnxNotificationData current = CurrentRecord(list);
    oru::detail::Trace(tracer(), 700, [&](oru::detail::TraceStream& s) {
      s << "notificationDataList on startup, current = " << list.currentSegmentName << ", data ";
      for (const DnxNotificationData& r : list.lst) {
        s << "( segment " << r.dnxSegment << ", segmentName " << r.dnxSegmentName << ", accepted "
          << YesNo(r.accepted) << ", lasttime " << oru::detail::FileTimeValue(r.lastSegmentAcceptedTime) << " )";
      }
    });

    DnxSegmentDescription answer;
    bool answered = false;
    oru::objptr_t<IDnxSegmentProvider> provider;
    if (locator()->GetInterface(IDnxSegmentProvider::iid, 0, provider.put_void()) >= 0 && provider) {
      answered = provider->GetCurrentSegment(&answer) >= 0;
    }
    if (answered && answer.notification && answer.name.view() != current.dnxSegmentName.view()) {
      {
        std::lock_guard lock(state_lock());
        DnxNotificationDataList changed = ReadList();
        FindOrAdd(changed, answer.name).dnxSegment = kDnxSegmentNational;
        changed.currentSegmentName = answer.name;
        // What is not stored is not current: asking would name another segment.
        if (oru::Failed(WriteList(changed))) return;
      }
      ORU_TRACE(tracer(), 700, << "new segment on startup is \"" << answer.name << "\"");
      AskSwitchedSegment();
      return;
    }
    if (current.dnxSegment == kDnxSegmentNational) AskSwitchedSegment();
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t DNXMonitorLogic::OnSegmentSwitched(const DnxSegmentSwitch& change) {
  try {
    std::lock_guard segment(m_segment_lock);
    const auto side = [](oru::detail::TraceStream& s, const std::optional<DnxSegmentDescription>& d) {
      if (!d) {
        s << "undefined";
      } else {
        s << d->name << " notification - " << YesNo(d->notification);
      }
    };
    oru::detail::Trace(tracer(), 700, [&](oru::detail::TraceStream& s) {
      s << "DNX segment switched. old: ";
      side(s, change.oldSegment);
      s << ", new: ";
      side(s, change.newSegment);
    });
    HandleSegmentSwitch(change);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void DNXMonitorLogic::HandleSegmentSwitch(const DnxSegmentSwitch& change) {
  const uint32_t old_kind = KindOf(change.oldSegment);
  const uint32_t new_kind = KindOf(change.newSegment);
  if (old_kind == kDnxSegmentUndefined || new_kind == kDnxSegmentUndefined) return;
  if (change.oldSegment->name.view() == change.newSegment->name.view()) return;
  {
    std::lock_guard lock(state_lock());
    DnxNotificationDataList list = ReadList();
    FindOrAdd(list, change.newSegment->name).dnxSegment = new_kind;
    list.currentSegmentName = change.newSegment->name;
    // Subscribers hear only of a switch the list holds; the next one decides again.
    if (oru::Failed(WriteList(list))) return;
  }
  const oru::result_t rc = LeaveNotGlobalSegment(true);
  if (new_kind != kDnxSegmentNational) return;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kDnxMonitorLogicSource, kLeaveLine, rc);
  AskSwitchedSegment();
}

void DNXMonitorLogic::AskSwitchedSegment() {
  const uint64_t now = Now();
  DnxNotificationData record;
  {
    std::lock_guard lock(state_lock());
    record = CurrentRecord(ReadList());
  }
  if (record.accepted) {
    // A time set back (a negative age) does not ask either.
    const int64_t age = static_cast<int64_t>(now - record.lastSegmentAcceptedTime);
    if (age <= kSegmentAcceptancePeriod) return;
  }
  FireSegmentSwitched(kDnxSegmentNational, record.dnxSegmentName);
  {
    std::lock_guard lock(state_lock());
    if (m_pendingAlert) {
      const oru::detail::CheckLocation location{kDnxMonitorLogicSource, kAlreadyShownLine,
                                                "m_pendingAlert ? oru::eAlreadyDone : oru::sOk",
                                                "ORU_SUCCEEDED(_result)"};
      ORU_TRACE(tracer(), 300, << location << "result = " << oru::detail::MakeResultFormatter(oru::eAlreadyDone)
                               << " Alert already showed");
      return;
    }
  }
  TaskDescriptor task{oru::string16_t(u"AskSwitchedDNXSegmentRequest"), oru::string16_t(u"AskSwitchedDNXSegmentRequest"),
                      0};
  const product_platform::SelfPtr self = GetSelfPtr();
  const oru::string8_t name = record.dnxSegmentName;
  oru::objptr_t<SwitchedDnxSegmentCallback> callback(
      new SwitchedDnxSegmentCallback([self, name](oru::result_t result) {
        const boost::shared_ptr<product_platform::LogicBaseImpl> logic = self.lock();
        if (logic) static_cast<DNXMonitorLogic*>(logic.get())->OnAlertAnswer(result, name);
      }));

  oru::objptr_t<IAlertRequestResolver> resolver;
  oru::result_t rc = locator()->GetInterface(IAlertRequestResolver::iid, 0, resolver.put_void());
  if (rc >= 0 && !resolver) rc = oru::eNoInterface;
  if (rc < 0) {
    oru::detail::TraceFailedResult(tracer(),
                                   {kDnxMonitorLogicSource, kResolverLine,
                                    "oru::GetInterface(GetServiceLocator(), requestResolver.Ref())", "ORU_SUCCEEDED"},
                                   rc);
    return;
  }
  if (IsStopping()) return;
  oru::objptr_t<ICancellable> pending;
  rc = resolver->ResolveAsync(task, callback->GetAnyPtrFromRequest(), callback.get(), pending.put());
  if (rc < 0) {
    oru::detail::TraceFailedResult(
        tracer(),
        {kDnxMonitorLogicSource, kResolveLine,
         "requestResolver->ResolveAsync(taskDescriptor, callback->GetAnyPtrFromRequest(), callback, "
         "pendingAlert.Ref())",
         "ORU_SUCCEEDED"},
        rc);
    return;
  }
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 800, << "new alert " << oru::detail::HexValue32(static_cast<uint32_t>(
                                                  reinterpret_cast<uintptr_t>(pending.get()))));
  m_pendingAlert = std::move(pending);
}

void DNXMonitorLogic::OnAlertAnswer(oru::result_t result, const oru::string8_t& name) {
  try {
    if (result != oru::sOk) {
      ORU_TRACE(tracer(), 500, << "Unexpected result: " << oru::detail::HexValue32(static_cast<uint32_t>(result)));
      return;
    }
    ORU_TRACE(tracer(), 700, << "Accept national DNX segment");
    AcceptSegment(kDnxSegmentNational, name, false);
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t DNXMonitorLogic::AcceptSegment(uint32_t kind, const oru::string8_t& name) {
  try {
    return AcceptSegment(kind, name, true);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t DNXMonitorLogic::AcceptSegment(uint32_t kind, const oru::string8_t& name, bool cancel) {
  ORU_TRACE(tracer(), 700, << "Accept segment " << kind);
  oru::result_t written = oru::sOk;
  oru::objptr_t<ICancellable> answered;
  {
    std::lock_guard lock(state_lock());
    DnxNotificationDataList list = ReadList();
    DnxNotificationData& record = FindOrAdd(list, name);
    record.dnxSegment = kind;
    record.accepted = true;
    record.lastSegmentAcceptedTime = Now();
    written = WriteList(list);
    // An answered alert is over even when its acceptance could not be kept,
    // so that the next start asks again.
    if (oru::Failed(written) && !cancel) answered = std::move(m_pendingAlert);
  }
  // The acceptance was not kept: the notification stays, the caller hears why.
  if (oru::Failed(written)) return written;
  return LeaveNotGlobalSegment(cancel);
}

oru::result_t DNXMonitorLogic::LeaveNotGlobalSegment(bool cancel) {
  oru::objptr_t<ICancellable> taken;
  {
    std::lock_guard lock(state_lock());
    taken = std::move(m_pendingAlert);
  }
  ORU_TRACE(tracer(), 700, << "LeaveNotGlobalDNXSegment "
                           << oru::detail::HexValue32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(taken.get())))
                           << ", cancelAlert " << YesNo(cancel));
  FireSegmentSwitched(kDnxSegmentGlobal, oru::string8_t());
  if (taken && cancel) taken->Cancel();
  return oru::sOk;
}

void DNXMonitorLogic::FireSegmentSwitched(uint32_t kind, const oru::string8_t& name) {
  product_platform::IEventsDispatcher* dispatcher = m_switched_events.Get(locator(), IDnxSegmentSwitchedEvents::iid);
  if (dispatcher == nullptr) return;
  product_platform::FireEvent(dispatcher, &IDnxSegmentSwitchedEvents::OnDnxSegmentSwitched, kind, name);
}

void DNXMonitorLogic::AdjustAppearance(cSerializable* action, uint32_t, GuiId*, uint32_t* wait_for_ui) {
  if (action != nullptr && wait_for_ui != nullptr && action->IsBasedOn(kSwitchedSegmentActionSerId)) *wait_for_ui = 1;
}

}  // namespace dnx
