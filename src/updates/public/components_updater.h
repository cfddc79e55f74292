// The components updater (class id 0x215A12B3): which update categories (the
// component names that task profiles list in their property "components") an
// update may touch, the filter texts of the updater task and service, the
// per-component download check of the host's updater, and the events with
// which other components veto categories. Its configuration interface is in
// update_settings.h.
#pragma once

#include <cstdint>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "core/public/configuration.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"

inline constexpr oru::clsid_t kComponentsUpdaterClassId = 0x215A12B3;

// Which profiles' categories count: every update-relevant profile's, or only
// the enabled ones'. IFiltersProvider::GetTaskFilters also takes
// kConfigurationFilterSuite.
enum class categories_suite : uint32_t { All = 0, Used = 1 };
inline constexpr categories_suite kConfigurationFilterSuite = static_cast<categories_suite>(2);

struct IUpdateCategoriesProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x3E132495;

  // Appends the suite's categories to *categories in their order (nothing
  // appended on failure): 0, or the failure's result code.
  virtual oru::result_t GetCategories(categories_suite suite, bl_lib::Text16List* categories) = 0;  // slot 3

 protected:
  ~IUpdateCategoriesProvider() = default;
};

// The host updater's object that fills what it knows of one component.
struct IComponentInformation : oru::IObject {
  virtual oru::result_t GetComponentInformation(oru::IObject* component) = 0;  // slot 3

 protected:
  ~IComponentInformation() = default;
};

// Asked by the host's updater before it downloads a component.
struct IComponentDownloadCheck : oru::IObject {
  static constexpr oru::iid_t iid = 0x2BD62D1A;

  // The component's name (8-bit text of `length` bytes), its local
  // information and the object that fills its information: 0 when it may be
  // downloaded, 1 when it may not, a failure code on an error.
  virtual oru::result_t CheckComponentForDownload(const char* name, uint32_t length, oru::IObject* local_information,
                                                  IComponentInformation* information) = 0;  // slot 3

 protected:
  ~IComponentDownloadCheck() = default;
};

struct IComponentsUpdaterFlag : oru::IObject {
  static constexpr oru::iid_t iid = 0xEE8D2DFC;

  // 1 when the components updater's flag was cleared, else 0.
  virtual uint32_t IsFlagCleared() = 0;  // slot 3

 protected:
  ~IComponentsUpdaterFlag() = default;
};

// Where other components add categories: a callback connected here is asked
// as long as its owner lives, on the asking thread, with no lock held.
struct IUpdateCategoriesExtension : oru::IObject {
  static constexpr oru::iid_t iid = 0xCEC7466B;

  using StartTypeCategories = boost::function<bl_lib::Text16List(uint32_t start_type)>;
  using SuiteCategories = boost::function<bl_lib::Text16List(categories_suite suite)>;

  // Categories of a task start type, for the task filter of every suite but
  // All.
  virtual boost::signals2::connection ConnectStartTypeCategories(const StartTypeCategories& callback,
                                                                 const boost::shared_ptr<void>& owner) = 0;  // slot 3
  // Categories of a suite, wherever its categories are collected.
  virtual boost::signals2::connection ConnectSuiteCategories(const SuiteCategories& callback,
                                                             const boost::shared_ptr<void>& owner) = 0;  // slot 4
  // The categories of the last update run's start.
  virtual bl_lib::Text16List GetLastCategories() = 0;  // slot 5

 protected:
  ~IUpdateCategoriesExtension() = default;
};

struct IFiltersProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xD42B8CFC;

  // *filters = the system values and the pair "componentid" with the
  // suite's categories (suite 2: "CONFIG"): 0. What the computation throws
  // passes to the caller, *filters unchanged.
  virtual oru::result_t GetTaskFilters(categories_suite suite, uint32_t start_type,
                                       oru::string16_t* filters) = 0;  // slot 3
  // *filters = the system values alone: 0.
  virtual oru::result_t GetServiceFilters(oru::string16_t* filters) = 0;  // slot 4

 protected:
  ~IFiltersProvider() = default;
};

// Fired for each category of a task filter (suites other than All): a
// subscriber answering false, or throwing, removes the category.
struct IUpdateCategoryFilterEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x141A8D3E;

  virtual bool IsCategoryAllowed(const oru::string16_t& category) = 0;  // slot 3

 protected:
  ~IUpdateCategoryFilterEvents() = default;
};
