/*
 * Turns host events about wireless links, power, network categories and the cloud into changes of
 * a per-SSID map, and those changes into subscriber calls. A connection record passes through
 * Categorize and Describe into an Entry, which keeps the raw record beside the derived info so
 * that the network can be judged again later. Methods copy what they need under m_mutex, work
 * unlocked, then lock again to write back. A write that can change whether a verdict is missing is
 * followed by UpdateDnxStatusSubscription under the same lock. OnDelayedStartup has to create the
 * categoriser first, because Categorize throws without it.
 */
#include "network/wlan_info_provider.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "network/network_environment.h"
#include "network/public/network_sources.h"
#include "network/wlan_records.h"
#include "platform_utils/lenient_utf8.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"

namespace network {

namespace {

using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;
using network_services::INetworkCategoryEvents;
using network_services::INetworkCategoryEventsSubscription;
using network_services::INetworkCategoryProvider;

// Location values handed to the checks and failure traces together with a source name.
// kLocatorLine is shared by the start-up locator check and both checks in Categorize, so the value
// alone does not tell those three apart.
constexpr uint32_t kDelayedStartLine = 40;
constexpr uint32_t kLocatorLine = 61;
constexpr uint32_t kCategorySubscriptionLine = 68;
constexpr uint32_t kConnectionSubscriptionLine = 72;
constexpr int32_t kCategoryProviderLine = 77;
constexpr uint32_t kPowerSubscriptionLine = 88;
constexpr uint32_t kListingLine = 52;
constexpr int32_t kCategoryLine = 118;
constexpr int32_t kDnxProviderLine = 301;
constexpr uint32_t kDnxSubscriptionLine = 305;

std::string Text(const oru::string16_t& text) {
  return platform_utils::LenientUtf8(std::u16string_view(text.data(), text.size()));
}

// The map key is the SSID text alone. Access points or adapters that report the same SSID
// therefore share one entry, and the latest write wins.
std::u16string Key(const WlanConnectionRecord& record) {
  const oru::string16_t text = SsidText(record);
  return std::u16string(text.data(), text.size());
}

// Caps the reported length at the size of the array, so that loops over the address never read
// past the record even if the host reports a larger length.
uint32_t BssidLength(const WlanConnectionRecord& record) {
  return std::min<uint32_t>(record.bssidLength, sizeof(record.bssid));
}

std::string BssidText(const WlanNetworkInfo& info) {
  const oru::string8_t text = BssidTraceText(info.bssid.data(), static_cast<uint32_t>(info.bssid.size()));
  return std::string(text.c_str());
}

// The raw lengths are compared first, so the capped length of a also fits b. Two records with
// length 0 count as the same access point, since an empty range compares equal.
bool SameAccessPoint(const WlanConnectionRecord& a, const WlanConnectionRecord& b) {
  if (a.bssidLength != b.bssidLength) return false;
  return std::equal(a.bssid, a.bssid + BssidLength(a), b.bssid);
}

// Decides whether a recheck counts as a change. The security flaws are not among the compared
// fields, so a difference in them alone neither rewrites the entry nor notifies anyone.
bool SameJudgement(const WlanNetworkInfo& a, const WlanNetworkInfo& b) {
  return a.networkType == b.networkType && a.securingType == b.securingType && a.dnxVerdict == b.dnxVerdict &&
         a.osBasedCategory == b.osBasedCategory;
}

// A refused start-up subscription fails the creation.
struct SubscriptionCheck {
  static void Check(oru::result_t r) { oru::CheckResult(r, kWlanInfoProviderSource, kDelayedStartLine); }
};

}  // namespace

// constinit demands constant initialisation, so the object is ready before any dynamic initialiser
// runs, whatever the order of the translation units.
constinit const product_platform::LogicRegistration kWlanInfoProviderRegistration =
    product_platform::DeclareLogic<WlanInfoProvider, product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kWlanInfoProviderClassId});

WlanInfoProvider::WlanInfoProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "wireless_info"), m_subscribers(allocator()) {
  // This subscription is in place before the delayed start-up. An early agreements event finds an
  // empty store, so RecheckIfVerdictMissing posts nothing and Categorize is not reached without a
  // categoriser.
  static_cast<void>(SubscribeThrough<IAgreementChangedEventsSubscription>(
      IAcceptanceFactChangedEvent::iid, IAgreementChangedEventsSubscription::iid,
      static_cast<IAcceptanceFactChangedEvent*>(this)));
}

void WlanInfoProvider::OnStop() {
  oru::objptr_t<WlanCategorizer> categorizer;
  {
    // Only the pointer is copied under the lock. Stop runs outside it, because a pipeline task
    // that is finishing may need m_mutex before it can end.
    std::lock_guard lock(m_mutex);
    categorizer = m_categorizer;
  }
  // Null when the delayed start-up has not run or failed before creating the categoriser.
  if (categorizer) categorizer->Stop();
  PipelineLogic::OnStop();
}

// --- initialisation ---

void WlanInfoProvider::OnDelayedStartup() {
  // A failure before m_initialised is set leaves GetConnectedNetworks answering with its error
  // code. A failed power subscription comes later, so the listing stays readable and only the
  // sleep and wake-up handling is lost.
  try {
    oru::Check(locator() != nullptr, kWlanInfoProviderSource, kLocatorLine);
    oru::objptr_t<WlanCategorizer> categorizer = WlanCategorizer::Create(locator());
    {
      // Stored before the subscriptions below, because a connection event may post a task that
      // calls Categorize at once.
      std::lock_guard lock(m_mutex);
      m_categorizer = std::move(categorizer);
    }

    const oru::result_t category_rc = SubscribeThrough<INetworkCategoryEventsSubscription>(
        INetworkCategoryEvents::iid, INetworkCategoryEventsSubscription::iid,
        static_cast<INetworkCategoryEvents*>(this));
    // A host that does not support category events is accepted, and categories are then read only
    // when a network is described or rechecked. Any other failure ends the initialisation.
    if (category_rc != oru::eNotSupported) {
      oru::CheckResult(category_rc, kWlanInfoProviderSource, kCategorySubscriptionLine);
    }
    // Subscribed before the first listing, so a network joined while the listing runs is not
    // missed. If both report it, they write to the same SSID key and one entry remains.
    oru::CheckResult(SubscribeThrough<IWlanConnectionEventsSubscription>(
                         IWlanConnectionEvents::iid, IWlanConnectionEventsSubscription::iid,
                         static_cast<IWlanConnectionEvents*>(this)),
                     kWlanInfoProviderSource, kConnectionSubscriptionLine);

    INetworkCategoryProvider* raw = nullptr;
    oru::result_t rc = oru::GetInterface(locator(), &raw);
    oru::objptr_t<INetworkCategoryProvider> provider(rc >= 0 ? raw : nullptr);
    // A success code with a null pointer is turned into an error, so the branches below need to
    // test only rc. The failure is traced and not thrown: without the provider, OsBasedCategory
    // returns 0 and the networks are still listed.
    if (rc >= 0 && !provider) rc = oru::eNoInterface;
    if (rc < 0) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kWlanInfoProviderSource, kCategoryProviderLine,
                                             "Failed to get network_services::INetworkCategoryProvider", rc);
    } else {
      std::lock_guard lock(m_mutex);
      m_category = std::move(provider);
    }

    EnumerateConnectedNetworks(false);
    {
      // Set before the notification, so that a subscriber calling GetConnectedNetworks from
      // OnProviderInitialized already gets the list.
      std::lock_guard lock(m_mutex);
      m_initialised = true;
    }
    FireProviderInitialized();

    // Comes last, so that these events cannot post a sleep or wake-up task until the first listing
    // is in the store.
    oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(bl_lib::IPowerEvents::iid,
                                                                         bl_lib::IPowerEventsSubscription::iid,
                                                                         static_cast<bl_lib::IPowerEvents*>(this)),
                     kWlanInfoProviderSource, kPowerSubscriptionLine);
  } catch (...) {
    ManageCurrentException("WlanInfoProvider::OnDelayedStartup");
  }
}

// With resumed false, networks go into the store without a notification for each. With resumed
// true, each record takes the same path as a connection event, so a network missing from the store
// is announced as connected.
void WlanInfoProvider::EnumerateConnectedNetworks(bool resumed) {
  const oru::objptr_t<IWlanConnections> connections = oru::GetInterfaceChecked<IWlanConnections>(locator());
  oru::vector_t<WlanConnectionRecord> records;
  oru::CheckResult(connections->GetConnections(2, &records), kAvailableNetworksSource, kListingLine);
  for (const WlanConnectionRecord& record : records) {
    const Judgement judgement = Categorize(record);
    // On wake-up this info serves the trace only; UpdateConnectedNetworkAndNotify builds its own
    // from the record.
    const WlanNetworkInfo info = Describe(record, judgement);
    ORU_TRACE(tracer(), 700, << "Found connected network:"
                             << " ssid=[" << Text(info.ssid) << "]"
                             << " bssid=[" << BssidText(info) << "]"
                             << " osBasedCategory=[" << info.osBasedCategory << "]"
                             << " securingType:" << SecuringTypeText(info.securingType)
                             << " networkType:" << NetworkTypeText(info.networkType));
    if (!resumed) {
      std::lock_guard lock(m_mutex);
      // Two records with one SSID leave one entry. If "Cafe" is listed for adapter A and then for
      // adapter B, the entry ends up with B's record and info.
      m_store.insert_or_assign(Key(record), Entry{info, record});
      UpdateDnxStatusSubscription();
    } else {
      UpdateConnectedNetworkAndNotify(record);
    }
  }
}

// --- the store ---

oru::result_t WlanInfoProvider::GetConnectedNetworks(oru::vector_t<WlanNetworkInfo>& networks) {
  try {
    std::lock_guard lock(m_mutex);
    // Tells "not listed yet" apart from "no networks": once initialised, an empty store gives sOk
    // and adds nothing. Entries are appended, so whatever the caller's vector already holds stays
    // in it.
    if (!m_initialised) return static_cast<oru::result_t>(0x80000063);
    for (const auto& [key, entry] : m_store) networks.push_back(entry.info);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("WlanInfoProvider::GetConnectedNetworks");
  }
}

// Works on its own reference to the categoriser, which keeps the object alive while the call runs
// unlocked. A missing categoriser or a failed call throws, so callers never store a half-filled
// Judgement.
WlanInfoProvider::Judgement WlanInfoProvider::Categorize(const WlanConnectionRecord& record) {
  oru::objptr_t<WlanCategorizer> categorizer;
  {
    std::lock_guard lock(m_mutex);
    categorizer = m_categorizer;
  }
  oru::Check(static_cast<bool>(categorizer), kWlanInfoProviderSource, kLocatorLine);
  Judgement judgement;
  oru::CheckResult(categorizer->Categorize(record, judgement.networkType, judgement.securingType, judgement.verdict,
                                           judgement.flaws),
                   kWlanInfoProviderSource, kLocatorLine);
  return judgement;
}

// Failures are traced and become 0, so a missing category cannot keep a network out of the store.
// Callers cannot tell this 0 from one the provider returned. If the stored category is 2 and the
// next lookup fails, CheckReputation sees 0 against 2 and announces a reputation change.
uint32_t WlanInfoProvider::OsBasedCategory(const WlanConnectionRecord& record) {
  oru::objptr_t<INetworkCategoryProvider> provider;
  {
    std::lock_guard lock(m_mutex);
    provider = m_category;
  }
  if (!provider) {
    oru::detail::TraceFailedResult(
        tracer(), oru::detail::CheckLocation{kWlanInfoProviderSource, kCategoryLine, "", "!!m_categoryProvider"},
        oru::eNoInterface);
    return 0;
  }
  uint32_t category = 0;
  const oru::result_t rc = provider->GetNetworkCategoryByAdapterId(AdapterGuidOf(record), category);
  if (rc < 0) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kWlanInfoProviderSource, kCategoryLine,
                                           "m_categoryProvider->GetNetworkCategoryByAdapterId(adapterId, category)", rc);
    return 0;
  }
  return category;
}

// The category is asked for anew on each call, even when the judgement passed in was taken from a
// stored entry. OsBasedCategory locks m_mutex, so this must not be called with the lock held.
WlanNetworkInfo WlanInfoProvider::Describe(const WlanConnectionRecord& record, const Judgement& judgement) {
  WlanNetworkInfo info;
  info.ssid = SsidText(record);
  for (uint32_t i = 0; i < BssidLength(record); ++i) info.bssid.push_back(record.bssid[i]);
  info.adapterId = AdapterIdText(record);
  info.authAlgorithm = record.authentication;
  info.cipherAlgorithm = record.cipher;
  info.signalQuality = record.signalQuality;
  info.osBasedCategory = OsBasedCategory(record);
  info.networkType = judgement.networkType;
  info.securingType = judgement.securingType;
  info.dnxVerdict = judgement.verdict;
  info.securityFlaws = judgement.flaws;
  return info;
}

// --- connection events ---

oru::result_t WlanInfoProvider::OnConnectionChanged(WlanConnectionRecord record) {
  try {
    const bool connected = (record.flags & wlan_record_flags::kConnected) != 0;
    ORU_TRACE(tracer(), 700, << "Network connection changed:"
                             << " adapter=" << AdapterIdText(record).c_str() << " ssid=["
                             << Text(SsidText(record)) << "]"
                             << " status - " << (connected ? "Connected" : "Disconnected"));
    // The record is captured by value because the task may run after this call has returned.
    return PostTask([this, record] { HandleConnectionEvent(record); }, "HandleConnectionEvent");
  } catch (...) {
    return ManageCurrentException("WlanInfoProvider::OnConnectionChanged");
  }
}

void WlanInfoProvider::HandleConnectionEvent(const WlanConnectionRecord& record) {
  // The connected bit is tested first, so a record with both bits counts as connected. A record
  // with neither bit is ignored.
  if ((record.flags & wlan_record_flags::kConnected) != 0) {
    UpdateConnectedNetworkAndNotify(record);
  } else if ((record.flags & wlan_record_flags::kDisconnected) != 0) {
    HandleDisconnected(record);
  }
}

// Handles three cases: an unknown SSID is judged and announced as connected, a known one on the
// same access point is only refreshed, and a known one on another access point is judged again.
// The stored entry is copied out, so the rest can run unlocked.
void WlanInfoProvider::UpdateConnectedNetworkAndNotify(const WlanConnectionRecord& record) {
  const std::u16string key = Key(record);
  std::optional<Entry> stored;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_store.find(key);
    if (found != m_store.end()) stored = found->second;
  }
  const bool exists = stored.has_value();
  Judgement judgement;
  bool access_point_changed = false;
  if (!exists) {
    judgement = Categorize(record);
  } else {
    // A known network keeps its stored judgement, which avoids a categorisation that may wait for
    // the cloud on every repeated event.
    judgement.networkType = stored->info.networkType;
    judgement.securingType = stored->info.securingType;
    judgement.verdict = stored->info.dnxVerdict;
    judgement.flaws = stored->info.securityFlaws;
    const uint32_t both = wlan_record_flags::kConnected | wlan_record_flags::kComparableBssid;
    // Addresses are compared only when the new record carries both bits. With both set and a last
    // byte of 02 against a stored 01, the access point has changed; without the comparable bit the
    // same record counts as unchanged, though it still replaces the stored one.
    access_point_changed = (record.flags & both) == both && !SameAccessPoint(record, stored->record);
  }
  ORU_TRACE(tracer(), 700, << "UpdateConnectedNetworkAndNotify: isExists = " << exists
                           << ", accessPointChanged = " << access_point_changed);

  // Built before the lock is taken: Describe locks m_mutex through OsBasedCategory, and std::mutex
  // is not recursive, so building it inside the block would deadlock.
  const Entry entry{Describe(record, judgement), record};
  {
    std::lock_guard lock(m_mutex);
    m_store.insert_or_assign(key, entry);
    UpdateDnxStatusSubscription();
  }
  if (!exists) {
    FireConnected(entry.info);
  } else if (!access_point_changed) {
    ORU_TRACE(tracer(), 700, << "UpdateConnectedNetworkAndNotify: no need to notify.");
  } else {
    // The entry stored above still has the old judgement, and CheckReputation replaces it if the
    // new one differs. Subscribers then hear OnNetworkReputationChanged first and
    // OnAccessPointChanged second, both with the fresh judgement.
    FireAccessPointChanged(CheckReputation(entry).info);
  }
}

void WlanInfoProvider::HandleDisconnected(const WlanConnectionRecord& record) {
  const std::u16string key = Key(record);
  std::optional<Entry> stored;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_store.find(key);
    if (found != m_store.end()) {
      // Copied before the erase, which invalidates the iterator. The notification uses this stored
      // info, as the disconnect record carries no judgement.
      stored = found->second;
      m_store.erase(found);
      UpdateDnxStatusSubscription();
    }
  }
  // A repeated disconnect for the same SSID ends here, so subscribers hear of each loss once.
  if (!stored) {
    ORU_TRACE(tracer(), 500, << "Network ssid=[" << Text(SsidText(record))
                             << "] is not registered as previously connected, no need to notify.");
    return;
  }
  FireDisconnected(stored->info);
}

// --- rechecks ---

WlanInfoProvider::Entry WlanInfoProvider::CheckReputation(const Entry& entry) {
  ORU_TRACE(tracer(), 700, << "Check [" << Text(entry.info.ssid) << "] reputation");
  // Callers must pass a copy, not a reference into m_store, because the entry is read here without
  // the lock. The result carries the new judgement whether or not it was stored.
  Entry fresh = entry;
  const Judgement judgement = Categorize(entry.record);
  fresh.info.networkType = judgement.networkType;
  fresh.info.securingType = judgement.securingType;
  fresh.info.dnxVerdict = judgement.verdict;
  fresh.info.securityFlaws = judgement.flaws;
  fresh.info.osBasedCategory = OsBasedCategory(entry.record);
  if (SameJudgement(fresh.info, entry.info)) return fresh;
  {
    std::lock_guard lock(m_mutex);
    // Yields the same key as Key(record), since Describe filled info.ssid from the same SsidText.
    m_store.insert_or_assign(std::u16string(fresh.info.ssid.data(), fresh.info.ssid.size()), fresh);
    UpdateDnxStatusSubscription();
  }
  FireReputationChanged(fresh.info);
  return fresh;
}

void WlanInfoProvider::RecheckAllNetworks() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(m_mutex);
    // The entries are copied because CheckReputation locks m_mutex itself and may write to the
    // map, so it cannot run inside this loop.
    for (const auto& [key, entry] : m_store) entries.push_back(entry);
  }
  for (const Entry& entry : entries) CheckReputation(entry);
}

void WlanInfoProvider::RecheckIfVerdictMissing() {
  bool missing = false;
  {
    std::lock_guard lock(m_mutex);
    missing = std::any_of(m_store.begin(), m_store.end(),
                          [](const auto& item) { return !item.second.info.dnxVerdict.has_value(); });
  }
  ORU_TRACE(tracer(), 700, << "There is" << (missing ? " " : " no ") << "absent Dnx verdict");
  // One missing verdict triggers a recheck of all entries: with three networks and one lacking a
  // verdict, all three are judged again. It is posted because the callers are host event handlers,
  // which must not wait for a categorisation.
  if (missing) PostTask([this] { RecheckAllNetworks(); }, "RecheckAllNetworks");
}

// Keeps the status subscription only while some stored network lacks a verdict; -1 means not
// subscribed. Storing a network without a verdict subscribes, and once it gets one or leaves, and
// no other lacks one, the next call unsubscribes. In the remaining two combinations nothing
// happens.
void WlanInfoProvider::UpdateDnxStatusSubscription() {
  const bool missing = std::any_of(m_store.begin(), m_store.end(),
                                   [](const auto& item) { return !item.second.info.dnxVerdict.has_value(); });
  if (missing && m_dnx_subscription == -1) {
    IDnxStatusProvider* raw = nullptr;
    oru::result_t rc = oru::GetInterface(locator(), &raw);
    oru::objptr_t<IDnxStatusProvider> provider(rc >= 0 ? raw : nullptr);
    if (rc >= 0 && !provider) rc = oru::eNoInterface;
    // The handle stays at -1, so the next store update tries again.
    if (rc < 0) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kWlanInfoProviderSource, kDnxProviderLine,
                                             "GetInterface(IDnxStatusProvider)", rc);
      return;
    }
    IDnxStatusEvents* sink = this;
    rc = provider->Subscribe(sink);
    // The lambda holds its own reference, so the provider outlives the subscription. Resetting it
    // makes a second call return eUnexpected and not unsubscribe twice.
    product_platform::Unsubscriber unsubscriber = [provider, sink]() mutable -> oru::result_t {
      if (!provider) return oru::eUnexpected;
      const oru::result_t result = provider->Unsubscribe(sink);
      provider.reset();
      return result;
    };
    // A local receives the handle first, so if the check throws, m_dnx_subscription is still -1
    // and a later update can retry.
    int32_t handle = -1;
    oru::CheckResult(RegisterSubscription(rc, std::move(unsubscriber), IDnxStatusEvents::iid, &handle,
                                          IDnxStatusProvider::iid),
                     kWlanInfoProviderSource, kDnxSubscriptionLine);
    m_dnx_subscription = handle;
    ORU_TRACE(tracer(), 700, << "Subscribed to DNX status events");
  } else if (!missing && m_dnx_subscription != -1) {
    static_cast<void>(LogicBaseImpl::Unsubscribe(&m_dnx_subscription));
    // Cleared whatever Unsubscribe answered, so that a later missing verdict subscribes anew.
    m_dnx_subscription = -1;
    ORU_TRACE(tracer(), 700, << "Unsubscribed from DNX status events");
  }
}

oru::result_t WlanInfoProvider::OnNetworkCategoryChanged(network_services::NetworkCategoryPayload payload) {
  try {
    // A scratch record that only carries the GUID into AdapterIdText. The result then has the same
    // format as info.adapterId, which Describe makes with the same function, and the two can be
    // compared as text.
    WlanConnectionRecord adapter;
    adapter.adapterData1 = payload.adapter.data1;
    adapter.adapterData2 = payload.adapter.data2;
    adapter.adapterData3 = payload.adapter.data3;
    std::copy(payload.adapter.data4, payload.adapter.data4 + 8, adapter.adapterData4);
    const oru::string8_t adapter_id = AdapterIdText(adapter);
    ORU_TRACE(tracer(), 700, << "Network category changed:"
                             << " adapter=" << adapter_id.c_str() << " category = [" << payload.category << "]");
    return PostTask(
        [this, adapter_id] {
          // The first entry in key order with this adapter is copied, and the lock is released
          // before CheckReputation takes it again. The category in the payload is only traced; the
          // recheck asks the provider for the current one.
          std::optional<Entry> match;
          {
            std::lock_guard lock(m_mutex);
            for (const auto& [key, entry] : m_store) {
              if (entry.info.adapterId.view() == adapter_id.view()) {
                match = entry;
                break;
              }
            }
          }
          if (match) CheckReputation(*match);
        },
        "OnNetworkCategoryChanged");
  } catch (...) {
    return ManageCurrentException("WlanInfoProvider::OnNetworkCategoryChanged");
  }
}

oru::result_t WlanInfoProvider::OnAvailableStateChanged(bool available) {
  ORU_TRACE(tracer(), 700, << "Dnx available state changed: new state = " << (available ? "" : "not")
                           << " available");
  if (!available) return oru::sOk;
  // Rechecks every stored network, including those that already have a verdict, unlike the ping
  // and agreements handlers.
  return PostTask([this] { RecheckAllNetworks(); }, "RecheckAllNetworks");
}

oru::result_t WlanInfoProvider::OnPingFinished(bool online) {
  try {
    ORU_TRACE(tracer(), 700, << "Dnx ping finished. Dnx is " << (online ? "online" : "offline"));
    if (!online) return oru::sOk;
    // The first online ping ends the ping subscription if there is one. An offline ping returns
    // earlier and leaves it in place, so a later ping is still heard.
    if (IsSubscribed(IDnxPingEvents::iid)) static_cast<void>(UnsubscribeEvents(IDnxPingEvents::iid));
    RecheckIfVerdictMissing();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("WlanInfoProvider::OnPingFinished");
  }
}

oru::result_t WlanInfoProvider::OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) {
  try {
    ORU_TRACE(tracer(), 700, << "Agreements changed " << fact.agreementId.c_str() << " accepted " << fact.accepted);
    // The fact is only traced, so accepting and withdrawing an agreement lead to the same check.
    RecheckIfVerdictMissing();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("WlanInfoProvider::OnAcceptanceFactChanged");
  }
}

// --- sleep and wake-up ---

oru::result_t WlanInfoProvider::OnSystemSuspending() {
  ORU_TRACE(tracer(), 700, << "OnSystemSuspending, schedule update network state sequental task");
  return PostTask(
      [this] {
        ORU_TRACE(tracer(), 700, << "Send disconnect for all connected wireless networks");
        std::vector<WlanConnectionRecord> records;
        {
          std::lock_guard lock(m_mutex);
          for (auto& [key, entry] : m_store) {
            if ((entry.record.flags & wlan_record_flags::kConnected) == 0) continue;
            // The flags are replaced, not added to: HandleConnectionEvent tests the connected bit
            // first and would otherwise treat the record as a new connection.
            entry.record.flags = wlan_record_flags::kDisconnected;
            records.push_back(entry.record);
          }
        }
        // Runs on copies after the lock is released, because HandleDisconnected locks m_mutex and
        // erases from the map. With the entries gone, the wake-up listing finds these networks
        // unknown, judges them afresh and announces them as connected.
        for (const WlanConnectionRecord& record : records) HandleConnectionEvent(record);
      },
      "OnSystemSuspending");
}

oru::result_t WlanInfoProvider::OnSystemWakedUp() {
  ORU_TRACE(tracer(), 700, << "OnSystemWakedUp, schedule update network state sequental task");
  return PostTask(
      [this] {
        ORU_TRACE(tracer(), 700, << "Resume from suspended state. Enumerate connected networks");
        EnumerateConnectedNetworks(true);
      },
      "OnSystemWakedUp");
}

// --- notifications ---

template <class Call>
void WlanInfoProvider::Fire(Call call) {
  // Each subscriber on its own: one that throws is traced, and the others
  // still hear the event.
  product_platform::CallEachSink<IWlanNetworkEvents>(m_subscribers, tracer(), "IWlanNetworkEvents subscriber: ", call);
}

void WlanInfoProvider::FireProviderInitialized() {
  ORU_TRACE(tracer(), 700, << "Notification about provider initialized");
  // Like the other notifications, sent without m_mutex held, so a subscriber may call
  // GetConnectedNetworks from its handler without a deadlock.
  Fire([](IWlanNetworkEvents* sink) { sink->OnProviderInitialized(); });
}

void WlanInfoProvider::FireConnected(const WlanNetworkInfo& info) {
  ORU_TRACE(tracer(), 700, << "Notification about network connected:"
                           << " ssid=[" << Text(info.ssid) << "]"
                           << " bssid=[" << BssidText(info) << "]"
                           << " securingType:" << SecuringTypeText(info.securingType)
                           << " networkType:" << NetworkTypeText(info.networkType));
  // info is captured by reference, which relies on the sinks being called before Fire returns.
  Fire([&info](IWlanNetworkEvents* sink) { sink->OnNetworkConnected(info); });
}

void WlanInfoProvider::FireReputationChanged(const WlanNetworkInfo& info) {
  ORU_TRACE(tracer(), 700, << "Notification about network reputation changed:"
                           << " ssid=[" << Text(info.ssid) << "]"
                           << " securingType:" << SecuringTypeText(info.securingType)
                           << " networkType:" << NetworkTypeText(info.networkType));
  Fire([&info](IWlanNetworkEvents* sink) { sink->OnNetworkReputationChanged(info); });
}

void WlanInfoProvider::FireAccessPointChanged(const WlanNetworkInfo& info) {
  ORU_TRACE(tracer(), 700, << "Notification about access point changed:"
                           << " ssid=[" << Text(info.ssid) << "]"
                           << " bssid=[" << BssidText(info) << "]");
  Fire([&info](IWlanNetworkEvents* sink) { sink->OnAccessPointChanged(info); });
}

// The entry has already left the store, so a subscriber that calls GetConnectedNetworks from its
// handler no longer finds this network and has to use the info passed here.
void WlanInfoProvider::FireDisconnected(const WlanNetworkInfo& info) {
  ORU_TRACE(tracer(), 700, << "Notification about network disconnected: ssid = " << Text(info.ssid));
  Fire([&info](IWlanNetworkEvents* sink) { sink->OnNetworkDisconnected(info); });
}

}  // namespace network
