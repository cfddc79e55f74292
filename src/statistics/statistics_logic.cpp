/*
 * Gathers product events and passes them to the statistics transport as records: product states,
 * failed profiles, updater codes, crash dumps, detections and browser events. The constructor
 * fills in missing host hooks and registers the message handlers; OnInitialization then fetches
 * services, refreshes the product info, schedules the first state pass and enables sending. Until
 * that is done OnMessage handles profile states and drops the rest. Error records take one route,
 * through SendErrorInfo inside SendRecord, which adds dates and traces the outcome. Settings,
 * dates, states, profiles and services have a lock each, released before a record is sent.
 */
#include "statistics/statistics_logic.h"

#include <cstring>
#include <utility>

#include "common/environment_variables.h"
#include "common/statistics_sender.h"
#include "core/framework/logic_declaration.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/bl_settings.h"
#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/product_statistics_records.h"
#include "statistics/url_reduction.h"

namespace statistics {

namespace {

using oru::detail::HexValue32;

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/statistics";
constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);
// FilterProductState drops a "not running" state when the Protection profile is in one of these
// two run states.
constexpr uint32_t kProtectionStopped = 0x300021;
constexpr uint32_t kProtectionDisabled = 0xD0;
constexpr const char* kProtectionProfile = "Protection";

// OnUpdaterErrorCode finds an entry by its low 16 bits and sends the full value. The low halves
// must therefore stay distinct: two entries ending in 000C would make the result depend on the
// order of the set.
constexpr uint32_t kUpdaterCodes[] = {0x05DC000B, 0x05DC000C, 0x05DC0027, 0x05DCFF00, 0x85DC0006,
                                      0x85DC000E, 0x85DC0011, 0x85DC0015, 0x85DC0016, 0x85DC001C,
                                      0x85DC001D, 0x85DC001E, 0x85DC0026};

// The BL settings word that switches the sending of updater error codes.
bool SendsUpdaterErrorCodes(const cBLSettings& settings) { return settings.word129 != 0; }

oru::string16_t Wide(const std::string& text) { return oru::text::NarrowToWide(text.c_str(), static_cast<uint32_t>(text.size())); }

// Null is read as an empty path and gives an empty name. A path without a separator comes back
// whole.
oru::string16_t FileNameOf(const char16_t* path) {
  oru::string16_t whole(path != nullptr ? path : u"");
  size_t cut = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == u'\\' || whole[i] == u'/') cut = i + 1;
  }
  return whole.substr(cut);
}

oru::string16_t TextOf(const cStringObj& text) { return oru::string16_t(text.data, text.length); }

// A payload counts when it is a serialisable (size all ones) based on `id`.
const cSerializable* PayloadOf(const product_platform::MessageArgs& message) {
  // A length other than 0xFFFFFFFF marks an ordinary buffer, which must not be read as an object.
  // The pointer returned says nothing about the concrete type, so callers test IsBasedOn before
  // they cast further.
  if (message.buffer == nullptr || message.length == nullptr || *message.length != 0xFFFFFFFF) return nullptr;
  return static_cast<const cSerializable*>(message.buffer);
}

// The run state of a task-manager profile, read through the framework's
// root: its task manager, the profile, the profile's runtime.
oru::result_t ReadProfileRunState(const char* name, uint32_t* state) {
  // Each step needs the object found by the one before. On any failure state is left untouched, so
  // the caller must check the result before using it.
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  const auto get = belvok::ObjectOperation<belvok::GetTaskManagerOp>(root, belvok::kOpGetTaskManager);
  // The root may lack this operation; that is answered as not supported instead of calling through
  // a null pointer.
  if (get == nullptr) return kNotSupported;
  ITaskManager* task_manager = nullptr;
  oru::result_t rc = bv_oru::BelvokErrorToOruResult(get(root, &task_manager));
  if (rc < 0) return rc;
  // A call can succeed and still hand back nothing, so the pointer is tested apart from the
  // result, here and in the two steps that follow.
  if (task_manager == nullptr) return oru::eUnexpected;
  const oru::objptr_t<ITaskManager> held_manager(task_manager);
  ITmObject* profile = nullptr;
  rc = bv_oru::BelvokErrorToOruResult(tm_profile::GetProfile(*held_manager, name, &profile));
  if (rc < 0) return rc;
  if (profile == nullptr) return oru::eUnexpected;
  const oru::objptr_t<ITmObject> held_profile(profile);
  ITmSubObject* runtime = nullptr;
  rc = bv_oru::BelvokErrorToOruResult(tm_profile::GetRuntime(*held_profile, 0, 0, &runtime));
  if (rc < 0) return rc;
  if (runtime == nullptr) return oru::eUnexpected;
  const oru::objptr_t<ITmSubObject> held_runtime(runtime);
  tm_profile::RuntimeState run{};
  rc = bv_oru::BelvokErrorToOruResult(tm_profile::GetRuntimeState(*held_runtime, &run));
  if (rc < 0) return rc;
  *state = run.run_state;
  return oru::sOk;
}

// Custom property ids by name, for the whole process: the framework gives
// a name its id once per root, so each registration refreshes it.
std::mutex g_property_ids_lock;
std::map<std::string, uint32_t> g_property_ids;

oru::result_t RegisterCustomProperty(const char* name, uint32_t type) {
  // On success the id is stored under the name for CustomPropertyId. The lock covers the map alone
  // and isn't held during the call into the framework.
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) {
    std::lock_guard lock(g_property_ids_lock);
    // Without a root an id stored earlier has no meaning, so the name goes back to being
    // unregistered.
    g_property_ids.erase(name);
    return oru::eUnexpected;
  }
  const auto registrar = belvok::ObjectOperation<RegisterCustomPropertyOp>(root, kOpRegisterCustomProperty);
  if (registrar == nullptr) return kNotSupported;
  uint32_t id = 0;
  oru::result_t rc = bv_oru::BelvokErrorToOruResult(registrar(root, name, type, &id));
  // Zero is what CustomPropertyId answers for an unknown name, so a success with id 0 has to count
  // as a failure.
  if (rc >= 0 && id == 0) rc = oru::eUnexpected;
  std::lock_guard lock(g_property_ids_lock);
  // An id of an earlier root means nothing to this one.
  if (rc < 0) {
    g_property_ids.erase(name);
    return rc;
  }
  g_property_ids[name] = id;
  return oru::sOk;
}

uint32_t CustomPropertyId(const char* name) {
  // Returns 0 when the name isn't registered; ReadUserContext tests for that before it touches the
  // object.
  std::lock_guard lock(g_property_ids_lock);
  const auto found = g_property_ids.find(name);
  return found != g_property_ids.end() ? found->second : 0;
}

// The profile of a running task, through the framework's own task-manager
// object.
oru::result_t ReadTaskProfile(oru::IServiceLocator* locator, uint32_t task_id, oru::string16_t* profile) {
  // Two results have to be checked: that of the call to the task manager object, and the answer
  // which the operation itself returns through it.
  oru::string8_t name;
  uintptr_t answer = 0;
  oru::result_t rc = belvok::CallTaskManagerObject(locator, belvok::kTmOpGetTaskProfile, &answer, task_id,
                                                   reinterpret_cast<uintptr_t>(&name));
  if (rc < 0) return rc;
  // The answer arrives in a pointer-sized integer. It is cut to 32 bits before it becomes a result
  // again, so 0x80000042 turns negative as an error must and isn't taken for a large positive
  // number.
  rc = bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
  if (rc < 0) return rc;
  *profile = oru::text::NarrowToWide(name.c_str(), static_cast<uint32_t>(name.size()));
  return oru::sOk;
}

}  // namespace

// constinit makes the compiler reject this registration if it needs code at start-up, so it is
// ready before dynamic initialisation runs. The interfaces required here are the three that
// AcquireDependencies fetches.
constinit const product_platform::LogicRegistration kStatisticsLogicRegistration = product_platform::DeclareLogic<
    StatisticsLogic, product_platform::Requires<bl::IScheduler, bl::IPersistentStorage, updates::IUpdateState>>(
    {.clsid = kStatisticsLogicClassId});

// Starts with no hooks set, so the other constructor installs its defaults for them.
StatisticsLogic::StatisticsLogic(product_platform::LogicContext* context)
    : StatisticsLogic(context, StatisticsHostAccess{}) {}

// Hooks supplied by the host are kept and empty ones get defaults. Storage and the permission
// checker are mandatory: without either the constructor throws and no object comes into being.
// Other failures here are traced or ignored.
StatisticsLogic::StatisticsLogic(product_platform::LogicContext* context, StatisticsHostAccess access)
    : LogicImpl(context, "stat"), m_access(std::move(access)) {
  if (!m_access.profileState) m_access.profileState = &ReadProfileRunState;
  if (!m_access.openIo) m_access.openIo = &OpenFrameworkIo;
  if (!m_access.taskProfile) {
    // Needs this for the locator. The hook is stored in the object's own m_access, so it should
    // not be copied to a place that outlives the object.
    m_access.taskProfile = [this](uint32_t task_id, oru::string16_t* profile) {
      return ReadTaskProfile(locator(), task_id, profile);
    };
  }
  // Exact profile names and their action ids. The value 6 is missing because ActionIdOf gives it
  // to names that contain "Scan_Objects".
  m_task_types = {{u"Scan_IdleScan", 0},    {u"Scan_Qscan", 1},   {u"Active_Disinfect", 2},
                  {u"Scan_My_Computer", 4}, {u"Scan_Startup", 5}, {u"Scan_Vulnerabilities", 7}};
  m_updater_codes.insert(std::begin(kUpdaterCodes), std::end(kUpdaterCodes));

  // Fetched before m_installed_date is created, because that value lives in the storage.
  bl::IPersistentStorage* storage = Storage();
  if (storage == nullptr) {
    throw oru::GetInterfaceException(bl::IPersistentStorage::iid, kSource, 120, oru::eNoInterface);
  }
  m_installed_date.Create(storage, "Statistics", "InstalledUpdateDate", oru::string16_t(), tracer());

  licensing::agreements::IPermissionChecker* checker = nullptr;
  const oru::result_t asked = oru::GetInterface(locator(), &checker);
  if (asked < 0 || checker == nullptr) {
    throw oru::GetInterfaceException(licensing::agreements::IPermissionChecker::iid, kSource, 130, asked);
  }
  m_permission_checker.attach(checker);

  // Built before the sender, which shares it. A later refresh through m_provider therefore reaches
  // the sender too.
  m_provider = std::make_shared<ProductInfoProvider>(m_access.productInfoSources ? m_access.productInfoSources()
                                                                                  : MakeProductInfoSources());
  m_sender = std::make_shared<ErrorWatchSender>(locator(), m_provider, false);
  if (!m_access.userContext) {
    // The property is registered only when the default reader will be used. Failure isn't fatal:
    // the id stays unknown and ReadUserContext answers false, so detections leave without context
    // values.
    const oru::result_t registered = RegisterCustomProperty(kUserContextPropertyName, kUserContextPropertyType);
    if (registered < 0) {
      ORU_TRACE(tracer(), 300,
                << "Failed to register " << kUserContextPropertyName << " property: " << HexValue32{registered});
    }
    m_access.userContext = [this](belvok::ObjectRef* object, uint32_t key, oru::variant_t* value) {
      return ReadUserContext(object, key, value);
    };
  }

  // Without a dispatcher no handler is registered, and OnMessage gets nothing from here.
  if (context->dispatcher() != nullptr) {
    for (const uint32_t message_class :
         {kEventsImportantClass, kEventsCriticalClass, kObjectActionClass, kScanEventsClass, kProfileStateClass}) {
      // Profile states are registered for the default target, the other classes for a given one.
      const uint32_t type = message_class == kProfileStateClass ? product_platform::message_dispatcher::kDefaultTarget
                                                                : product_platform::message_dispatcher::kGivenTarget;
      RegisterMessageHandler(product_platform::message_dispatcher::kListener, type, message_class,
                             [this](const product_platform::MessageArgs& message) { return OnMessage(message); });
    }
  }

  // The result is dropped on purpose: without this subscription the updater codes and dates are
  // missing, but the rest works.
  static_cast<void>(SubscribeThrough<IRecordEventsSubscription>(
      IObservableEvents::iid, IRecordEventsSubscription::iid, static_cast<IObservableEvents*>(this),
      &m_updater_subscription));
}

// failed keeps the first check that didn't hold and skips those after it, so a single trace at the
// end names the reason. Callers must not use value when the answer is false.
bool StatisticsLogic::ReadUserContext(belvok::ObjectRef* object, uint32_t key, oru::variant_t* value) {
  const char* failed = nullptr;
  IUserContext* bag = nullptr;
  const uint32_t id = CustomPropertyId(kUserContextPropertyName);
  if (id == 0) {
    failed = "npUserContextPropId != 0";
  } else if (object == nullptr) {
    failed = "hObject";
  } else {
    const auto get = belvok::SystemOperation<belvok::GetPointerPropertyOp>(object, belvok::kOpGetPointerProperty);
    // A missing operation and a missing property both leave bag null and are reported the same
    // way.
    bag = get != nullptr ? static_cast<IUserContext*>(get(belvok::SystemOf(object), id)) : nullptr;
    if (bag == nullptr) failed = "userContext";
  }
  // Reached with a valid bag alone, since a null one has set failed by now.
  if (failed == nullptr && !bag->GetValue(key, value)) failed = "userContext->GetValue(key)";
  if (failed != nullptr) {
    ORU_TRACE(tracer(), 300, << "Check failed: " << failed << ", key = " << HexValue32{key});
    return false;
  }
  return true;
}

// The getters are called for their side effect: each fills its cached slot, so later calls find
// the interface in place.
void StatisticsLogic::AcquireDependencies() {
  Scheduler();
  Storage();
  UpdateState();
}

bl::IScheduler* StatisticsLogic::Scheduler() { return GetInterfaceLazy(m_scheduler); }
bl::IPersistentStorage* StatisticsLogic::Storage() { return GetInterfaceLazy(m_storage); }
updates::IUpdateState* StatisticsLogic::UpdateState() { return GetInterfaceLazy(m_update_state); }

// ---- life ----

void StatisticsLogic::OnProductStarted(bool) {
  // Crash events are subscribed to at product start, not in the constructor as updater records
  // are. OnProductGoingToStop ends both subscriptions.
  static_cast<void>(SubscribeThrough<ICrashEventsSubscription>(ICrashEvents::iid, ICrashEventsSubscription::iid,
                                                               static_cast<ICrashEvents*>(this),
                                                               &m_dump_subscription));
}

// The order matters: services and product info come first, and sending is enabled last. A missing
// service is traced and its slot stays empty, which QueryApplicationInfo and CrackFilePath check
// for on use.
void StatisticsLogic::OnInitialization(void*) {
  const auto fetch = [this]<class I>(oru::objptr_t<I>& slot, const char* failure) {
    I* raw = nullptr;
    oru::result_t rc = oru::GetInterface(locator(), &raw);
    // Success without a pointer is turned into an error, so an empty slot always leaves a trace.
    if (rc >= 0 && raw == nullptr) rc = oru::eNoInterface;
    if (rc < 0) {
      ORU_TRACE(tracer(), 300, << failure << HexValue32{rc});
      return;
    }
    // Detections may read these slots on another thread. The lookup above runs without the lock;
    // only the store needs it.
    std::lock_guard lock(m_services_lock);
    slot.attach(raw);
  };
  fetch(m_process_monitor, "Failed to init process monitor, err = ");
  fetch(m_md5_provider, "Failed to init module MD5 hash provider, err = ");
  fetch(m_path_coder, "Failed to init file path coder, err = ");
  // Both refreshes run before EnableSending, so the first record that leaves already has current
  // product data.
  m_provider->UpdateDynamic();
  m_provider->Refresh();
  AddStateSchedule(kFirstPassDelay);
  // Opens OnMessage to detections and object actions, which were dropped until now.
  m_initialized = true;
  m_sender->EnableSending();
  ORU_TRACE(tracer(), 700, << "statistics initialization finished");
}

void StatisticsLogic::OnProductGoingToStop() {
  try {
    Scheduler()->Remove(kProductStateScheduleId);
    // The value -1 means there is no subscription, for example because the product never reached
    // OnProductStarted.
    if (m_updater_subscription != -1) Unsubscribe(&m_updater_subscription);
    if (m_dump_subscription != -1) Unsubscribe(&m_dump_subscription);
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

// Both settings callbacks end here. A null pointer or settings of another type are ignored and the
// flag keeps its last value. The type test must come before the cast.
void StatisticsLogic::ApplySettings(const cSerializable* settings) {
  if (settings == nullptr || !settings->IsBasedOn(cBLSettings::eIID)) return;
  std::lock_guard lock(m_settings_lock);
  m_send_updater_codes = SendsUpdaterErrorCodes(*static_cast<const cBLSettings*>(settings));
}

void StatisticsLogic::OnSettingsSet(const cBLSettings* settings) { ApplySettings(settings); }

void StatisticsLogic::OnSettingsChanged(const cSerializable*, const cSerializable* new_settings) {
  ApplySettings(new_settings);
}

// Used for the first pass after initialization and again when the Protection profile starts
// running, with a different delay but the same schedule id.
void StatisticsLogic::AddStateSchedule(uint64_t delay) {
  bl::Schedule schedule(kProductStateScheduleId, kProductStateScheduleName);
  schedule.StartAfter(delay);
  Scheduler()->Add(schedule);
}

// ---- product states ----

void StatisticsLogic::OnSchedule(uint32_t id) {
  if (id != kProductStateScheduleId) return;
  try {
    StartTraceProductState();
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

void StatisticsLogic::StartTraceProductState() {
  uint32_t expected = 0;
  // Lets just the first call through by moving the flag from 0 to 1. A schedule that fires again
  // later does nothing, because OnProductStateChanged reports changes from then on. The flag is
  // set before the pass, so a failed pass doesn't block later ones.
  if (!m_state_trace_started.compare_exchange_strong(expected, 1)) return;
  ORU_TRACE(tracer(), 700, << "StartTraceProductState: Process current product state");
  ProcessProductStates();
  ORU_TRACE(tracer(), 700, << "StartTraceProductState: Finish processing current product state");
}

void StatisticsLogic::OnProductStateChanged(const bl_lib::StateList&, const bl_lib::StateList&) {
  try {
    ORU_TRACE(tracer(), 700, << "OnProductStateChanged: status is changed");
    // Refreshed on each change, even before reporting has started, so that the first pass doesn't
    // send old product data.
    m_provider->UpdateDynamic();
    if (m_state_trace_started.load() != 0) {
      ProcessProductStates();
    } else {
      ORU_TRACE(tracer(), 700, << "OnProductStateChanged: It's no time to send statistics yet");
    }
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

// Reports the states that weren't in the previous list. If the last list was A, B and the current
// one is B, C, just C is sent. Should A come back later it counts as new and is sent again.
void StatisticsLogic::ProcessProductStates() {
  void* raw = nullptr;
  GetOptionalInterface(bl_lib::IProductStateInfo::iid, &raw);
  bl_lib::IProductStateInfo* info = static_cast<bl_lib::IProductStateInfo*>(raw);
  oru::objptr_t<bl_lib::IProductStateInfo> held;
  held.attach(info);
  bl_lib::StateList states;
  const oru::result_t rc = info != nullptr ? info->GetStates(states) : oru::eNoInterface;
  // Leaves m_last_states as it was. Storing an empty list here would make the next successful pass
  // report every current state as new.
  if (rc < 0) {
    ORU_TRACE(tracer(), 300, << "ProcessProductStates: failed to get product states, err = " << HexValue32{rc});
    return;
  }
  std::vector<std::string> fresh;
  {
    // Comparing and storing happen under one lock, so two passes that see the same list can't both
    // report a state. Filtering and sending come after it is released, because they call other
    // components.
    std::lock_guard lock(m_states_lock);
    std::vector<std::string> current;
    for (const auto& state : states) current.emplace_back(state.c_str(), state.size());
    for (const auto& name : current) {
      bool known = false;
      for (const auto& last : m_last_states) known = known || last == name;
      if (!known) fresh.push_back(name);
    }
    m_last_states = std::move(current);
  }
  for (const auto& name : fresh) {
    ORU_TRACE(tracer(), 500, << "ProcessProductStates: new state: " << name.c_str());
    // A filtered state is already in m_last_states. It isn't looked at again until it disappears
    // and returns, even if the Protection profile changes meanwhile.
    if (!FilterProductState(name)) {
      ORU_TRACE(tracer(), 700, << "ProcessProductStates: state " << name.c_str() << " is filtered out");
      continue;
    }
    updates::ErrorInfo record;
    // The error type tells the sources apart: 1 for product states, 4 for failed profiles, 5 for
    // updater codes and 6 for SafeBanking errors.
    record.error_type = 1;
    record.error_info = Wide(name);
    // The record is moved out inside the lambda, so it may run just once. SendRecord keeps to
    // that; a retry loop there would send an emptied record.
    SendRecord([&]() { return SendErrorInfo(std::move(record)); });
  }
}

// True means the state is sent. Three names are always dropped and others pass, except the two
// "not running" states, which depend on the run state of the Protection profile.
bool StatisticsLogic::FilterProductState(const std::string& name) {
  if (name == "NotImportantTasksDisabled" || name == "TasksMalfunction" || name == "AntiSpamNeedTraining") return false;
  if (name != "ProtectionNotRunning" && name != "TasksNotRunning") return true;
  uint32_t state = 0;
  const oru::result_t rc =
      m_access.profileState ? m_access.profileState(kProtectionProfile, &state) : kNotSupported;
  // When the profile can't be read the state is sent, so a doubt leads to a report and not to
  // silence.
  if (rc < 0) {
    ORU_TRACE(tracer(), 700, << "FilterProductState: Can't get protection profile, " << HexValue32{rc});
    return true;
  }
  ORU_TRACE(tracer(), 700, << "FilterProductState: protection state = " << HexValue32{state});
  // With the run state 0x300021 protection was stopped and the "not running" state is expected, so
  // it is dropped. With any value but the two listed it is sent.
  return state != kProtectionStopped && state != kProtectionDisabled;
}

void StatisticsLogic::OnProfileState(const ProfileStateInfo& info) {
  const oru::string16_t name = TextOf(info.sName);
  ORU_TRACE(tracer(), 700,
            << "Profile State changed notification, profile = " << name << ", state = " << HexValue32{info.state});
  // Brings about a state pass some time after protection has started. It has an effect only if the
  // first pass hasn't happened yet, as StartTraceProductState runs once.
  if (info.state == kProfileRunning && name == u"Protection") AddStateSchedule(kProtectionRunningDelay);
  bool report = false;
  {
    std::lock_guard lock(m_profiles_lock);
    if (info.state == kProfileRunning) {
      m_failing_profiles.erase(name);
    } else if (info.state == kProfileFailed) {
      // insert says whether the name was new, so a profile is reported at its first failure and
      // then stays quiet until it has run again. The sequence failed, failed, running, failed
      // gives two reports.
      report = m_failing_profiles.insert(name).second;
    }
  }
  if (!report) return;
  updates::ErrorInfo record;
  record.error_type = 4;
  record.error_detail = TaskErrorCode(info);
  record.error_info = name;
  SendRecord([&]() { return SendErrorInfo(std::move(record)); });
}

// ---- sending ----

uint64_t StatisticsLogic::LastUpdateTime() {
  // All ones stands for "no update known" and remains when the interface is absent. OnCrash tests
  // for exactly this value.
  uint64_t time = ~uint64_t{0};
  if (updates::IUpdateState* state = UpdateState()) state->GetLastUpdate(&time);
  return time;
}

oru::string16_t StatisticsLogic::UpdateRoot() {
  oru::string16_t root;
  environment::ExpandString(*this, &root, u"%UpdateRoot%", u"");
  return root;
}

// Callers fill in the type, the codes and the text; the dates and the update root are added here,
// so they are the same for all error records. The record is taken by value because it is changed
// before it is posted.
oru::result_t StatisticsLogic::SendErrorInfo(updates::ErrorInfo record) {
  record.update_date_local = m_installed_date.Get();
  {
    // The updater callbacks change the server date, so it is copied under their lock and the
    // posting happens outside it.
    std::lock_guard lock(m_dates_lock);
    record.update_date_server = m_server_date;
  }
  CompleteAndTraceErrorInfo(tracer(), UpdateRoot(), UpdateState(), record);
  return PostWithFunctor(*m_sender, record);
}

// Any success becomes 1, so callers must test for rc >= 0 and not compare with sOk. Errors come
// back unchanged. An unsupported transport is traced as an ordinary outcome, at 700 instead of
// 300.
oru::result_t StatisticsLogic::SendRecord(const std::function<oru::result_t()>& send) {
  const oru::result_t rc = send();
  if (rc >= 0) {
    ORU_TRACE(tracer(), 700, << "Event has been sent via DNX transport");
    return 1;
  }
  if (rc == kNotSupported) {
    ORU_TRACE(tracer(), 700, << "Event can't be sent via DNX transport");
  } else {
    ORU_TRACE(tracer(), 300, << "Failed to send event via DNX transport: " << HexValue32{rc});
  }
  return rc;
}

// ---- updater ----

oru::result_t StatisticsLogic::OnPublish(const void*, const oru::anyptr_holder_t& record) {
  // Records of other kinds are accepted and ignored, so the publisher sees no error. The id must
  // be tested before the cast below.
  if (record.value == nullptr || record.serid != kUpdaterNotificationId) return oru::sOk;
  const auto& notification = *static_cast<const UpdaterNotification*>(record.value);
  switch (notification.id) {
    case kUpdaterFinished:
    case kUpdaterError:
      // Must come before the dates are changed: the error record reads both the installed and the
      // server date, and after a finished run the server date is cleared.
      OnUpdaterErrorCode(notification.code, notification.text);
      if (notification.id == kUpdaterFinished) {
        oru::string16_t pending;
        {
          std::lock_guard lock(m_dates_lock);
          m_server_date.clear();
          // Taken out under the lock and written to storage after it is released. An empty value
          // means that the run brought no new date, and the stored one stays.
          pending.swap(m_pending_installed_date);
        }
        if (!pending.empty()) m_installed_date.Set(pending);
      }
      break;
    case kUpdaterInstalledDate: {
      std::lock_guard lock(m_dates_lock);
      // Held back until the updater reports that it has finished, so a run that breaks off doesn't
      // change the stored date.
      m_pending_installed_date = notification.text;
      break;
    }
    case kUpdaterServerDate: {
      std::lock_guard lock(m_dates_lock);
      m_server_date = notification.text;
      // A server date discards an installed date that is still waiting. In the order server date,
      // installed date, finished the date is stored; if the installed date comes first, it is lost
      // and nothing is stored.
      m_pending_installed_date.clear();
      break;
    }
    default:
      break;
  }
  return oru::sOk;
}

// Takes the short form of a code and sends the full one from the set. Code 12 is 0x000C and
// matches 0x05DC000C, and code 6 matches 0x85DC0006. Passing a full value would find nothing,
// since only the candidate is masked.
void StatisticsLogic::OnUpdaterErrorCode(uint32_t code, const oru::string16_t& text) {
  {
    std::lock_guard lock(m_settings_lock);
    if (!m_send_updater_codes) {
      ORU_TRACE(tracer(), 700, << "Sending of the updater error codes is disabled");
      return;
    }
  }
  uint32_t element = 0;
  bool found = false;
  for (const uint32_t candidate : m_updater_codes) {
    if ((candidate & 0xFFFF) == code) {
      element = candidate;
      found = true;
      break;
    }
  }
  if (!found) {
    ORU_TRACE(tracer(), 300, << "Updater error code (" << code << ") was not found in the set for sending");
    return;
  }
  updates::ErrorInfo record;
  record.error_type = 5;
  record.error_system = element;
  // The text goes along with code 12 alone; for other codes the record has no text.
  if (code == 12) record.error_info = text;
  const oru::result_t rc = SendRecord([&]() { return SendErrorInfo(std::move(record)); });
  ORU_TRACE(tracer(), rc < 0 ? 300 : 700,
            << "Updater error code (" << code << ") for ErrorInfo was sent. Status: " << HexValue32{rc});
}

// ---- dumps ----

void StatisticsLogic::OnCrash(const oru::string16_t& process_path, const oru::string16_t& module_name,
                              bool system_crash, const uint64_t& creation_time) {
  try {
    const uint64_t last = LastUpdateTime();
    const oru::string16_t& process = process_path;
    const oru::string16_t& module = module_name;
    ORU_TRACE(tracer(), 700,
              << "New dump received in statistics: process " << process << ", module " << module << ", kernel dump "
              << (system_crash ? "yes" : "no") << ", dump time " << creation_time << ", last update time " << last);
    // No update yet (all ones) makes the distance huge, so no dump goes then.
    const int64_t since = static_cast<int64_t>(creation_time - last);
    // The distance is signed, so a dump older than the last update gives a negative number and
    // still goes: created at 100 with an update at 150 makes -50, which is below the window.
    if (last == ~uint64_t{0} || since > static_cast<int64_t>(kDumpWindow)) return;
    error_watch::DumpInfo dump;
    dump.dump_type = system_crash ? 1 : 2;
    dump.root_index_file_name = UpdateRoot();
    dump.update_date_local = m_installed_date.Get();
    // Just the file name leaves, not the folders, which could contain a user name.
    dump.fault_process_name = FileNameOf(process_path.c_str());
    dump.fault_module_name = module;
    dump.last_update_time = last;
    dump.dump_create_time = creation_time;
    // This record doesn't pass through SendErrorInfo, so the update root and the installed date
    // had to be filled in above.
    const oru::result_t rc = SendRecord([&]() { return m_sender->SendProductDumpInfo(dump); });
    if (rc >= 0) {
      ORU_TRACE(tracer(), 700, << "Info about dump was sent");
    } else {
      ORU_TRACE(tracer(), 300, << "Error was occurred while sending dump: " << HexValue32{rc});
    }
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

// ---- messages ----

oru::result_t StatisticsLogic::OnMessage(const product_platform::MessageArgs& message) {
  const cSerializable* payload = PayloadOf(message);
  // Handled ahead of the m_initialized test, so a profile that fails or starts during start-up is
  // still noticed. The message class, the id and the payload type must all match before the cast.
  if (message.message_class == kProfileStateClass && message.message_id == kProfileStateId && payload != nullptr &&
      payload->IsBasedOn(kProfileStateInfoId)) {
    OnProfileState(*static_cast<const ProfileStateInfo*>(payload));
    return oru::sOk;
  }
  // Messages that come too early are dropped, not queued.
  if (!m_initialized.load()) {
    ORU_TRACE(tracer(), 500, << "Statistics logic isn't initialized yet");
    return oru::sOk;
  }
  uint32_t message_class = message.message_class;
  // Ends profile-state messages that have another id or payload and so weren't handled above.
  if (message_class == kProfileStateClass) return oru::sOk;
  // Critical events are treated as important ones from here on. PassesFilter and OnObjectAction
  // know only the important class and would reject them otherwise.
  if (message_class == kEventsCriticalClass) message_class = kEventsImportantClass;
  if ((message_class == kEventsImportantClass || message_class == kObjectActionClass) && payload != nullptr) {
    ORU_TRACE(tracer(), 500,
              << "MsgReceive: pmc_EVENTS_IMPORTANT(pmc_EVENTS_CRITICAL), id = " << HexValue32{payload->GetSerId()});
    // An action request is read as a DetectObjectInfo too, so the narrower types are tested before
    // the plain detection.
    if (payload->IsBasedOn(kObjectActionRequestId)) {
      OnObjectAction(message_class, *static_cast<const DetectObjectInfo*>(payload));
    } else if (payload->IsBasedOn(kIntrusionEventId)) {
      // No row of the transport table serves intrusion events.
    } else if (payload->IsBasedOn(kDetectObjectInfoId)) {
      OnObjectDetected(message_class, *static_cast<const DetectObjectInfo*>(payload), message.object);
    }
    return oru::sOk;
  }
  // Scan events carry other messages as well, so here the message id has to match in addition to
  // the payload type.
  if (message_class == kScanEventsClass && message.message_id == kScanDetectId && payload != nullptr &&
      payload->IsBasedOn(kDetectObjectInfoId)) {
    OnObjectDetected(message_class, *static_cast<const DetectObjectInfo*>(payload), message.object);
  }
  return oru::sOk;
}

// ---- secure browser and passwords ----

IUrlCategorizer* StatisticsLogic::Categorizer() {
  // Looked up at first use and then kept. A failure throws and stores nothing, so the next call
  // tries again; callers need a try block around it.
  std::lock_guard lock(m_categorizer_lock);
  if (!m_categorizer) {
    IUrlCategorizer* raw = nullptr;
    const oru::result_t rc = oru::GetInterface(locator(), &raw);
    if (rc < 0 || raw == nullptr) throw oru::GetInterfaceException(IUrlCategorizer::iid, kSource, 600, rc);
    m_categorizer.attach(raw);
  }
  return m_categorizer.get();
}

bool StatisticsLogic::IsUrlInBases(const oru::string16_t& url) {
  UrlCategories categories;
  const oru::result_t rc = Categorizer()->CategorizeUrl(url, &categories);
  // A failed lookup reads as "not in the bases", so the record still goes out.
  if (rc < 0) {
    ORU_TRACE(tracer(), 300, << "CategorizeUrl error " << HexValue32{rc});
    return false;
  }
  return categories.inBases;
}

oru::result_t StatisticsLogic::SendPasswordEvent(uint8_t scenario_event) {
  // Nothing raised beneath may reach the outside caller.
  try {
    StatisticsSender sender(locator());
    // Without a transport for this structure there is nothing to do, and the caller is told
    // success.
    if (!sender.EnsureTransport(StructureName(oru::serids::kPasswordEvent))) return oru::sOk;
    PasswordEvent event;
    event.scenarioEvent = scenario_event;
    return sender.Send(event);
  } catch (const std::exception&) {
    return ManageCurrentException();
  }
}

oru::result_t StatisticsLogic::SendSafeBankingError(uint32_t code, uint32_t detail) {
  // Nothing raised beneath may reach the outside caller.
  try {
    updates::ErrorInfo record;
    record.error_type = 6;
    record.error_system = code;
    record.error_detail = detail;
    // Success comes back as 1, not sOk, before the conversion below.
    const oru::result_t rc = SendRecord([&]() { return SendErrorInfo(std::move(record)); });
    ORU_TRACE(tracer(), rc < 0 ? 300 : 700,
              << "SafeBanking error code (" << HexValue32{code} << ") and detail (" << HexValue32{detail}
              << ") was sent. Status: " << HexValue32{rc});
    return bv_oru::BelvokErrorToOruResult(rc);
  } catch (const std::exception&) {
    return ManageCurrentException();
  }
}

oru::result_t StatisticsLogic::SendUrlChange(const oru::string16_t& url, uint32_t edit_action, uint32_t url_action) {
  try {
    error_watch::UserUrlChange change;
    change.url = ReduceUrl(url);
    change.editAction = edit_action;
    change.urlAction = url_action;
    // The lookup gets the address as it was passed in; the record holds the reduced form alone.
    change.inBases = IsUrlInBases(url);
    // SendUrlChangeEx puts 1 here, which keeps the two entry points apart in the statistics. This
    // one also has no referer and always marks the change as persistent.
    change.changeInitiator = 0;
    change.isPersistentChange = true;
    return bv_oru::BelvokErrorToOruResult(m_sender->SendUserUrlChange(change));
  } catch (const std::exception&) {
    return ManageCurrentException();
  }
}

oru::result_t StatisticsLogic::SendUrlChangeEx(const oru::string16_t& url, const oru::string16_t& referer,
                                               uint32_t url_action, bool added, uint8_t persistent) {
  try {
    error_watch::UserUrlChange change;
    change.url = ReduceUrl(url);
    change.referer = ReduceUrl(referer);
    // An added address is recorded as 0 and any other change as 1.
    change.editAction = added ? 0 : 1;
    change.urlAction = url_action;
    change.inBases = IsUrlInBases(url);
    change.changeInitiator = 1;
    change.isPersistentChange = persistent != 0;
    return bv_oru::BelvokErrorToOruResult(m_sender->SendUserUrlChange(change));
  } catch (const std::exception&) {
    return ManageCurrentException();
  }
}

oru::result_t StatisticsLogic::SendSafeBrowserLaunch(const oru::string16_t& url, const oru::string16_t& referer,
                                                     bool trusted_environment, uint32_t duration,
                                                     const oru::string16_t& launched_from_browser_type,
                                                     const oru::string16_t& safe_browser_type, int32_t launch_result,
                                                     int32_t protect_running_browser_result) {
  try {
    // Reduced before the trace below, so neither the trace nor the record shows the full
    // addresses.
    const oru::string16_t reduced_url = ReduceUrl(url);
    const oru::string16_t reduced_referer = ReduceUrl(referer);
    ORU_TRACE(tracer(), 700,
              << "Send safe browser launch statistics; url " << reduced_url << " referer: " << reduced_referer
              << " isTrustedEnvironment: " << (trusted_environment ? 1u : 0u) << " duration: " << duration
              << " launchedFromBrowserType: " << launched_from_browser_type << " safeBrowserType: " << safe_browser_type
              << " launchResult: " << HexValue32{launch_result}
              << " protectRunningBrowserResult: " << HexValue32{protect_running_browser_result});
    StatisticsSender sender(locator());
    if (!sender.EnsureTransport(StructureName(oru::serids::kSafeBrowserLaunch))) return oru::sOk;
    SafeBrowserLaunch launch;
    launch.isTrustedEnvironment = trusted_environment;
    launch.launchDuration = duration;
    launch.launchedFromBrowserType = launched_from_browser_type;
    launch.safeBrowserType = safe_browser_type;
    // The cast keeps the bits, so a failure of -2147467259 is recorded as 0x80004005.
    launch.browserLaunchResult = static_cast<uint32_t>(launch_result);
    launch.url = reduced_url;
    launch.referer = reduced_referer;
    // The launch type follows from both results together, while the protection result below
    // depends on the second one alone.
    launch.launchType = LaunchTypeOf(launch_result, protect_running_browser_result);
    launch.browserProtectionResult = BrowserProtectionResultOf(protect_running_browser_result);
    return sender.Send(launch);
  } catch (const std::exception&) {
    return ManageCurrentException();
  }
}

}  // namespace statistics
