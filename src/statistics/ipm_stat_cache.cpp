/*
 * Turns message events into record texts and passes them on in batches. The factory fills a record
 * and formats it through the host's descriptor; the cache queues the text and, when its limit is
 * reached or Flush is called, gives the whole queue to its current handler. The queue is emptied
 * only after the handler returns normally, so a throw means the same texts are offered again
 * later. The sender passes the host component ranges that point into the queued texts, which is
 * why the queue must not change during the call.
 */
#include "statistics/ipm_stat_cache.h"

#include <string>

#include "common/ipm_statistics_records.h"
#include "core/support/formatting.h"
#include "ipm/public/ipm_component.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"

namespace statistics::ipm {

namespace {

using oru::detail::CheckLocation;

constexpr uint32_t kNoProviderLine = 20;
constexpr uint32_t kNoLocatorLine = 21;
constexpr int32_t kGetMetaInfoLine = 110;
constexpr uint32_t kApplicationButtonShowLine = 48;
constexpr uint32_t kApplicationButtonClickLine = 60;
constexpr uint32_t kContentReadLine = 70;
constexpr uint32_t kLicenseNotificationLine = 102;
constexpr uint32_t kNoReceiverLine = 24;

}  // namespace

// Places count from 1, so 3 gives "ProblemList" (index 2). Testing for 1 first also keeps 0 from
// wrapping round in `place - 1`; 0 and 7 both give the empty text.
const char* RegionName(uint32_t place) noexcept {
  static constexpr const char* kNames[] = {"Balloon", "LicenseManager", "ProblemList", "ApplicationMainPage",
                                           "HtmlLicenseManager", "MessageBox"};
  return place >= 1 && place <= 6 ? kNames[place - 1] : "";
}

IpmStatDataFactory::IpmStatDataFactory(std::shared_ptr<ProductInfoProvider> provider, oru::IServiceLocator* locator)
    : m_provider(std::move(provider)) {
  // Tests the member, since the parameter has been moved from and is empty by now.
  if (!m_provider) throw oru::CheckFailedException(kIpmStatDataFactorySource, kNoProviderLine);
  if (locator == nullptr) throw oru::CheckFailedException(kIpmStatDataFactorySource, kNoLocatorLine);
  ::IMetaInfoProvider* meta = nullptr;
  // A missing meta-info provider is tolerated here: construction succeeds and each later Format
  // call throws instead.
  if (oru::GetInterface(locator, &meta) >= 0) m_meta.attach(meta);
  m_locator = oru::objptr_t<oru::IServiceLocator>::share(locator);
}

// Record must be the type that `lookup` describes, because FormatObject reads it through an
// untyped pointer. `line` goes only into the exception, to tell which record kind failed; the
// trace carries one fixed line for them all.
template <class Record>
oru::string8_t IpmStatDataFactory::Format(const Record& record, oru::types::serid_t lookup, uint32_t line) const {
  const oru::SerObjDescriptor* descriptor = nullptr;
  // No provider is a failed lookup like any other.
  const oru::result_t rc =
      m_meta ? m_meta->GetMetaInfo(lookup, &descriptor) : static_cast<oru::result_t>(0x80000040);
  if (rc < 0 || descriptor == nullptr) {
    // A lookup that succeeds without giving a descriptor has no error code of its own, so it gets
    // the one used for a missing provider.
    const oru::result_t failure = rc < 0 ? rc : static_cast<oru::result_t>(0x80000040);
    const CheckLocation location{
        kIpmStatDataFactorySource, kGetMetaInfoLine,
        "m_metaInfoProvider->GetMetaInfo((static_cast<oru::types::serid_t>(oru::SerObjId_Unqualified<T>::eIID)), "
        "&descriptor)",
        "ORU_SUCCEEDED(_result)"};
    ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 300,
              << location << "result = " << oru::detail::MakeResultFormatter(failure));
    throw oru::CheckResultFailedException(kIpmStatDataFactorySource, line, failure);
  }
  oru::string8_t text;
  platform::helpers::FormatObject(text, &record, descriptor, 1);
  return text;
}

// ActionButtonId is left at its default, as showing involves no button. An unknown place is not
// refused; it yields an empty RegionName.
oru::string8_t IpmStatDataFactory::LicenseNotificationShow(uint32_t place, const oru::string8_t& content_id) const {
  ::ipm::LicenseNotification record;
  record.Action = oru::string8_t("Show");
  record.RegionName = oru::string8_t(RegionName(place));
  record.ContentId = content_id;
  return Format(record, kLicenseNotificationLookupId, kLicenseNotificationLine);
}

oru::string8_t IpmStatDataFactory::LicenseNotificationClick(uint32_t place, const oru::string8_t& content_id,
                                                            const oru::string8_t& action_button_id) const {
  ::ipm::LicenseNotification record;
  record.ActionButtonId = action_button_id;
  record.Action = oru::string8_t("Click");
  record.RegionName = oru::string8_t(RegionName(place));
  record.ContentId = content_id;
  return Format(record, kLicenseNotificationLookupId, kLicenseNotificationLine);
}

oru::string8_t IpmStatDataFactory::ApplicationButtonShow(const oru::string8_t& content_id,
                                                         const oru::string8_t& action_button_id) const {
  ::ipm::ApplicationButton record;
  record.ActionButtonId = action_button_id;
  record.Action = oru::string8_t("Show");
  record.ContentId = content_id;
  return Format(record, kApplicationButtonLookupId, kApplicationButtonShowLine);
}

oru::string8_t IpmStatDataFactory::ApplicationButtonClick(const oru::string8_t& content_id,
                                                          const oru::string8_t& action_button_id) const {
  ::ipm::ApplicationButton record;
  record.ActionButtonId = action_button_id;
  record.Action = oru::string8_t("Click");
  record.ContentId = content_id;
  return Format(record, kApplicationButtonLookupId, kApplicationButtonClickLine);
}

oru::string8_t IpmStatDataFactory::ContentRead(const oru::types::vector_t<oru::string8_t>& content_ids) const {
  ::ipm::ContentRead record;
  record.Contents = content_ids;
  return Format(record, kContentReadLookupId, kContentReadLine);
}

void IpmStatHandler::Send(const std::vector<oru::string8_t>&) {
  bv_oru::CallBelvokRootFunction(nullptr, 350, "bl\tDiscard IPM statistics (default handler)");
}

IpmStatSender::IpmStatSender(oru::IServiceLocator* locator, oru::ITracer* tracer)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

void IpmStatSender::Send(const std::vector<oru::string8_t>& texts) {
  ::ipm::IIpmStatisticsReceiver* receiver = nullptr;
  const oru::result_t got = oru::GetInterface(m_locator.get(), &receiver);
  // Takes ownership before the check, so a receiver delivered along with an error code is released
  // when the throw unwinds.
  oru::objptr_t<::ipm::IIpmStatisticsReceiver> held(receiver);
  if (got < 0 || receiver == nullptr)
    throw oru::CheckResultFailedException(kIpmStatSenderSource, kNoReceiverLine,
                                          got < 0 ? got : static_cast<oru::result_t>(0x80000040));
  ORU_TRACE(m_tracer.get(), 700,
            << "Sending IPM statistics (" << static_cast<uint32_t>(texts.size()) << " items) ...");
  std::vector<::ipm::IpmTextRange> ranges;
  ranges.reserve(texts.size());
  for (const oru::string8_t& text : texts) {
    ::ipm::IpmTextRange range;
    // Without its braces; a text too short to have both goes empty.
    if (text.size() >= 2) range = {text.data() + 1, text.data() + text.size() - 1};
    else range = {text.data(), text.data()};
    ranges.push_back(range);
  }
  for (const ::ipm::IpmTextRange& range : ranges) {
    ORU_TRACE(m_tracer.get(), 700,
              << "Going to send statistic:"
              << std::string(range.first, static_cast<size_t>(range.last - range.first)));
  }
  // Built only once `ranges` has stopped growing, since a later push_back could move its storage
  // and leave these pointers dangling.
  const ::ipm::IpmTextRanges all{ranges.data(), ranges.data() + ranges.size()};
  // A failure code from the receiver does not throw, so the cache treats the texts as delivered
  // and clears them. Only a throw keeps them queued.
  const oru::result_t rc = receiver->ReceiveStatistics(all);
  ORU_TRACE(m_tracer.get(), 700,
            << "IPM statistics has been sent, rc: " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
}

// Starts with the discarding handler, so texts handed over before SetHandler is called are
// dropped.
IpmStatCache::IpmStatCache() : m_handler(std::make_unique<IpmStatHandler>()) {}

// The text is queued before anything can be handed over, so after a handler's exception it is
// already kept and adding it again would duplicate it. With a limit of 100 the 100th text triggers
// the handing over; with 0 every text does.
void IpmStatCache::Add(oru::string8_t text) {
  std::lock_guard hold(m_lock);
  m_texts.push_back(std::move(text));
  // Trimming comes before the handing over, so a handler gets at most 1000 texts. The queue passes
  // that size after repeated handler failures or under a larger limit; at 1001 the single oldest
  // text goes.
  if (m_texts.size() > kMaxCachedIpmTexts) {
    const size_t dropped = m_texts.size() - kMaxCachedIpmTexts;
    m_texts.erase(m_texts.begin(), m_texts.begin() + static_cast<std::ptrdiff_t>(dropped));
    ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 300,
              << "IPM statistics cache is full: " << static_cast<uint32_t>(dropped) << " oldest dropped");
  }
  if (m_texts.size() >= m_limit) HandOverLocked();
}

void IpmStatCache::Flush() {
  std::lock_guard hold(m_lock);
  // Handlers are not called with an empty list from here.
  if (!m_texts.empty()) HandOverLocked();
}

// Needs m_lock held by the caller. The handler runs under that lock, so it must not call back into
// this cache: the mutex is not recursive. With a null handler the texts are simply dropped.
void IpmStatCache::HandOverLocked() {
  // A throwing handler leaves the texts for the next handing over.
  if (m_handler) m_handler->Send(m_texts);
  m_texts.clear();
}

// Hands nothing over by itself; a lower limit takes effect at the next Add.
void IpmStatCache::SetLimit(uint32_t limit) {
  std::lock_guard hold(m_lock);
  m_limit = limit;
}

// Waits for a running handing over to finish. Texts already queued stay and go to the new handler.
void IpmStatCache::SetHandler(std::unique_ptr<IpmStatHandler> handler) {
  {
    std::lock_guard hold(m_lock);
    m_handler.swap(handler);
  }
  // `handler` is the previous one now, destroyed outside the lock.
}

size_t IpmStatCache::Size() const {
  std::lock_guard hold(m_lock);
  return m_texts.size();
}

}  // namespace statistics::ipm
