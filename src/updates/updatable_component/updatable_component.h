// Keeps one data file of an updater component current for its owner: made,
// it registers a sink under the component's location with the updater's
// component registry; the updater then loads the file from each update that
// names it among its changed files (slot 3, the new data kept pending) and
// applies it (slot 4, the pending data handed to the owner's handler, once).
// The owner loads the installed copy with LoadCurrentState.
//
// The registry holds the sink, never the component; on destruction the
// component unregisters the sink and detaches it, waiting for a call in
// progress, so that later calls through the sink answer 0 and reach
// nothing. The updater calls on its own threads; the pending data is
// guarded, never while the handler runs.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "core/support/proxy_base.h"
#include "runtime/basic_string.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/io.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"
#include "updates/public/host_updater.h"
#include "updates/updatable_component/base_file_loader.h"

namespace product_platform::updatable_component {

inline constexpr const char* kUpdatableComponentSource = "platform/util/updatable_component/updatable_component";

// The owner's side: turns the unpacked file into data and takes it into
// use; failures are exceptions. ApplyComponentData may come on the
// updater's thread while the owner reads its data.
template <class Data>
class IUpdatableDataHandler {
 public:
  virtual void LoadComponentData(Data& data, oru::IIO* stream) = 0;
  virtual void ApplyComponentData(const Data& data, bool isDataFromUpdater) = 0;

 protected:
  ~IUpdatableDataHandler() = default;
};

// What the registry holds: forwards slots 3 and 4 while attached, else
// answers 0.
class UpdatableComponentSink final : public oru::ObjectImpl<updater::IUpdatableComponent> {
 public:
  explicit UpdatableComponentSink(updater::IUpdatableComponent* target) : m_proxy(target) {}
  oru::result_t UpdateComponent(updater::IComponentStorage* storage, const updater::UpdateInformation* update) override;
  oru::result_t ApplyUpdatedData(updater::IComponentStorage* storage,
                                 const updater::UpdateInformation* update) override;
  void Detach() { m_proxy.Detach(); }

 private:
  ProxyBase<updater::IUpdatableComponent> m_proxy;
};

// What does not depend on the data type: the services, the names, the
// registration and the traces.
class UpdatableComponentBase : public oru::ObjectImpl<updater::IUpdatableComponent> {
 public:
  UpdatableComponentBase(const UpdatableComponentBase&) = delete;
  UpdatableComponentBase& operator=(const UpdatableComponentBase&) = delete;

 protected:
  // Throws oru::CheckResultFailedException when the location, the registry
  // or the registration fails; nothing is registered then.
  UpdatableComponentBase(oru::IServiceLocator* locator, const oru::string16_t& file, const oru::string16_t& component);
  ~UpdatableComponentBase() override;
  // Unregisters and detaches the sink, waiting for a call in progress;
  // first thing in the destructor of a class with state of its own. Again:
  // nothing.
  void Disconnect();

  // True when a changed file's path contains the file name.
  bool Concerns(const updater::UpdateInformation* update) const;
  // The trace of an update that does not name the file.
  void TraceNotModified(const updater::UpdateInformation* update) const;
  // `text`, followed by the file name with `with_file`.
  void TraceLine(const char* text, bool with_file) const;
  oru::objptr_t<oru::IIO> LoadFrom(updater::IComponentStorage* storage) const;
  oru::objptr_t<oru::IIO> LoadInstalled() const;

  oru::ITracer* tracer() const noexcept { return m_services.tracer(); }

 private:
  oru::CompositeServiceStrategyHelper m_services;
  oru::objptr_t<UpdatableComponentSink> m_sink;
  oru::objptr_t<updater::IUpdatableComponentRegistry> m_registry;
  oru::string16_t m_file;
  oru::string16_t m_component;
  oru::string16_t m_location;
};

template <class Data>
class UpdatableComponent final : public UpdatableComponentBase {
 public:
  // The handler is not held: its owner holds the component and outlives it.
  UpdatableComponent(oru::IServiceLocator* locator, const oru::string16_t& file, const oru::string16_t& component,
                     IUpdatableDataHandler<Data>* handler)
      : UpdatableComponentBase(locator, file, component), m_handler(handler) {}
  ~UpdatableComponent() override { Disconnect(); }

  // Loads and applies the installed copy (not from the updater); the
  // failure's code when it fails, traced.
  oru::result_t LoadCurrentState() {
    return oru::CallAtBoundary(tracer(), "UpdatableComponent::LoadCurrentState: ", [&] {
      TraceLine("Load current state of ", true);
      Data data{};
      m_handler->LoadComponentData(data, LoadInstalled().get());
      m_handler->ApplyComponentData(data, false);
      return oru::sOk;
    });
  }

  // A failure keeps the older pending data and answers 1: a bad file does
  // not fail the update.
  oru::result_t UpdateComponent(updater::IComponentStorage* storage, const updater::UpdateInformation* update) override {
    const oru::result_t rc = oru::CallAtBoundary(tracer(), "UpdatableComponent::UpdateComponent: ", [&] {
      if (!Concerns(update)) {
        TraceNotModified(update);
        return oru::sOk;
      }
      TraceLine("UpdateComponent event handler called for ", true);
      Data data{};
      m_handler->LoadComponentData(data, LoadFrom(storage).get());
      std::lock_guard lock(m_mutex);
      m_pending = std::move(data);
      return oru::sOk;
    });
    return rc < 0 ? oru::sFalse : rc;
  }

  // Without pending data (no load since the last apply): 0x80000072, the
  // handler not called.
  oru::result_t ApplyUpdatedData(updater::IComponentStorage*, const updater::UpdateInformation* update) override {
    return oru::CallAtBoundary(tracer(), "UpdatableComponent::ApplyUpdatedData: ", [&] {
      if (!Concerns(update)) return oru::sOk;
      TraceLine("Applying updated data..", false);
      std::optional<Data> data;
      {
        std::lock_guard lock(m_mutex);
        data.swap(m_pending);
      }
      if (!data) throw oru::CheckFailedException(kUpdatableComponentSource, __LINE__);
      m_handler->ApplyComponentData(*data, true);
      return oru::sOk;
    });
  }

 private:
  IUpdatableDataHandler<Data>* const m_handler;
  std::mutex m_mutex;
  std::optional<Data> m_pending;
};

// A new component (reference held by the caller); construction failures
// are thrown to the caller.
template <class Data>
oru::objptr_t<UpdatableComponent<Data>> MakeUpdatableComponent(oru::IServiceLocator* locator,
                                                                 const oru::string16_t& file,
                                                                 const oru::string16_t& component,
                                                                 IUpdatableDataHandler<Data>* handler) {
  return oru::objptr_t<UpdatableComponent<Data>>(new UpdatableComponent<Data>(locator, file, component, handler));
}

}  // namespace product_platform::updatable_component
