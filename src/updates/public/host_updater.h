// The host bases updater's interfaces for updatable components and their
// storages, asked of the service locator by id. The run events and task
// states are in updater_events.h, the component installer's events in
// component_install_events.h, the identity the updater asks for in
// updater_identity.h.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace updater {

// One item of a component storage's directory: its name first; what follows
// is the host's.
struct ComponentStorageItem {
  oru::string16_t name;
  bool folder = false;
  uint64_t size = 0;
};

// A file the update changed, by its path.
struct ChangedFile {
  oru::string16_t path;
  uint32_t kind = 0;
};

// The update the updater hands to an updatable component: what it is (a text
// of the updater's) and the files it changed.
struct UpdateInformation {
  oru::string16_t text;
  oru::vector_t<ChangedFile> changed_files;
};

// The files of one updater component; handed out by the factory or with an
// update, no id of its own.
struct IComponentStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  // The item at `path` ("/" and the item's name from the root) for reading.
  virtual oru::result_t OpenItem(const oru::string16_t& path, uint32_t flags, oru::IIO** stream) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                                                              // slot 4
  virtual oru::result_t Reserved5() = 0;                                                              // slot 5
  // The items of `directory` (empty: the root), in the storage's order.
  virtual oru::result_t GetItems(const oru::string16_t& directory,
                                 oru::vector_t<ComponentStorageItem>* items) = 0;  // slot 6

 protected:
  ~IComponentStorage() = default;
};

// The sink of an updatable component: the updater loads a new file from the
// update's storage (slot 3), then applies it (slot 4), 3 before 4 for one
// update.
struct IUpdatableComponent : oru::IObject {
  static constexpr oru::iid_t iid = 0x440DCE29;

  virtual oru::result_t UpdateComponent(IComponentStorage* storage, const UpdateInformation* update) = 0;   // slot 3
  virtual oru::result_t ApplyUpdatedData(IComponentStorage* storage, const UpdateInformation* update) = 0;  // slot 4

 protected:
  ~IUpdatableComponent() = default;
};

struct IUpdatableComponentRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0x6A3DBFEC;

  virtual oru::result_t Register(const oru::string16_t& location, IUpdatableComponent* sink) = 0;    // slot 3
  virtual oru::result_t Unregister(const oru::string16_t& location, IUpdatableComponent* sink) = 0;  // slot 4

 protected:
  ~IUpdatableComponentRegistry() = default;
};

struct IComponentLocation : oru::IObject {
  static constexpr oru::iid_t iid = 0x40AA486A;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  // The location of the component's storage.
  virtual oru::result_t GetLocation(const oru::string16_t& component, oru::string16_t* location) = 0;  // slot 5

 protected:
  ~IComponentLocation() = default;
};

struct IComponentStorageFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x2F9AA482;

  virtual oru::result_t OpenStorage(const oru::string16_t& location, uint32_t flags,
                                    IComponentStorage** storage) = 0;  // slot 3

 protected:
  ~IComponentStorageFactory() = default;
};

}  // namespace updater
