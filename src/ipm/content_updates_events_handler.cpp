#include "ipm/content_updates_events_handler.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "ipm/content.h"
#include "ipm/content_provider.h"
#include "ipm/content_type_alias.h"
#include "ipm/locale_tag.h"
#include "ipm/public/content_provider.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/content_updates_events_handler";

std::string SeridText(oru::types::serid_t serid) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(serid));
  return text;
}

oru::string16_t LocaleTagOf(const IpmLocale& locale) {
  if (locale.locale.empty()) return oru::string16_t();
  return oru::text::MultiByteToUtf16(locale.locale);
}

oru::objptr_t<IContentProvider> ContentProviderOf(oru::IServiceLocator* locator) {
  return oru::GetInterfaceChecked<IContentProvider>(locator);
}

oru::anydescrptr_holder_t<> ObjectOf(IContent* content) {
  oru::anydescrptr_holder_t<> object;
  oru::CheckResult(content->GetContent(&object), kSource, __LINE__);
  return object;
}

// --- the three kinds ---

class SubscriptionProxyObject final : public SubscriptionProxyBase {
 public:
  SubscriptionProxyObject(oru::IServiceLocator* locator, oru::objptr_t<oru::IObject> subscriber,
                          const IpmLocale& locale, oru::types::serid_t aliased)
      : SubscriptionProxyBase(locator, "SubscriptionProxyObject", std::move(subscriber), locale, aliased) {}

 private:
  IContentUpdatesSubscriber* Subscriber() const { return static_cast<IContentUpdatesSubscriber*>(GetSubscriber()); }

  void Deliver(const RawContentVector& rawContents) override {
    if (rawContents.empty()) {
      const oru::result_t rc = Subscriber()->OnContentUpdated(oru::anydescrptr_holder_t<>(), false);
      ORU_TRACE(tracer(), 700,
                << "Notifying: 0x" << std::hex << SubscriberAddress() << std::dec
                << " about empty content, rc: " << oru::detail::HexValue32{rc});
      return;
    }
    const oru::objptr_t<IContentProvider> provider = ContentProviderOf(locator());
    const oru::objptr_t<IContent> content = CreateContent(locator(), rawContents[0].get(), GetLocale(), {});
    const oru::result_t decorated = provider->DecorateContent(UnaliasContentType(GetSerId()), content.get());
    if (decorated != 0) {
      ORU_TRACE(tracer(), 700, << "Error while processing content: " << oru::detail::HexValue32{decorated});
      return;
    }
    const oru::anydescrptr_holder_t<> object = ObjectOf(content.get());
    const oru::result_t rc = Subscriber()->OnContentUpdated(object, !content->IsNotDefault());
    ContentId id;
    oru::CheckResult(content->GetId(&id), kSource, __LINE__);
    ORU_TRACE(tracer(), 700,
              << "Notifying: 0x" << std::hex << SubscriberAddress() << std::dec << " about content: "
              << ContentIdReportText(id) << ", rc: " << oru::detail::HexValue32{rc});
  }
};

// The array kinds: the raw contents as one decorated array.
class SubscriptionProxyObjectArray : public SubscriptionProxyBase {
 protected:
  SubscriptionProxyObjectArray(oru::IServiceLocator* locator, oru::objptr_t<oru::IObject> subscriber,
                               const IpmLocale& locale, oru::types::serid_t aliased)
      : SubscriptionProxyBase(locator, "SubscriptionProxyObjectArray", std::move(subscriber), locale, aliased) {}

  virtual oru::result_t DeliverEmpty() = 0;
  virtual oru::result_t DeliverArray(IContentArray* array) = 0;

 private:
  void Deliver(const RawContentVector& rawContents) final {
    if (rawContents.empty()) {
      const oru::result_t rc = DeliverEmpty();
      ORU_TRACE(tracer(), 700,
                << "Notifying: 0x" << std::hex << SubscriberAddress() << std::dec
                << " about empty content, rc: " << oru::detail::HexValue32{rc});
      return;
    }
    const oru::objptr_t<IContentProvider> provider = ContentProviderOf(locator());
    RawContents raw;
    for (const auto& content : rawContents) raw.push_back(content);
    IContentArray* array = CreateContentArray(locator(), raw, GetLocale()).detach();
    const oru::result_t decorated = provider->DecorateContentArray(UnaliasContentType(GetSerId()), &array);
    const oru::objptr_t<IContentArray> held(array);
    if (decorated != 0) {
      ORU_TRACE(tracer(), 700, << "Error while processing content: " << oru::detail::HexValue32{decorated});
      return;
    }
    oru::Check(held.get() != nullptr, kSource, __LINE__);
    const oru::result_t rc = DeliverArray(held.get());
    ORU_TRACE(tracer(), 700,
              << "Notifying: 0x" << std::hex << SubscriberAddress() << std::dec
              << ", rc: " << oru::detail::HexValue32{rc});
  }
};

class ContentArraySubscriptionProxy final : public SubscriptionProxyObjectArray {
 public:
  ContentArraySubscriptionProxy(oru::IServiceLocator* locator, oru::objptr_t<oru::IObject> subscriber,
                                const IpmLocale& locale, oru::types::serid_t aliased)
      : SubscriptionProxyObjectArray(locator, std::move(subscriber), locale, aliased) {}

 private:
  IContentArrayUpdatesSubscriber* Subscriber() const {
    return static_cast<IContentArrayUpdatesSubscriber*>(GetSubscriber());
  }
  oru::result_t DeliverEmpty() override { return Subscriber()->OnContentUpdated(GetSerId(), nullptr); }
  oru::result_t DeliverArray(IContentArray* array) override { return Subscriber()->OnContentUpdated(GetSerId(), array); }
};

class ContentObjectsSubscriptionProxy final : public SubscriptionProxyObjectArray {
 public:
  ContentObjectsSubscriptionProxy(oru::IServiceLocator* locator, oru::objptr_t<oru::IObject> subscriber,
                                  const IpmLocale& locale, oru::types::serid_t aliased)
      : SubscriptionProxyObjectArray(locator, std::move(subscriber), locale, aliased) {}

 private:
  IContentUpdatesSubscriber* Subscriber() const { return static_cast<IContentUpdatesSubscriber*>(GetSubscriber()); }
  oru::result_t DeliverEmpty() override {
    return Subscriber()->OnContentArrayUpdated(oru::types::vector_t<oru::anydescrptr_holder_t<>>());
  }
  oru::result_t DeliverArray(IContentArray* array) override {
    uint32_t size = 0;
    oru::CheckResult(array->GetSize(&size), kSource, __LINE__);
    oru::types::vector_t<oru::anydescrptr_holder_t<>> objects;
    for (uint32_t i = 0; i < size; ++i) {
      oru::objptr_t<IContent> content;
      oru::CheckResult(array->GetAt(i, content.put()), kSource, __LINE__);
      objects.push_back(ObjectOf(content.get()));
    }
    return Subscriber()->OnContentArrayUpdated(objects);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kContentUpdatesEventsHandlerRegistration =
    product_platform::DeclareLogic<ContentUpdatesEventsHandler>({.clsid = kContentUpdatesEventsHandlerClassId});

// --- SubscriptionProxyBase ---

SubscriptionProxyBase::SubscriptionProxyBase(oru::IServiceLocator* locator, const char* name,
                                             oru::objptr_t<oru::IObject> subscriber, const IpmLocale& locale,
                                             oru::types::serid_t aliased)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_subscriber(std::move(subscriber)),
      m_locale(locale),
      m_serid(aliased) {
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  m_tracer = oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), name));
}

oru::result_t SubscriptionProxyBase::OnContentUpdated(const RawContentVector& rawContents) {
  const oru::result_t rc = oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700,
              << "OnContentUpdated serid: " << SeridText(m_serid)
              << ", size: " << static_cast<uint32_t>(rawContents.size()));
    Deliver(rawContents);
    return 0;
  });
  static_cast<void>(rc);
  return 0;
}

// --- ContentUpdatesEventsHandler ---

ContentUpdatesEventsHandler::ContentUpdatesEventsHandler(product_platform::LogicContext* context)
    : LogicImpl(context, "ContentUpdatesEventsHandler"),
      m_host(oru::GetInterfaceChecked<IHostContentSubscription>(locator())) {}

bool ContentUpdatesEventsHandler::IsStopping() const {
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

oru::result_t ContentUpdatesEventsHandler::SubscribeAs(Kind kind, oru::types::serid_t serid,
                                                       const IpmLocale& locale, oru::IObject* subscriber) {
  try {
    if (IsStopping()) return 1;
    oru::Check(subscriber != nullptr, kSource, __LINE__);
    const oru::types::serid_t aliased = AliasContentType(serid);
    const oru::string16_t tag = NormalizeLocale(LocaleTagOf(locale), tracer());
    auto held = oru::objptr_t<oru::IObject>::share(subscriber);
    oru::objptr_t<SubscriptionProxyBase> proxy;
    switch (kind) {
      case Kind::kSingle:
        proxy = oru::objptr_t<SubscriptionProxyBase>(new SubscriptionProxyObject(locator(), held, locale, aliased));
        break;
      case Kind::kArray:
        proxy =
            oru::objptr_t<SubscriptionProxyBase>(new ContentArraySubscriptionProxy(locator(), held, locale, aliased));
        break;
      case Kind::kObjects:
        proxy =
            oru::objptr_t<SubscriptionProxyBase>(new ContentObjectsSubscriptionProxy(locator(), held, locale, aliased));
        break;
    }
    ORU_TRACE(tracer(), 700, << "Subscribe(" << SeridText(aliased) << "), locale: " << tag);
    std::lock_guard lock(m_lock);
    if (!m_host) return 0;
    m_proxies.push_back(proxy);
    // A refusal leaves the proxy listed: a later Unsubscribe still ends it.
    const oru::result_t rc = m_host->Subscribe(aliased, tag.c_str(), proxy.get());
    if (rc < 0) return rc;
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ContentUpdatesEventsHandler::Subscribe(oru::types::serid_t serid, const IpmLocale& locale,
                                                     IContentUpdatesSubscriber* subscriber) {
  return SubscribeAs(Kind::kSingle, serid, locale, subscriber);
}

oru::result_t ContentUpdatesEventsHandler::SubscribeContentArray(oru::types::serid_t serid, const IpmLocale& locale,
                                                                 IContentArrayUpdatesSubscriber* subscriber) {
  return SubscribeAs(Kind::kArray, serid, locale, subscriber);
}

oru::result_t ContentUpdatesEventsHandler::SubscribeContentObjects(oru::types::serid_t serid,
                                                                   const IpmLocale& locale,
                                                                   IContentUpdatesSubscriber* subscriber) {
  return SubscribeAs(Kind::kObjects, serid, locale, subscriber);
}

oru::result_t ContentUpdatesEventsHandler::Unsubscribe(oru::IObject* subscriber) {
  try {
    if (IsStopping()) return 1;
    // The removed proxies hold their subscribers: they go after the lock, as
    // a subscriber's last release may end its owner, which may unsubscribe.
    ProxyList removed;
    std::lock_guard lock(m_lock);
    if (!m_host) return 1;
    ProxyList kept;
    for (auto& proxy : m_proxies) {
      if (proxy->GetSubscriber() == subscriber) {
        static_cast<void>(m_host->Unsubscribe(proxy.get()));
        removed.push_back(std::move(proxy));
      } else {
        kept.push_back(std::move(proxy));
      }
    }
    m_proxies.swap(kept);
    return 0;
  } catch (...) {
    return ManageCurrentException();
  }
}

void ContentUpdatesEventsHandler::NotifyContentStatus(bool isAvailable) {
  try {
    ORU_TRACE(tracer(), 700,
              << "Notify subscribers about content status, is available: " << (isAvailable ? "yes" : "no"));
    ProxyList proxies;
    {
      std::lock_guard lock(m_lock);
      proxies = m_proxies;
    }
    if (!isAvailable) {
      for (const auto& proxy : proxies) proxy->OnContentUpdated(RawContentVector());
      return;
    }
    oru::objptr_t<IContentProvider> provider;
    if (const oru::result_t rc = oru::GetInterface(locator(), provider.put()); rc < 0 || !provider) {
      ORU_TRACE(tracer(), 300, << "Failed to get IContentProvider, rc: " << oru::detail::HexValue32{rc});
      return;
    }
    // The content of one type differs by locale: a subscriber gets what was
    // fetched in its own normalised locale, not the first subscriber's.
    std::map<std::pair<oru::types::serid_t, std::u16string>, RawContentVector> fetched;
    for (const auto& proxy : proxies) {
      const oru::string16_t tag = NormalizeLocale(LocaleTagOf(proxy->GetLocale()), nullptr);
      const auto key = std::make_pair(proxy->GetSerId(), std::u16string(tag.c_str()));
      auto it = fetched.find(key);
      if (it == fetched.end()) {
        RawContentVector contents;
        if (provider->GetRawContent(proxy->GetSerId(), proxy->GetLocale(), &contents) != 0) continue;
        it = fetched.emplace(key, std::move(contents)).first;
      }
      proxy->OnContentUpdated(it->second);
    }
  } catch (...) {
    static_cast<void>(ManageCurrentException());
  }
}

void ContentUpdatesEventsHandler::OnProductGoingToStop() {
  ProxyList proxies;
  oru::objptr_t<IHostContentSubscription> host;
  {
    std::lock_guard lock(m_lock);
    proxies.swap(m_proxies);
    host = std::move(m_host);
    m_host.reset();
  }
  if (host) {
    for (const auto& proxy : proxies) static_cast<void>(host->Unsubscribe(proxy.get()));
  }
}

}  // namespace ipm
