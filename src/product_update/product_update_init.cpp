#include "product_update/product_update_init.h"

#include <cstring>
#include <string>
#include <utility>

#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace bl::product_update {

namespace {

constexpr const char* kSource = "zad_platform/src/product_update/product_update";
constexpr uint32_t kRequestEventLine = 365;
// Seconds between 1601-01-01 (file time) and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116'444'736'000'000'000;

constexpr uint32_t Bit(uint32_t state) { return 1u << state; }

}  // namespace

TryStartRequest::TryStartRequest(oru::result_t preset) : answer(preset) {
  event = win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr);
  if (event == nullptr) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, kRequestEventLine, win32::GetLastError());
  }
}

TryStartRequest::~TryStartRequest() {
  if (event != nullptr) win32::CloseHandle(event);
}

void TryStartRequest::Answer(oru::result_t code) {
  answer = code;
  win32::SetEvent(event);
}

ProductUpdateInit::ProductUpdateInit(IPersistentStorage* storage, oru::ITracer* tracer, Hooks hooks)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)), m_hooks(std::move(hooks)) {
  if (storage != nullptr) {
    m_firstStartupTime.attach(storage->GetValue("ProductUpdate", "FirstStartupTime", oru::variant_t(int64_t{0})));
  }
  Build();
}

const char* ProductUpdateInit::InitStateName(uint32_t state) noexcept {
  switch (state) {
    case NotInitialized: return "NotInitialized";
    case Initializing: return "Initializing";
    case Initialized: return "Initialized";
    default: return nullptr;
  }
}

void ProductUpdateInit::Build() {
  using Self = ProductUpdateInit;
  StateMachine& m = m_machine;
  // 1, 2: what NotInitialized waits for.
  m.AddEventTransition<Event::OnStartup>(this, Bit(NotInitialized), Bit(NotInitialized), nullptr,
                                         [](Self& self, Event::OnStartup&) { self.m_startupReceived = true; });
  m.AddEventTransition<Event::GuiReady>(this, Bit(NotInitialized), Bit(NotInitialized), nullptr,
                                        [](Self& self, Event::GuiReady&) { self.m_guiReady = true; });
  // 3, 4: both seen, then initialise once.
  m.AddConditionTransition<Self>(this, Bit(NotInitialized), Bit(Initializing),
                                 [](Self& self) { return self.m_startupReceived && self.m_guiReady; },
                                 [](Self& self) { self.StoreFirstStartupTime(); });
  m.AddConditionTransition<Self>(this, Bit(Initializing), Bit(Initialized), nullptr, [](Self& self) {
    if (self.m_hooks.initialize) self.m_hooks.initialize();
    ORU_TRACE(self.m_tracer.get(), 700, << "Initialize done");
  });
  // 5 to 10: once initialised the main machine takes these.
  const auto forward = [](auto& self, auto& event) {
    if (self.m_hooks.forward) self.m_hooks.forward(StateMachine::EventValue(event));
  };
  m.AddEventTransition<Event::SilentBalloonMode>(this, Bit(Initialized), Bit(Initialized), nullptr, forward);
  m.AddEventTransition<UpdaterTryStartData>(this, Bit(Initialized), Bit(Initialized), nullptr, forward);
  m.AddEventTransition<Event::UpdaterFinished>(this, Bit(Initialized), Bit(Initialized), nullptr, forward);
  m.AddEventTransition<MigrationTryStartData>(this, Bit(Initialized), Bit(Initialized), nullptr, forward);
  m.AddEventTransition<Event::InstallAllowed>(this, Bit(Initialized), Bit(Initialized), nullptr, forward);
  m.AddEventTransition<Event::TracesEnabled>(this, Bit(Initialized), Bit(Initialized), nullptr, forward);
  // 11 to 16: the same before initialisation.
  m.AddEventTransition<Event::SilentBalloonMode>(
      this, 0, 0, nullptr, [](Self& self, Event::SilentBalloonMode& e) { self.m_silentBalloonMode = e.silent; });
  m.AddEventTransition<UpdaterTryStartData>(this, 0, 0, nullptr, [](Self& self, UpdaterTryStartData& e) {
    self.m_updaterRunning = true;
    e.request->Answer(0);
  });
  m.AddEventTransition<Event::UpdaterFinished>(this, 0, 0, nullptr,
                                               [](Self& self, Event::UpdaterFinished&) { self.m_updaterRunning = false; });
  m.AddEventTransition<MigrationTryStartData>(this, 0, 0, nullptr, [](Self& self, MigrationTryStartData& e) {
    self.m_migrationRunning = true;
    e.request->Answer(0);
  });
  m.AddEventTransition<Event::InstallAllowed>(
      this, 0, 0, nullptr, [](Self& self, Event::InstallAllowed& e) { self.m_installAllowed = e.allowed; });
  m.AddEventTransition<Event::TracesEnabled>(this, 0, 0, nullptr, [](Self& self, Event::TracesEnabled&) {
    if (self.m_hooks.traceState) self.m_hooks.traceState();
  });
  // The machine is this object's member: the callback never outlives it.
  m.SetTransitionCallback([this](uint32_t from, uint32_t to) {
    const char* from_name = InitStateName(from);
    const char* to_name = InitStateName(to);
    const std::string from_text = from_name != nullptr ? from_name : std::to_string(from);
    const std::string to_text = to_name != nullptr ? to_name : std::to_string(to);
    ORU_TRACE(m_tracer.get(), 700,
              << "Init state machine transition " << from_text.c_str() << " -> " << to_text.c_str());
  });
}

void ProductUpdateInit::StoreFirstStartupTime() {
  if (!m_firstStartupTime) return;
  m_firstStartupTime->Lock();
  const bool unset = m_firstStartupTime->Get().get<int64_t>() == 0;
  m_firstStartupTime->Unlock();
  if (!unset) return;
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  const int64_t file_time =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  int64_t seconds = (file_time - kUnixEpochInFileTime) / 10'000'000;
  if (seconds < 0) seconds = 0x7FFFFFFF;
  m_firstStartupTime->Set(oru::variant_t(seconds));
}

template <class Data>
oru::result_t ProductUpdateInit::TryStart(oru::result_t preset, const char* wait_trace, const char* answer_trace) {
  auto request = std::make_shared<TryStartRequest>(preset);
  m_machine.Post(Data{request});
  ORU_TRACE(m_tracer.get(), 700, << wait_trace);
  win32::WaitForSingleObjectEx(request->event, win32::INFINITE, win32::kFalse);
  const oru::result_t answer = request->answer;
  ORU_TRACE(m_tracer.get(), 700, << answer_trace << oru::detail::HexValue32{static_cast<uint32_t>(answer)});
  return answer;
}

oru::result_t ProductUpdateInit::TryStartUpdater() {
  return TryStart<UpdaterTryStartData>(kUpdaterRefused, "Wait for UpdaterTryStart event processing",
                                       "Can start updater: ");
}

oru::result_t ProductUpdateInit::TryStartMigration() {
  return TryStart<MigrationTryStartData>(kMigrationRefused, "Wait for MigrationTryStart event processing",
                                         "Can start migration: ");
}

oru::result_t ProductUpdateInit::OnTaskPreprocessStart(const char* task_name) {
  if (task_name == nullptr || std::strcmp(task_name, "Updater") != 0) return 0;
  return TryStartUpdater();
}

}  // namespace bl::product_update
