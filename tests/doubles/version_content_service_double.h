// The in-product message service as the product update sees it: a scripted
// answer for the version content, and the content sinks subscribed (held
// until unsubscribed).
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "doubles/counting_allocator.h"
#include "ipm/public/content_records.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_updates.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl::test {

// Answers version content requests from public fields the test sets beforehand, and keeps what it
// was asked and who subscribed in other public fields. GetContent hands out the scripted offer,
// while the subscribe and unsubscribe calls maintain the list of sinks. Nothing here notifies
// those sinks, so a test that wants an update delivered calls them through the sinks field. One
// mutex guards the calls, and the remaining interface methods answer eNotImplemented.
class VersionContentServiceDouble final : public oru::UncountedObjectImpl<ipm::IIPMService> {
 public:
  oru::result_t GetContent(oru::types::serid_t serid, const ipm::IpmLocale*, oru::anydescrptr_holder_t<>* content,
                           bool*) override {
    std::lock_guard lock(m_mutex);
    asked.push_back(serid);
    // With neither field set the holder is left as the caller passed it. When both are set the
    // NewsItem is cloned last, so the caller ends up with a record of another type than VerCheck.
    // The answer is returned in every case, so a failure code can come together with content.
    if (offer) content->clone_from(*offer, &m_allocator);
    if (other_type) content->clone_from(ipm::NewsItem{}, &m_allocator);
    return answer;
  }
  oru::result_t GetContentArray(oru::types::serid_t, const ipm::IpmLocale*,
                                oru::types::vector_t<oru::anydescrptr_holder_t<>>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetCustomizableContentAsync(oru::types::serid_t, const ipm::IpmLocale*,
                                            ipm::IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t, const ipm::IpmLocale*,
                                                   ipm::IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t CancelContentAsyncRequest(oru::types::serid_t, ipm::IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const ipm::IpmLocale* locale,
                                          ipm::IContentUpdatesSubscriber* subscriber) override {
    std::lock_guard lock(m_mutex);
    // A refused subscription leaves no trace: subscribed, with_locale and sinks are all updated
    // after this check.
    if (oru::Failed(subscribe_answer)) return subscribe_answer;
    subscribed.push_back(serid);
    // Stays true once any accepted subscription has passed a locale.
    with_locale = with_locale || locale != nullptr;
    sinks.push_back(oru::objptr_t<ipm::IContentUpdatesSubscriber>::share(subscriber));
    return oru::sOk;
  }
  oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t, const ipm::IpmLocale*,
                                               ipm::IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UnsubscribeFromContentUpdates(oru::IObject* subscriber) override {
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(sinks.begin(), sinks.end(), [&](const auto& s) {
      return static_cast<oru::IObject*>(s.get()) == subscriber;
    });
    // Matching is by object address, and one call drops one entry, so a sink subscribed twice
    // needs two calls. The serid stays in subscribed as history.
    if (found == sinks.end()) return oru::eNotFound;
    sinks.erase(found);
    return oru::sOk;
  }

  std::optional<ipm::VerCheck> offer;
  bool other_type = false;
  oru::result_t answer = oru::sOk;
  oru::result_t subscribe_answer = oru::sOk;
  std::vector<oru::types::serid_t> asked;
  std::vector<oru::types::serid_t> subscribed;
  bool with_locale = false;
  std::vector<oru::objptr_t<ipm::IContentUpdatesSubscriber>> sinks;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  oru::test::CountingAllocator m_allocator;
};

}  // namespace bl::test
