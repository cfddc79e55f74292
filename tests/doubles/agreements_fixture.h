// The host around an agreements manager for tests: a locator with
// allocator, tracer, a storage tree as the manager's persistent storage, the
// host's real storage serializer (behind a serializer that can fail chosen
// calls), meta-information provider and JSON storage factory, and a real
// acceptance-fact dispatcher. The send checker and the additional
// information provider are offered when a test asks; `built_in` holds the
// host's built-in settings.
//
// Not synchronised; one test at a time.
#pragma once

#include <string>
#include <vector>

#include "agreements/acceptance_fact_changed_event_dispatcher.h"
#include "agreements/agreements_manager.h"
#include "doubles/acceptance_fact_sink.h"
#include "doubles/agreements_doubles.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/storage_tree_double.h"
#include "oru_host/framework/agreements_components.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/interface_helpers.h"

namespace oru::test {

class AgreementsFixture {
 public:
  AgreementsFixture() {
    locator.Provide(IAllocator::iid, &allocator);
    locator.Provide(ITracer::iid, &tracer);
    locator.Provide(IStorage::iid, &storage);
    locator.Provide(IStorageSerializer2::iid, &serializer);
    locator.Provide(IMetaInfoProvider::iid, meta.get());
    locator.Provide(IJsonStorageFactory::iid, static_cast<IJsonStorageFactory*>(json.get()));
    CreateLocatorObject(&locator, &dispatcher);
    locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid,
                    static_cast<licensing::agreements::IAgreementChangedEventsSubscription*>(dispatcher));
    dispatcher->Subscribe(&sink);
  }
  ~AgreementsFixture() {
    if (dispatcher != nullptr) {
      dispatcher->Unsubscribe(&sink);
      dispatcher->Release();
    }
  }
  AgreementsFixture(const AgreementsFixture&) = delete;
  AgreementsFixture& operator=(const AgreementsFixture&) = delete;

  // A new manager with one reference for the caller, null when it could not
  // be made (the result in *rc).
  licensing::agreements::AgreementsManager* MakeManager(result_t* rc = nullptr) {
    licensing::agreements::AgreementsManager* manager = nullptr;
    const result_t made = CreateLocatorObject(&locator, &manager);
    if (rc != nullptr) *rc = made;
    return made < 0 ? nullptr : manager;
  }

  // Lines committed to the tracer that contain `text`.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : tracer.Texts()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  CountingAllocator allocator;
  MemoryTracer tracer;
  FakeServiceLocator locator;
  StorageTreeNode storage{"service"};
  objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  objptr_t<oru_host::StorageSerializer> real_serializer = oru_host::StorageSerializer::Create(meta.get());
  FailingStorageSerializer serializer{real_serializer.get()};
  // The host's settings; taking them also brings in the host's descriptors
  // of the settings structure, which the meta-information provider offers.
  licensing::agreements::AgreementsManagerSettings built_in = oru_host::BuiltInAgreementsSettings();
  objptr_t<oru_host::JsonStorageFactory> json_engine = oru_host::JsonStorageFactory::Create();
  objptr_t<oru_host::JsonDocumentStorageFactory> json = oru_host::JsonDocumentStorageFactory::Create(json_engine.get());
  licensing::agreements::AcceptanceFactChangedEventDispatcher* dispatcher = nullptr;
  AcceptanceFactSink sink{"sink"};
};

}  // namespace oru::test
