// The host's component installer: for each product component an update
// installs, it reports the start, asks every listener to check for an update
// of the component, and reports the end.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

// A component's name as the installer hands it: [begin, end).
struct ComponentNameRange {
  const char16_t* begin;
  const char16_t* end;
};

// The installer's record of one component; only the name is read here.
struct ComponentInstallRecord {
  uint32_t words[4];
  ComponentNameRange name;
};

struct IComponentInstallEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xBA5FAFC2;

  virtual oru::result_t ComponentInstalling(ComponentNameRange name) = 0;                // slot 3
  virtual oru::result_t CheckComponentUpdate(const ComponentInstallRecord* record) = 0;  // slot 4
  virtual oru::result_t ComponentInstalled(ComponentNameRange name) = 0;                 // slot 5

 protected:
  ~IComponentInstallEvents() = default;
};

struct IComponentInstallEventsSource : oru::IObject {
  static constexpr oru::iid_t iid = 0xF0B820EC;

  virtual oru::result_t Subscribe(IComponentInstallEvents* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(IComponentInstallEvents* sink) = 0;  // slot 4

 protected:
  ~IComponentInstallEventsSource() = default;
};
