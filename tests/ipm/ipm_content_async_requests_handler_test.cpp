/*
 * Checks when a request for content is answered at once, when it is held until an update ends, and
 * when it is dropped. Requests enter through AddRequest; with the last argument true the handler
 * pokes the initiator and keeps the callback, and OnContentStatusUpdated later releases it with
 * content or with a status. The content itself comes from a service double filled by Store. The
 * callbacks write to one log, which shows both the answers and their order.
 */
#include "ipm/ipm_content_async_requests_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "ipm/public/content_records.h"
#include "runtime/result.h"

namespace ipm {
namespace {

// The server request controller: what PokeRequest answers and the status.
class InitiatorDouble final : public oru::UncountedObjectImpl<IContentRequestInitiator, IContentUpdateStatusProvider> {
 public:
  // The tests use three kinds of answer: 0 when an update was started, 1 when none was started,
  // and a negative code when the poke failed.
  oru::result_t PokeRequest(oru::types::serid_t serid) override {
    poked.push_back(serid);
    return poke_answer;
  }
  oru::result_t GetContentUpdateStatus(ContentUpdateStatus* out) override {
    *out = status;
    return 0;
  }
  std::vector<oru::types::serid_t> poked;
  oru::result_t poke_answer = 0;
  ContentUpdateStatus status = kUpToDate;

 protected:
  void DeleteThis() override {}
};

// The content service's GetContent over stored contents by type.
class IpmServiceDouble final : public oru::UncountedObjectImpl<IIPMService> {
 public:
  oru::result_t GetContent(oru::types::serid_t serid, const IpmLocale* locale, oru::anydescrptr_holder_t<>* object,
                           bool* isDefault) override {
    // Recorded before the lookup, so a fetch that finds nothing counts as well. One entry stands
    // for one call, which lets a test count fetches.
    asked.push_back(std::string(locale->locale.c_str()));
    const auto it = stored.find(serid);
    // Missing content is 1, not a negative failure code; the handler turns it into a "not
    // available" answer.
    if (it == stored.end()) return 1;
    *object = it->second;
    // Stored content is reported as default, hence the word "default" at the end of the ready
    // entries.
    if (isDefault != nullptr) *isDefault = true;
    return 0;
  }
  oru::result_t GetContentArray(oru::types::serid_t, const IpmLocale*,
                                oru::types::vector_t<oru::anydescrptr_holder_t<>>*) override {
    // The tests reach content through GetContent alone; the other methods refuse.
    return oru::eNotImplemented;
  }
  oru::result_t GetCustomizableContentAsync(oru::types::serid_t, const IpmLocale*, IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t, const IpmLocale*,
                                                   IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t CancelContentAsyncRequest(oru::types::serid_t, IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t, const IpmLocale*, IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t, const IpmLocale*,
                                               IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UnsubscribeFromContentUpdates(oru::IObject*) override { return oru::eNotImplemented; }

  std::map<oru::types::serid_t, oru::anydescrptr_holder_t<>> stored;
  std::vector<std::string> asked;

 protected:
  void DeleteThis() override {}
};

// Every answer as a text, into a log shared by several callbacks.
class CallbackDouble final : public oru::UncountedObjectImpl<IContentRequestCallback> {
 public:
  CallbackDouble(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  oru::result_t OnContentReady(const oru::anydescrptr_holder_t<>& object, bool isDefault) override {
    // The cast does not check the type, so the tests that let content reach this callback must
    // store a VerCheck. Content "v1" given to callback "a" becomes "a ready v1 default".
    m_log->push_back(m_name + " ready " + static_cast<const VerCheck*>(object.value())->contentId.c_str() +
                     (isDefault ? " default" : ""));
    return 0;
  }
  oru::result_t OnContentIsNotAvailable(ContentUpdateStatus status) override {
    // The status is written as its number: kUpdateError gives "a not available 0".
    m_log->push_back(m_name + " not available " + std::to_string(status));
    return 0;
  }
  using oru::UncountedObjectImpl<IContentRequestCallback>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

// Builds the handler over a locator with the doubles. At the start no content is stored, pokes
// succeed and the update status is kUpToDate.
class IpmContentAsyncRequestsHandlerTest : public ::testing::Test {
 protected:
  IpmContentAsyncRequestsHandlerTest() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IAllocator::iid, &allocator);
    // The double has two interfaces, so the cast names the one that is registered. The status
    // provider is not registered under its own id and can be reached only through this object.
    locator.Provide(IContentRequestInitiator::iid, static_cast<IContentRequestInitiator*>(&initiator));
    locator.Provide(IIPMService::iid, &service);
    handler = oru::objptr_t<IpmContentAsyncRequestsHandler>(new IpmContentAsyncRequestsHandler(&locator));
  }
  // Copies the value into a holder, so the local one may go. A second call for the same id
  // replaces the content.
  void Store(oru::types::serid_t serid, const char* id) {
    VerCheck value;
    value.contentId = id;
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(value, &allocator);
    service.stored[serid] = holder;
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : tracer.Lines())
      if (line.text == "IpmContentAsyncRequestsHandler\t" + text) return true;
    return false;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  InitiatorDouble initiator;
  IpmServiceDouble service;
  IpmLocale en{oru::string8_t("en-US"), oru::string8_t()};
  std::vector<std::string> log;
  // Released before the doubles above, as members are destroyed in reverse order.
  oru::objptr_t<IpmContentAsyncRequestsHandler> handler;
};

TEST_F(IpmContentAsyncRequestsHandlerTest, ACurrentRequestIsAnsweredAtOnce) {
  CallbackDouble callback(&log, "a");
  // The last argument is false, so no update is asked for: the handler reads what is stored now
  // and answers within the call, first without content and then with it.
  EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, &callback, false), 0);
  Store(serids::kVerCheck, "v1");
  EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, &callback, false), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a not available 1", "a ready v1 default"}));
  EXPECT_TRUE(initiator.poked.empty());
  // One is the count of a callback that nobody else holds.
  EXPECT_EQ(callback.RefCount(), 1u) << "nothing held";
}

TEST_F(IpmContentAsyncRequestsHandlerTest, AnUpdatedRequestWaitsForTheEndOfTheUpdate) {
  struct Case {
    ContentUpdateStatus report;
    std::string answer;
  };
  // Content is stored in both cases, so the answer depends on the status alone: an update error
  // gives "not available" even though old content exists, while kUpToDate delivers it.
  for (const Case& c : {Case{kUpdateError, "a not available 0"}, Case{kUpToDate, "a ready old default"}}) {
    SCOPED_TRACE(c.answer);
    log.clear();
    Store(serids::kVerCheck, "old");
    // The callback lives for one pass of the loop, so the handler must have let go of it before
    // the pass ends.
    CallbackDouble callback(&log, "a");
    EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, &callback, true), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(handler->OnContentStatusUpdated(kUpdating), 0);
    EXPECT_TRUE(log.empty()) << "Updating answers nothing";
    EXPECT_EQ(handler->OnContentStatusUpdated(c.report), 0);
    EXPECT_EQ(log, std::vector<std::string>{c.answer});
    // Answering also removes the request, so there is nothing left to take out.
    EXPECT_EQ(handler->RemoveRequest(serids::kVerCheck, &callback), oru::eNotFound);
  }
  EXPECT_TRUE(Traced("Add callback to new request"));
}

TEST_F(IpmContentAsyncRequestsHandlerTest, NoUpdateStartedIsHeldOnlyWhileOneRuns) {
  Store(serids::kVerCheck, "v");
  CallbackDouble callback(&log, "a");
  // With 1 from the poke, the status decides. kUpdateError means no update is running, so waiting
  // could last forever and the stored content is delivered at once.
  initiator.poke_answer = 1;
  initiator.status = kUpdateError;
  EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, &callback, true), 0);
  EXPECT_EQ(log, std::vector<std::string>{"a ready v default"}) << "answered as UpToDate";

  log.clear();
  // Now an update is already running, and its end will answer the request, so the callback is held
  // although this poke started nothing.
  initiator.status = kUpdating;
  EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, &callback, true), 0);
  EXPECT_TRUE(log.empty());
  handler->OnContentStatusUpdated(kUpToDate);
  EXPECT_EQ(log, std::vector<std::string>{"a ready v default"});
}

TEST_F(IpmContentAsyncRequestsHandlerTest, AFailedPokeIsReturned) {
  CallbackDouble callback(&log, "a");
  initiator.poke_answer = static_cast<oru::result_t>(0x80000063);
  // A negative code goes back to the caller and the callback is not called, so the caller learns
  // of the failure in one way, not two.
  EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, &callback, true), static_cast<oru::result_t>(0x80000063));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(Traced("AddRequest: insert request failed, rc: 0x80000063"));
}

TEST_F(IpmContentAsyncRequestsHandlerTest, TwoCallbacksOfOneKeyShareOneFetchInArrivalOrder) {
  Store(serids::kVerCheck, "v");
  CallbackDouble a(&log, "a");
  CallbackDouble b(&log, "b");
  handler->AddRequest(serids::kVerCheck, en, &a, true);
  // Same content id and locale as the first request, so both callbacks wait under one key.
  handler->AddRequest(serids::kVerCheck, en, &b, true);
  handler->OnContentStatusUpdated(kUpToDate);
  EXPECT_EQ(log, (std::vector<std::string>{"a ready v default", "b ready v default"}));
  // One entry for two callbacks: the content was fetched once and handed to both, in the order
  // they were added.
  EXPECT_EQ(service.asked, std::vector<std::string>{"en-US"});
}

TEST_F(IpmContentAsyncRequestsHandlerTest, ACallbackAddedTwiceIsRemovedOneEntryAtATime) {
  CallbackDouble a(&log, "a");
  handler->AddRequest(serids::kVerCheck, en, &a, true);
  // Duplicates are kept as separate entries, not merged. The removal below takes one of the two,
  // so the later status gives exactly one answer and then leaves none to remove.
  handler->AddRequest(serids::kVerCheck, en, &a, true);
  EXPECT_EQ(handler->RemoveRequest(serids::kVerCheck, &a), 0);
  handler->OnContentStatusUpdated(kUpdateError);
  EXPECT_EQ(log, std::vector<std::string>{"a not available 0"});
  EXPECT_EQ(handler->RemoveRequest(serids::kVerCheck, &a), oru::eNotFound);
  // A null callback is an invalid argument, not a missing request, both here and when adding.
  EXPECT_EQ(handler->RemoveRequest(serids::kVerCheck, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, nullptr, true), oru::eInvalidArgument);
}

TEST_F(IpmContentAsyncRequestsHandlerTest, ShutdownReleasesHeldCallbacksUnanswered) {
  CallbackDouble a(&log, "a");
  handler->AddRequest(serids::kVerCheck, en, &a, true);
  // One reference of its own and one taken by the handler while the request waits.
  EXPECT_EQ(a.RefCount(), 2u);
  handler->Shutdown();
  EXPECT_EQ(a.RefCount(), 1u);
  // A status that arrives after the shutdown finds no requests and must not reach the released
  // callback.
  handler->OnContentStatusUpdated(kUpToDate);
  EXPECT_TRUE(log.empty());
}

TEST_F(IpmContentAsyncRequestsHandlerTest, WithoutTheContentServiceNobodyIsCalled) {
  locator.Provide(IIPMService::iid, nullptr);
  CallbackDouble a(&log, "a");
  // The call still reports 0 although no answer is given, so the result code does not tell that a
  // callback was called. The request is not kept for later either.
  EXPECT_EQ(handler->AddRequest(serids::kVerCheck, en, &a, false), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(a.RefCount(), 1u);
}

}  // namespace
}  // namespace ipm
