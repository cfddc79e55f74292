// WlanCategorizer: judges one wireless connection. The local judgement reads
// the association's authentication and cipher, a database of popular SSIDs
// (MD5 digests of the SSID bytes, from "%PopSSIDFile%", read once) and the
// category Windows gives the adapter; the cloud's reputation of the network
// refines it when the cloud answers loudly within 5000 ms.
//
// Threading: Categorize may run on any thread, several at once; the database
// is read-only after construction. The cloud call blocks the caller for up
// to 5000 ms, and up to another 5000 ms when the cancelled request does not
// end; Stop cancels the requests in flight and ends those waits at once, so
// that a stopping product never waits for the network.
#pragma once

#include <mutex>
#include <vector>

#include <cstdint>
#include <optional>

#include "network/public/wlan_host_services.h"
#include "network/public/wlan_network.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/prefix_tracer.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

namespace network {

inline constexpr const char* kWlanCategorizerSource = "bl_lib/logic/wireless_network/wlan_categorizer";
inline constexpr const char* kNetworkReputationSource = "wifi_protection/utils/dnx/network_reputation";
inline constexpr uint64_t kPopularSsidFileLimit = 1'600'000;
inline constexpr uint32_t kCloudReputationTimeoutMs = 5000;

struct IWlanCategorizer : oru::IObject {
  static constexpr oru::iid_t iid = 0x5B5B7A47;
  // Overwrites all four outputs; throws what the local judgement throws
  // (the cloud's failures never leave it).
  virtual oru::result_t Categorize(const WlanConnectionRecord& record, NetworkType& network_type,
                                   SecuringType& securing_type, std::optional<uint32_t>& verdict,
                                   oru::vector_t<uint32_t>& flaws) = 0;  // slot 3

 protected:
  ~IWlanCategorizer() = default;
};

class WlanCategorizer final : public oru::ObjectImpl<IWlanCategorizer> {
 public:
  // Throws oru::CheckFailedException for a null locator, a database file of
  // 1,600,000 bytes or more or one whose length is not a multiple of 16.
  static oru::objptr_t<WlanCategorizer> Create(oru::IServiceLocator* locator);

  oru::result_t Categorize(const WlanConnectionRecord& record, NetworkType& network_type,
                           SecuringType& securing_type, std::optional<uint32_t>& verdict,
                           oru::vector_t<uint32_t>& flaws) override;

  size_t PopularSsidCount() const noexcept { return m_database.size() / 16; }

  // Cancels the cloud requests in flight; from now on each request is
  // cancelled as soon as it is made (the cloud's judgement counts as
  // unavailable). Any thread; again: nothing more.
  void Stop();

  oru::IServiceLocator* locator() const noexcept { return m_locator.get(); }

 private:
  struct Judgement {
    NetworkType networkType = network_type::kUnknown;
    SecuringType securingType = securing_type::kUnknown;
    oru::vector_t<uint32_t> flaws;
  };
  struct CloudJudgement : Judgement {
    bool available = false;
    uint32_t verdict = 0;
    bool override = false;
  };

  explicit WlanCategorizer(oru::IServiceLocator* locator);
  ~WlanCategorizer() override = default;

  bool IsPopularSsid(const WlanConnectionRecord& record) const;
  oru::vector_t<uint32_t> LocalFlaws(const WlanConnectionRecord& record) const;
  Judgement LocalReputation(const WlanConnectionRecord& record) const;
  CloudJudgement CloudReputation(const WlanConnectionRecord& record) const;
  NetworkReputationRequest BuildRequest(const WlanConnectionRecord& record) const;

  // Whether the request may be waited for: false once stopped (then it was
  // cancelled). Forget takes it out of the requests in flight.
  bool Admit(INetworkReputationOperation* operation) const;
  void Forget(INetworkReputationOperation* operation) const;

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::vector_t<uint8_t> m_database;
  mutable std::mutex m_requests_mutex;
  mutable std::vector<oru::objptr_t<INetworkReputationOperation>> m_requests;  // under m_requests_mutex
  mutable bool m_stopped = false;                                             // under m_requests_mutex
};

}  // namespace network
