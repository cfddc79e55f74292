// ComponentsUpdater (class id 0x215A12B3): tells the product's updater which
// update categories a run may touch and what it must know of the system, and
// restarts the task profiles that use an updated component once the run of
// the task "Updater" has ended and they malfunction.
//
// A profile's categories are its property "components" (8-bit text, product
// variables expanded, upper-cased by the process's global locale, split at
// ';'). Profiles named "Scan_Objects$..." or "Scan_Removable_Drive$..."
// never count; the suite Used counts only enabled profiles; the base
// profiles ("Product", "Protection" until configured) always count. Suite
// contributors add categories, start-type contributors add to task filters,
// and subscribers of IUpdateCategoryFilterEvents veto them there.
//
// When a run starts the logic keeps a snapshot of which profile uses which
// category (all profiles while the product state "BasesCorrupted" is set,
// else the enabled ones) and the run's categories; each updated component
// queues the profiles of the snapshot that use it; an end state of the task
// "Updater" (state 6, or detail 2 or 3) empties the queue and restarts every
// queued profile whose run state is 3.
//
// Threading: every operation runs on its caller's thread. The state lock
// guards the snapshot, the restart queue and the last categories and is
// never held while another component is called. The extra categories and
// base profiles are set in the configuration pass only, before any reader.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/lifecycle/product_state.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_interfaces.h"
#include "runtime/objptr.h"
#include "updates/public/components_updater.h"
#include "updates/public/update_settings.h"
#include "updates/public/updater_events.h"

namespace updates {

inline constexpr const char* kComponentsUpdaterSource = "components_updater";
inline constexpr uint32_t kUpdateEventsSubscribeLine = 220;
inline constexpr uint32_t kTaskStateSubscribeLine = 221;
inline constexpr uint32_t kComponentInformationLine = 988;

// Categories in the order of their 16-bit units, without duplicates.
using CategorySet = std::set<oru::string16_t>;
// Upper-cased profile name (byte order) -> its categories.
using ProfileComponentsMap = std::map<std::string, CategorySet>;

// Waits for the product hotfix logic (0xE62FBC51) before it is listed.
extern const product_platform::LogicRegistration kComponentsUpdaterRegistration;

// The concatenation of the connected slots' lists, in connection order.
struct ConcatCategories {
  using result_type = bl_lib::Text16List;
  template <class It>
  result_type operator()(It first, It last) const {
    result_type all;
    for (; first != last; ++first) {
      const result_type part = *first;
      for (const oru::string16_t& category : part) all.push_back(category);
    }
    return all;
  }
};

class ComponentsUpdater final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUpdateCategoriesProvider>,
          product_platform::Served<IComponentDownloadCheck>, product_platform::Served<IComponentsUpdaterFlag>,
          product_platform::Served<IUpdateCategoriesExtension, product_platform::listing::kExclusive>,
          product_platform::Served<IComponentsUpdaterConfig, product_platform::listing::kExclusive>,
          product_platform::Served<IFiltersProvider, product_platform::listing::kExclusive>,
          product_platform::Sink<updater::IUpdateProcessEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ITaskStateEvents, product_platform::listing::kReceived>> {
 public:
  // Takes the task-manager provider and subscribes to the host updater's run
  // and task-state events. Throws oru::GetInterfaceException without the
  // provider, oru::CheckResultFailedException (lines 220, 221) when a
  // subscription fails.
  explicit ComponentsUpdater(product_platform::LogicContext* context);

  // Fetches the life-cycle logic, ProductState and ProductHotfix.
  void AcquireDependencies() override;

  // IUpdateCategoriesProvider. Failures answer their code untraced.
  oru::result_t GetCategories(categories_suite suite, bl_lib::Text16List* categories) override;

  // IComponentDownloadCheck. An unreadable component information answers 1,
  // traced; 0x80000046 without an information object.
  oru::result_t CheckComponentForDownload(const char* name, uint32_t length, oru::IObject* local_information,
                                          IComponentInformation* information) override;

  // IComponentsUpdaterFlag: the flag is never cleared, so always 0.
  uint32_t IsFlagCleared() override;

  // IUpdateCategoriesExtension
  boost::signals2::connection ConnectStartTypeCategories(const StartTypeCategories& callback,
                                                         const boost::shared_ptr<void>& owner) override;
  boost::signals2::connection ConnectSuiteCategories(const SuiteCategories& callback,
                                                     const boost::shared_ptr<void>& owner) override;
  bl_lib::Text16List GetLastCategories() override;

  // IComponentsUpdaterConfig: the lists are copied into the logic's own
  // memory.
  oru::result_t SetExtraCategories(const bl_lib::Text16List& categories) override;
  oru::result_t SetBaseProfiles(const oru::vector_t<const char*>& names) override;

  // IFiltersProvider
  oru::result_t GetTaskFilters(categories_suite suite, uint32_t start_type, oru::string16_t* filters) override;
  oru::result_t GetServiceFilters(oru::string16_t* filters) override;

  // updater::IUpdateProcessEvents
  oru::result_t OnUpdateStarted() override;
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent* component) override;
  oru::result_t OnUpdateFinished(bool outcome) override { return oru::sOk; }

  // ITaskStateEvents
  oru::result_t OnTaskStateChanged(uint32_t value1, const oru::string16_t* task_name, uint32_t value2,
                                   const TaskStateRecord* state) override;

  // The system values of the filters: app, lang, patch, os, arch, sysarch.
  oru::string16_t GetSystemValues();

 private:
  using SuiteSignal = boost::signals2::signal<bl_lib::Text16List(categories_suite), ConcatCategories>;
  using StartTypeSignal = boost::signals2::signal<bl_lib::Text16List(uint32_t), ConcatCategories>;

  ~ComponentsUpdater() override;

  CategorySet GetProfileComponents(ITmObject& profile);
  ProfileComponentsMap BuildProfileComponents(bool enabled_only);
  bl_lib::Text16List CollectProfileComponents(bool enabled_only);
  CategorySet CollectCategories(categories_suite suite);
  CategorySet ExtendAndFilterCategories(categories_suite suite, uint32_t start_type, CategorySet categories);
  CategorySet FilterCategories(CategorySet categories);
  void RestartIfMalfunctioning(const std::string& name);

  oru::string16_t GetAppValue();
  oru::string16_t GetProductVersionValue();
  oru::string16_t GetLanguageValue();
  oru::string16_t GetPatchValue();

  product_platform::InterfaceSlot<bl_lib::IProductLifeCycleState> m_life_cycle;
  product_platform::InterfaceSlot<bl_lib::IProductStateInfo> m_product_state;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
  product_platform::EventDispatcherSlot m_filter_events;
  oru::objptr_t<ITmProvider> m_task_manager;

  // Under the state lock.
  ProfileComponentsMap m_snapshot;
  std::set<std::string> m_restart_queue;
  bl_lib::Text16List m_last_categories;

  bl_lib::Text16List m_extra_categories;
  SuiteSignal m_suite_contributors;
  StartTypeSignal m_start_type_contributors;
  const bool m_flag = true;
  oru::vector_t<oru::string8_t> m_base_profiles;
};

// 16-bit text upper-cased unit by unit by the global locale's wide rules.
oru::string16_t UpperCaseWide(const oru::string16_t& text);
// 8-bit text upper-cased byte by byte by the global locale's rules.
std::string UpperCaseNarrow(const std::string& text);
// The names of the snapshot's profiles whose categories hold the
// upper-cased `component`, in map order.
std::vector<std::string> FindDependentProfiles(const ProfileComponentsMap& snapshot, const oru::string16_t& component);
// The categories joined by ';'.
oru::string16_t JoinCategories(const CategorySet& categories);

}  // namespace updates
