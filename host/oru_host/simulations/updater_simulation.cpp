#include "oru_host/simulations/updater_simulation.h"

#include <utility>

#include "runtime/result.h"

namespace oru_host {

namespace {

template <class Events, class Source, class Call>
uint32_t Deliver(const Source& source, Call&& call) {
  uint32_t called = 0;
  for (oru::IObject* sink : source.sinks().TakeSnapshot()) {
    try {
      call(static_cast<Events*>(sink));
    } catch (...) {
    }
    ++called;
  }
  return called;
}

oru::string16_t Text(const std::u16string& text) {
  return oru::string16_t(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

oru::objptr_t<UpdateProcessEventsSource> UpdateProcessEventsSource::Create() {
  return oru::objptr_t<UpdateProcessEventsSource>(new UpdateProcessEventsSource());
}

uint32_t UpdateProcessEventsSource::StartRun() {
  return Deliver<updater::IUpdateProcessEvents>(*this,
                                                [](updater::IUpdateProcessEvents* sink) { sink->OnUpdateStarted(); });
}

uint32_t UpdateProcessEventsSource::ComponentUpdated(const std::u16string& name) { return ComponentUpdated(name, {}); }

uint32_t UpdateProcessEventsSource::ComponentUpdated(const std::u16string& name,
                                                     const std::vector<ComponentRestartWish>& wishes) {
  std::vector<updater::UpdaterComponentRecord> records(wishes.size());
  for (size_t i = 0; i < wishes.size(); ++i) {
    records[i].takes_part = wishes[i].takes_part ? 1 : 0;
    records[i].installed = 1;
    records[i].restart_action = wishes[i].action.data();
    records[i].restart_action_length = wishes[i].action.size();
    records[i].restart_delay = wishes[i].delay;
    records[i].name = name.data();
    records[i].name_length = name.size();
  }
  updater::UpdatedComponent component{records.data(), records.data() + records.size(), Text(name)};
  return Deliver<updater::IUpdateProcessEvents>(
      *this, [&](updater::IUpdateProcessEvents* sink) { sink->OnComponentUpdated(&component); });
}

uint32_t UpdateProcessEventsSource::FinishRun(bool outcome) {
  return Deliver<updater::IUpdateProcessEvents>(
      *this, [&](updater::IUpdateProcessEvents* sink) { sink->OnUpdateFinished(outcome); });
}

oru::objptr_t<TaskStateEventsSource> TaskStateEventsSource::Create() {
  return oru::objptr_t<TaskStateEventsSource>(new TaskStateEventsSource());
}

uint32_t TaskStateEventsSource::TaskStateChanged(const std::u16string& task_name, uint32_t state, uint32_t detail) {
  const oru::string16_t name = Text(task_name);
  const TaskStateRecord record{state, detail};
  return Deliver<ITaskStateEvents>(*this,
                                   [&](ITaskStateEvents* sink) { sink->OnTaskStateChanged(0, &name, 0, &record); });
}

oru::result_t RequestUpdaterIdentity(oru::IServiceLocator& locator, updates::UpdaterClientIdentity* out) {
  void* raw = nullptr;
  const oru::result_t found = locator.GetInterface(updates::IUpdaterIdentityProvider::iid, 0, &raw);
  if (oru::Failed(found)) return found;
  if (raw == nullptr) return oru::eNoInterface;
  oru::objptr_t<updates::IUpdaterIdentityProvider> provider;
  provider.attach(static_cast<updates::IUpdaterIdentityProvider*>(raw));
  oru::anydescrptr_holder_t<> holder;
  const oru::result_t asked = provider->GetIdentity(&holder);
  if (oru::Failed(asked)) return asked;
  const updates::UpdaterClientIdentity* identity = holder.get<updates::UpdaterClientIdentity>();
  if (identity == nullptr) return oru::eInvalidType;
  if (out != nullptr) *out = *identity;
  return oru::sOk;
}

oru::result_t RegisterUpdaterSimulation(ServiceLocator& locator, UpdaterSimulation* out) {
  UpdaterSimulation made{UpdateProcessEventsSource::Create(), TaskStateEventsSource::Create()};
  auto* runs = static_cast<updater::IUpdateProcessEventsSubscription*>(made.update_process.get());
  oru::result_t rc = locator.Register(updater::IUpdateProcessEventsSubscription::iid, runs);
  if (oru::Failed(rc)) return rc;
  rc = locator.Register(ITaskStateEventsSubscription::iid,
                        static_cast<ITaskStateEventsSubscription*>(made.task_states.get()));
  if (oru::Failed(rc)) return rc;
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
