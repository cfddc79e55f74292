/*
 * Joins the updates subsystem's updatable component to the product update's own interfaces.
 * Loading and applying of data run from the component through HandlerBridge to the handler, while
 * LoadCurrentState runs the other way, from the owner into the component.
 */
#include "product/tfu_config_component.h"

#include "updates/updatable_component/updatable_component.h"

namespace bl_lib {
namespace {

using bl::product_update::ITfuConfigHandler;
using bl::product_update::TfuUpdatableConfig;
namespace uc = product_platform::updatable_component;

// Passes the component's calls to the product update's holder.
class HandlerBridge final : public uc::IUpdatableDataHandler<TfuUpdatableConfig> {
 public:
  explicit HandlerBridge(ITfuConfigHandler* handler) : m_handler(handler) {}
  void LoadComponentData(TfuUpdatableConfig& data, oru::IIO* stream) override {
    m_handler->LoadComponentData(data, stream);
  }
  void ApplyComponentData(const TfuUpdatableConfig& data, bool isDataFromUpdater) override {
    m_handler->ApplyComponentData(data, isDataFromUpdater);
  }

 private:
  // Not owned: the handler must outlive the TfuConfigComponent, because the component may call it
  // until it is destroyed.
  ITfuConfigHandler* const m_handler;
};

class TfuConfigComponent final : public bl::product_update::ITfuConfigComponent {
 public:
  TfuConfigComponent(oru::IServiceLocator* locator, const oru::string16_t& file, const oru::string16_t& component,
                     ITfuConfigHandler* handler)
      : m_bridge(handler), m_component(uc::MakeUpdatableComponent<TfuUpdatableConfig>(locator, file, component, &m_bridge)) {}
  oru::result_t LoadCurrentState() override { return m_component->LoadCurrentState(); }

 private:
  // Must stay declared before m_component. Members are built in this order, and the component's
  // creation is given the bridge's address; they are destroyed in reverse.
  HandlerBridge m_bridge;
  // Goes before the bridge: its destruction unregisters the sink.
  oru::objptr_t<uc::UpdatableComponent<TfuUpdatableConfig>> m_component;
};

}  // namespace

std::unique_ptr<bl::product_update::ITfuConfigComponent> MakeTfuConfigComponent(
    oru::IServiceLocator* locator, const oru::string16_t& file, const oru::string16_t& component,
    bl::product_update::ITfuConfigHandler* handler) {
  return std::make_unique<TfuConfigComponent>(locator, file, component, handler);
}

}  // namespace bl_lib
