/*
 * Judges a wireless connection from two sources and merges the answers. The cloud is asked first
 * and waited for; then the local side checks the SSID against a digest file, looks at
 * authentication and cipher, and reads the adapter's network category. Cloud trouble is caught and
 * simply leaves the local judgement to decide, whereas an exception from the local side reaches
 * the caller. Running cloud operations are kept in a list under a mutex, so that a stop from
 * another thread can cancel them; after a stop no further operation is admitted.
 */
#include "network/wlan_categorizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <typeinfo>

#include "common/environment_variables.h"
#include "common/md5_hasher.h"
#include "network/network_environment.h"
#include "network/wlan_records.h"
#include "platform_utils/load_file_contents.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace network {

namespace {

// The first three are reported with kWlanCategorizerSource, the other four with
// kNetworkReputationSource. kWaitLine covers both a refused admission and an expired wait.
constexpr uint32_t kLocatorLine = 41;
constexpr uint32_t kDatabaseLine = 58;
constexpr uint32_t kDigestLine = 77;
constexpr uint32_t kServiceLine = 139;
constexpr uint32_t kRequestLine = 142;
constexpr uint32_t kWaitLine = 149;
constexpr uint32_t kCodeLine = 166;

constexpr uint32_t kAuthOpen = 0;
constexpr uint32_t kCipherWep40 = 1;
constexpr uint32_t kCipherTkip = 2;
constexpr uint32_t kCipherCcmp = 3;
constexpr uint32_t kCipherWep104 = 4;
constexpr uint32_t kCipherWep = 5;

// The cloud's flaw codes 0..4 in the product's terms.
constexpr uint32_t kCloudFlaws[] = {security_flaw::kNoPassword, security_flaw::kWeakEncryption,
                                    security_flaw::kPublicNetwork, security_flaw::kPopularSsid,
                                    security_flaw::kWpsAvailable};

// Stores what the cloud tells; read once the operation has ended.
class ReputationCallback final : public oru::ObjectImpl<INetworkReputationCallback> {
 public:
  // The response is stored before the result: if copying it throws, the result does not claim
  // success for an incomplete answer. The exception is turned into a code here and does not travel
  // into the calling service.
  oru::result_t OnResult(const NetworkReputationResponse& response) override {
    try {
      std::lock_guard lock(m_mutex);
      m_response = response;
      m_result = oru::sOk;
      return oru::sOk;
    } catch (...) {
      return oru::ManageException(nullptr, nullptr);
    }
  }
  oru::result_t OnError(oru::result_t result) override {
    std::lock_guard lock(m_mutex);
    m_result = result;
    return oru::sOk;
  }

  // Both getters return copies made under the lock, so a callback arriving late cannot change what
  // the reader is working with.
  oru::result_t Result() const {
    std::lock_guard lock(m_mutex);
    return m_result;
  }
  NetworkReputationResponse Response() const {
    std::lock_guard lock(m_mutex);
    return m_response;
  }

 private:
  // Private because the object's life ends with its last reference; it can be neither deleted
  // directly nor placed on the stack.
  ~ReputationCallback() override = default;

  mutable std::mutex m_mutex;
  // Starts as a failure, so an operation that ends without calling back is read as one that
  // failed.
  oru::result_t m_result = oru::eUnspecified;
  NetworkReputationResponse m_response;
};

// The SSID as traces show it: its bytes when they are UTF-8, else nothing.
std::string TraceSsid(const WlanConnectionRecord& record) {
  // An SSID holds at most 32 bytes, and a leading zero byte is treated like a missing name.
  if (record.ssidLength == 0 || record.ssidLength > 32 || record.ssid[0] == 0) return {};
  const char* first = reinterpret_cast<const char*>(record.ssid);
  try {
    // The conversion serves only as a test for valid UTF-8; its result is dropped and the original
    // bytes are returned.
    static_cast<void>(oru::text::MultiByteToUtf16(first, first + record.ssidLength));
  } catch (const std::bad_cast&) {
    return {};
  }
  return std::string(first, record.ssidLength);
}

std::string Joined(const oru::vector_t<uint32_t>& codes) {
  std::string text;
  for (const uint32_t code : codes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(code);
  }
  return text;
}

}  // namespace

oru::objptr_t<WlanCategorizer> WlanCategorizer::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<WlanCategorizer>(new WlanCategorizer(locator));
}

// Throws for a null locator or a database of the wrong size, so a constructed object has a
// locator, a tracer and a well-formed database.
WlanCategorizer::WlanCategorizer(oru::IServiceLocator* locator) {
  oru::Check(locator != nullptr, kWlanCategorizerSource, kLocatorLine);
  m_locator = oru::objptr_t<oru::IServiceLocator>::share(locator);
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  m_tracer = oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), "wlan_cat"));

  oru::string16_t path;
  environment::ExpandStdWStringFromHolder(*this, &path, u"%PopSSIDFile%");
  m_database = file_utils::LoadFileContents(path);
  // The file is a bare sequence of 16-byte MD5 digests: 48 bytes are three entries, 50 bytes
  // throw. An empty database passes, and then no SSID counts as popular.
  oru::Check(m_database.size() % 16 == 0, kWlanCategorizerSource, kDatabaseLine);
  ORU_TRACE(m_tracer.get(), 700, << "Popular ssid local database has " << PopularSsidCount() << " entries.");
}

// Compares the MD5 of the raw SSID bytes with each entry in turn, so the match is exact and case
// matters. The order of the entries is irrelevant.
bool WlanCategorizer::IsPopularSsid(const WlanConnectionRecord& record) const {
  zad_common::Md5Hasher hasher;
  // The length is capped at the array's size, so an oversized value in the record cannot make the
  // hash read beyond it.
  hasher.Update(record.ssid, std::min<uint32_t>(record.ssidLength, sizeof(record.ssid)));
  hasher.Final();
  oru::Check(hasher.finalised(), kWlanCategorizerSource, kDigestLine);
  const zad_common::Md5Hasher::Digest& digest = hasher.digest();
  for (size_t offset = 0; offset + 16 <= m_database.size(); offset += 16) {
    if (std::memcmp(m_database.data() + offset, digest.data(), 16) == 0) return true;
  }
  return false;
}

// Yields at most two flaws: popularity, and one about protection. An open network with a WEP
// cipher counts as weakly encrypted; with any other cipher it counts as having no password. Where
// authentication is in use, CCMP and TKIP pass and everything else is weak.
oru::vector_t<uint32_t> WlanCategorizer::LocalFlaws(const WlanConnectionRecord& record) const {
  oru::vector_t<uint32_t> flaws;
  if (IsPopularSsid(record)) flaws.push_back(security_flaw::kPopularSsid);
  const uint32_t cipher = record.cipher;
  if (record.authentication == kAuthOpen) {
    if (cipher == kCipherWep || cipher == kCipherWep40 || cipher == kCipherWep104) {
      flaws.push_back(security_flaw::kWeakEncryption);
      ORU_TRACE(m_tracer.get(), 500, << "Ignore potentially missing password on network with WEP cipher");
    } else {
      flaws.push_back(security_flaw::kNoPassword);
    }
  } else if (cipher != kCipherCcmp && cipher != kCipherTkip) {
    flaws.push_back(security_flaw::kWeakEncryption);
  }
  return flaws;
}

// A failed category lookup does not fail the judgement. The securing type follows from the flaws
// alone; the category has no influence on it.
WlanCategorizer::Judgement WlanCategorizer::LocalReputation(const WlanConnectionRecord& record) const {
  Judgement local;
  local.flaws = LocalFlaws(record);

  network_services::INetworkCategoryProvider* raw = nullptr;
  oru::result_t rc = oru::GetInterface(m_locator.get(), &raw);
  const oru::objptr_t<network_services::INetworkCategoryProvider> provider(rc >= 0 ? raw : nullptr);
  uint32_t category = 0;
  if (rc >= 0 && provider) rc = provider->GetNetworkCategoryByAdapterId(AdapterGuidOf(record), category);
  if (rc >= 0 && provider) {
    ORU_TRACE(m_tracer.get(), 700, << "Got network category from CategoryProvider for adapter ID "
                                   << AdapterIdText(record).c_str() << ", category " << category);
    // A category beyond the known range becomes unknown, whereas a failed lookup below is treated
    // as a public network.
    local.networkType = category <= network_type::kWork ? category : network_type::kUnknown;
  } else {
    // Success without a provider object would put a success code into the failure trace, so it is
    // replaced first.
    if (rc >= 0) rc = oru::eNoInterface;
    ORU_TRACE(m_tracer.get(), 500, << "Failed to get network category by adapter ID, error "
                                   << oru::detail::HexValue32(rc));
    local.networkType = network_type::kPublic;
  }
  local.securingType = local.flaws.empty() ? securing_type::kSecure : securing_type::kUnsecure;
  ORU_TRACE(m_tracer.get(), 700, << "Local reputation for {" << TraceSsid(record) << "}:"
                                 << " network type = " << local.networkType << " securing type = "
                                 << local.securingType << " local security flaws: " << Joined(local.flaws));
  return local;
}

NetworkReputationRequest WlanCategorizer::BuildRequest(const WlanConnectionRecord& record) const {
  // Unlike the statistics' collection nothing is caught here: a failure ends
  // the cloud request.
  NetworkEnvironment environment;
  environment.pcId = GetPcId(m_locator.get());
  environment.machineId = GetMachineId(m_locator.get());
  // When no adapter matches and the function is not run, the addresses keep their initial values
  // and the request is still made.
  FindAdapterAddresses(AdapterIdText(record), [&environment](const win32::IP_ADAPTER_ADDRESSES& adapter) {
    FillAdapterIpConfig(adapter, &environment.ipv4, &environment.ipv6, &environment.hasDnsName);
  });
  environment.accessPoint = MakeAccessPointInfo(record);
  CollectAvailableNetworks(m_locator.get(), &environment.availableNetworks);

  // hasDnsName is filled along with the addresses but has no place in the request.
  NetworkReputationRequest request;
  request.machineId = environment.machineId;
  request.pcId = environment.pcId;
  request.accessPoint = environment.accessPoint;
  request.ipv4 = environment.ipv4;
  request.ipv6 = environment.ipv6;
  request.availableNetworks = environment.availableNetworks;
  return request;
}

// Ends in one of three ways, carried by result: sOk is an answer to use, sFalse a quiet answer,
// and a negative code a failure. Only sOk makes the judgement available. Exceptions stop here, so
// the caller can always go on with the local judgement.
WlanCategorizer::CloudJudgement WlanCategorizer::CloudReputation(const WlanConnectionRecord& record) const {
  CloudJudgement cloud;
  oru::result_t result = oru::eUnspecified;
  NetworkReputationResponse response;
  try {
    const NetworkReputationRequest request = BuildRequest(record);
    const oru::objptr_t<ReputationCallback> callback(new ReputationCallback);

    INetworkReputationService* raw = nullptr;
    oru::result_t rc = oru::GetInterface(m_locator.get(), &raw);
    const oru::objptr_t<INetworkReputationService> service(rc >= 0 ? raw : nullptr);
    if (rc >= 0 && !service) rc = oru::eNoInterface;
    oru::CheckResult(rc, kNetworkReputationSource, kServiceLine);
    oru::objptr_t<INetworkReputationOperation> operation;
    INetworkReputationOperation* made = nullptr;
    rc = service->RequestReputation(request, 1, callback.get(), &made);
    // Wrapped before the code is checked, so an operation returned together with an error is
    // released too.
    operation = oru::objptr_t<INetworkReputationOperation>(made);
    if (rc >= 0 && !operation) rc = oru::eUnexpected;
    oru::CheckResult(rc, kNetworkReputationSource, kRequestLine);

    // Registered before the wait starts, so that Stop can find the operation and cut the wait
    // short.
    const bool admitted = Admit(operation.get());
    // Takes the operation off the list on each way out, including the exceptions thrown by the
    // checks below. It is declared after the operation's own reference and so is destroyed while
    // that is still held.
    struct Forgetting {
      const WlanCategorizer* self;
      INetworkReputationOperation* operation;
      ~Forgetting() { self->Forget(operation); }
    } forgetting{this, operation.get()};
    oru::CheckResult(admitted ? oru::sOk : kReputationWaitTimedOut, kNetworkReputationSource, kWaitLine);
    if (operation->WaitFor(kCloudReputationTimeoutMs) < 0) {
      // A cancelled request that still does not end counts as no answer: the
      // callback keeps its own reference, so a late answer is harmless.
      static_cast<void>(operation->Cancel());
      // Passing null registers nothing and just asks whether Stop has run. If it has, the second
      // wait is skipped; otherwise the cancelled operation gets the same timeout once more, so the
      // two waits together can take twice kCloudReputationTimeoutMs.
      oru::CheckResult(Admit(nullptr) ? operation->WaitFor(kCloudReputationTimeoutMs) : kReputationWaitTimedOut,
                       kNetworkReputationSource, kWaitLine);
    }

    result = callback->Result();
    if (result >= 0) {
      response = callback->Response();
      // Verdicts outside 1 to 4 are reduced to 0, and an unexpected security value to unknown, so
      // the merge meets known values only.
      cloud.verdict = response.verdict >= 1 && response.verdict <= 4 ? response.verdict : 0;
      cloud.securingType = response.security == securing_type::kSecure || response.security == securing_type::kUnsecure
                               ? response.security
                               : securing_type::kUnknown;
      for (const uint32_t code : response.codes) {
        // The code is used as an index into a table of five: 4 is accepted, 5 throws and turns the
        // whole answer into a failure.
        oru::Check(code < std::size(kCloudFlaws), kNetworkReputationSource, kCodeLine);
        cloud.flaws.push_back(kCloudFlaws[code]);
      }
      cloud.override = (response.flags & reputation_flags::kOverride) != 0;
      // A quiet answer stays a success for the traces, but being different from sOk it is not used
      // as a verdict.
      result = (response.flags & reputation_flags::kQuiet) != 0 ? oru::sFalse : oru::sOk;
    }
  } catch (...) {
    result = oru::ManageExceptionWithLocator(m_locator.get(), nullptr);
    // Control gets here only through an exception, so a success code is replaced to keep the
    // result negative.
    if (result >= 0) result = oru::eUnknownException;
  }

  ORU_TRACE(m_tracer.get(), 700, << (result < 0 ? "Could not" : "Successfully")
                                 << " get wlan reputation from dnx: result = " << oru::detail::HexValue32(result));
  if (result >= 0) {
    ORU_TRACE(m_tracer.get(), 700, << "Dnx reputation for {" << TraceSsid(record) << "}:"
                                   << " network type = " << cloud.verdict << " securing type = " << cloud.securingType
                                   << " isLoud - " << (result == oru::sOk ? "true" : "false")
                                   << " raw dnx security flaws: " << Joined(response.codes));
  }
  // The raw verdict is kept separately; a value above kWork changes only the network type, to
  // unknown.
  cloud.networkType = cloud.verdict <= network_type::kWork ? cloud.verdict : network_type::kUnknown;
  cloud.available = result == oru::sOk;
  return cloud;
}

// Returns whether work may go on. The stop flag is tested and the operation added under one lock,
// so Stop either finds the operation in the list or has already set the flag seen here; none slips
// between the two.
bool WlanCategorizer::Admit(INetworkReputationOperation* operation) const {
  {
    std::lock_guard lock(m_requests_mutex);
    if (!m_stopped) {
      if (operation != nullptr) m_requests.push_back(oru::objptr_t<INetworkReputationOperation>::share(operation));
      return true;
    }
  }
  // Reached after the lock is released, since cancelling may call back into code that needs the
  // same mutex.
  if (operation != nullptr) static_cast<void>(operation->Cancel());
  return false;
}

// Matches by pointer and does nothing for an operation that was refused and so never listed.
void WlanCategorizer::Forget(INetworkReputationOperation* operation) const {
  std::lock_guard lock(m_requests_mutex);
  for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
    if (it->get() == operation) {
      m_requests.erase(it);
      return;
    }
  }
}

// The flag stays set, so later requests are refused by Admit. The list is left alone, as each
// waiter removes its own entry.
void WlanCategorizer::Stop() {
  std::vector<oru::objptr_t<INetworkReputationOperation>> in_flight;
  {
    std::lock_guard lock(m_requests_mutex);
    m_stopped = true;
    // The copy holds its own references, which keeps an operation alive here even if its waiter
    // forgets it meanwhile.
    in_flight = m_requests;
  }
  // Outside the lock: a request's end may call back into its waiter.
  for (const auto& operation : in_flight) static_cast<void>(operation->Cancel());
}

// Blocks for as long as the cloud request takes, then judges locally in every case, because the
// local flaws are reported even when the cloud decides.
oru::result_t WlanCategorizer::Categorize(const WlanConnectionRecord& record, NetworkType& network_type,
                                          SecuringType& securing_type, std::optional<uint32_t>& verdict,
                                          oru::vector_t<uint32_t>& flaws) {
  const CloudJudgement cloud = CloudReputation(record);
  const Judgement local = LocalReputation(record);

  // Cloud flaws are merged before availability is looked at, so those of a quiet answer are
  // reported as well. Sorting must come first, as unique drops only neighbouring repeats: 3, 1, 3
  // becomes 1, 3.
  oru::vector_t<uint32_t> combined = local.flaws;
  for (const uint32_t code : cloud.flaws) combined.push_back(code);
  std::sort(combined.begin(), combined.end());
  combined.erase(std::unique(combined.begin(), combined.end()), combined.end());

  if (!cloud.available) {
    verdict.reset();
    network_type = local.networkType;
    securing_type = local.securingType;
  } else {
    verdict = cloud.verdict;
    network_type = cloud.networkType;
    // Without the override flag the local type fills in for an unknown one; with it, the cloud's
    // unknown stands.
    if (!cloud.override && network_type == network_type::kUnknown) network_type = local.networkType;
    if (cloud.override) {
      securing_type = cloud.securingType;
    } else {
      // Without the override, one unsecure side is enough. Local secure with cloud unknown gives
      // secure; local unsecure with cloud secure gives unsecure.
      securing_type = local.securingType != securing_type::kSecure || cloud.securingType == securing_type::kUnsecure
                          ? securing_type::kUnsecure
                          : securing_type::kSecure;
    }
  }
  flaws = combined;

  ORU_TRACE(m_tracer.get(), 700, << "Verdict on {" << TraceSsid(record) << "} reputation:"
                                 << " network type = " << network_type << " securing type = " << securing_type
                                 << " dnx verdict - " << (cloud.available ? "available" : "unavailable")
                                 << " dnx override flag = " << (cloud.override ? 1 : 0)
                                 << " combined security flaws: [" << Joined(combined) << "]");
  return oru::sOk;
}

}  // namespace network
