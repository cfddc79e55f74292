// The self-defence control (0x72E05CCB) of the host. There is no protection
// driver here: the control answers "not available" (0x80000042) unless it is
// configured otherwise, records the processes it is asked to hide, and
// reports as protected the files and folders it is given (compared without
// case, "\" and "/" alike; a folder protects what lies under it), only while
// it is available. Each reload of the protection settings is recorded and
// answered as set (0 and "reloaded" by default).
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/self_defence_control.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

inline constexpr oru::result_t kSelfDefenceNotAvailable = static_cast<oru::result_t>(0x80000042);

class SelfDefenceControlHost final : public oru::UncountedObjectImpl<ISelfDefenceControl> {
 public:
  static oru::objptr_t<SelfDefenceControlHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t RegisterInvisibleProcess(uint32_t pid) override;
  oru::result_t SetProcessesProtection(const uint32_t* pids, uint32_t count, bool enable) override;
  oru::result_t IsAvailable() override;
  oru::result_t IsFileProtected(const char16_t* path) override;
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t ReloadProtectionSettings(bool force, bool* reloaded) override;

  // What slot 11 answers from now on (0: available).
  void SetAvailability(oru::result_t answer);
  void SetProtectedPaths(std::vector<std::u16string> paths);
  // The pids slot 9 was called with, in order.
  std::vector<uint32_t> InvisibleProcesses() const;
  // What slot 10 answers from now on (default 0), and the pids it protected.
  void SetProtectionAnswer(oru::result_t answer);
  std::vector<uint32_t> ProtectedProcesses() const;
  // What slot 16 answers from now on, and what it writes to *reloaded on
  // success; the `force` of each call, in order.
  void SetReloadAnswer(oru::result_t answer, bool reloaded);
  std::vector<bool> Reloads() const;

 private:
  SelfDefenceControlHost() = default;
  ~SelfDefenceControlHost() override = default;

  mutable std::mutex m_mutex;
  oru::result_t m_availability = kSelfDefenceNotAvailable;
  std::vector<std::u16string> m_protected;  // normalised
  std::vector<uint32_t> m_invisible;
  oru::result_t m_protection_answer = 0;
  std::vector<uint32_t> m_protected_processes;
  oru::result_t m_reload_answer = 0;
  bool m_reloaded = true;
  std::vector<bool> m_reloads;
};

// Registers one SelfDefenceControlHost under 0x72E05CCB and hands it out.
oru::result_t RegisterSelfDefenceControl(ServiceLocator& locator,
                                         oru::objptr_t<SelfDefenceControlHost>* out = nullptr);

}  // namespace oru_host
