// The update controller as other logics and the hosts see it: starting and
// stopping the bases updater task, the patch switch, the events it fires
// about a run, and the older framework's settings records of the updater
// task that it customises.
#pragma once

#include <cstdint>

#include "core/public/bl_settings.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/serializable.h"
#include "runtime/vector.h"
#include "updates/public/component_install_events.h"

inline constexpr oru::clsid_t kUpdateControllerClassId = 0x45276F6E;

// The input/output level of an updater run.
enum class updater_io_mode : uint32_t { LowLevel = 0, NormalLevel = 1 };

struct IUpdateController : oru::IObject {
  static constexpr oru::iid_t iid = 0x0D639D2D;

  // Starts the "Updater" profile after `delay` seconds (all ones handed on).
  virtual oru::result_t StartUpdater(const updater_io_mode& mode, uint32_t delay) = 0;  // slot 3
  virtual oru::result_t StartUpdater(const updater_io_mode& mode) = 0;                  // slot 4
  virtual oru::result_t StopUpdaterTask() = 0;                                         // slot 5

 protected:
  ~IUpdateController() = default;
};

// Whether the updater is to install patches too; always 0.
struct IUpdatePatchesSwitch : oru::IObject {
  static constexpr oru::iid_t iid = 0x526E61AC;
  virtual oru::result_t EnableAp(const bool& enable) = 0;  // slot 3

 protected:
  ~IUpdatePatchesSwitch() = default;
};

// The first component of a run is being installed.
struct IComponentsInstallingEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xEA7F9ADA;
  virtual void OnComponentsInstalling() = 0;  // slot 3

 protected:
  ~IComponentsInstallingEvents() = default;
};

// A run installed components: their names joined by ".".
struct IComponentsInstalledEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x1919E3D8;
  virtual void OnComponentsInstalled(const oru::string16_t& names) = 0;  // slot 3

 protected:
  ~IComponentsInstalledEvents() = default;
};

// Every run's end.
struct IUpdateRunFinishedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x621D37C8;
  virtual void OnUpdateRunFinished() = 0;  // slot 3

 protected:
  ~IUpdateRunFinishedEvents() = default;
};

// The updater asks whether a component may be updated: a negative answer
// refuses it.
struct IComponentCheckEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xA3AB26A0;
  virtual oru::result_t OnCheckComponent(const ComponentInstallRecord* record) = 0;  // slot 3

 protected:
  ~IComponentCheckEvents() = default;
};

// The host's switches, by name: 0 when the switch is set.
struct IHostSwitches : oru::IObject {
  static constexpr oru::iid_t iid = 0x9CAA2097;
  virtual oru::result_t IsSet(const char* name, uint32_t length) = 0;  // slot 3

 protected:
  ~IHostSwitches() = default;
};

inline constexpr const char* kHttpsDisabledSwitch = "tolvan.bl.httpsUpdatesDisabledByMV";
inline constexpr const char* kGostSignatureDisabledSwitch = "tolvan.bl.Gost2012BasesSignatureDisabled";

// The older framework's records of the updater task. They are exchanged in
// memory with the host's task manager; their fields keep the updater's order.
namespace belvok_updater {

inline constexpr uint32_t kSourceHttp = 2;
inline constexpr uint32_t kSourceHttps = 7;

struct UpdateSource {
  uint32_t kind = kSourceHttp;
  oru::string16_t first;
  oru::string16_t second;
  uint32_t value = 0;
};

struct UpdaterSettings {
  oru::string16_t filters;
  bool useLowIoMode = false;
  bool useLiteConsistencyCheck = true;
  bool updateBases = true;
  bool updatePatches = true;
  bool verifyLocalFiles = true;
  oru::vector_t<oru::string16_t> mandatoryCategories;
  bool useHardLinks = false;
};

// The updater task's settings: the task part, the sources, the task-level
// low input/output switch, the updater's own part.
class UpdaterTaskSettings : public cSerializableOf<UpdaterTaskSettings, cTaskSettings, 0x2F6AAC48> {
 public:
  oru::vector_t<UpdateSource> sources;
  uint32_t lowIoMode = 0;
  UpdaterSettings updater;

  oru::result_t CopyFields(const UpdaterTaskSettings& source) noexcept {
    cTaskSettings::CopyFields(source);
    try {
      sources = source.sources;
      lowIoMode = source.lowIoMode;
      updater = source.updater;
    } catch (...) {
      return oru::eOutOfMemory;
    }
    return oru::sOk;
  }
};

// The second task settings record: the updater's part straight after the
// task part.
class UpdaterPlainTaskSettings : public cSerializableOf<UpdaterPlainTaskSettings, cTaskSettings, 0x156D7F46> {
 public:
  UpdaterSettings updater;

  oru::result_t CopyFields(const UpdaterPlainTaskSettings& source) noexcept {
    cTaskSettings::CopyFields(source);
    try {
      updater = source.updater;
    } catch (...) {
      return oru::eOutOfMemory;
    }
    return oru::sOk;
  }
};

}  // namespace belvok_updater
