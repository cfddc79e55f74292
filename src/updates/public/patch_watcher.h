// The patch watcher (class id 0x760D4E11): after each completed updater run
// it applies the pending installer patch packages of the configured patch
// families. Its events, its pass-finished subscription, and the host's
// file-signature verifier and installer lock it uses.
#pragma once

#include <cstdint>
#include <vector>

#include "platform_utils/public/signature_verifier.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace updates {

inline constexpr oru::clsid_t kMspWatcherClassId = 0x760D4E11;

// One package found in a family folder.
struct MspPackage {
  oru::string16_t patch_code;  // "{...}", 38 characters
  oru::string16_t sequence;    // within the family, e.g. "1.0.3"
  oru::string16_t package;     // the file's full path
  oru::string16_t local_package;  // the installer's copy of an applied patch; empty when unknown
  bool installed = false;
};

struct IPatchInstallEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x91305B16;

  virtual oru::result_t OnInstallStarting(uint32_t count) = 0;   // slot 3
  virtual oru::result_t OnInstallFinished(uint32_t applied) = 0;  // slot 4
  // `installer_error` is the installer's own return value.
  virtual oru::result_t OnPatchInstalled(const oru::string16_t& package, const MspPackage& record,
                                         const oru::string16_t& previous_patch, oru::result_t result,
                                         uint32_t installer_error) = 0;  // slot 5

 protected:
  ~IPatchInstallEvents() = default;
};

// Told after every pass, whatever its outcome.
struct IPatchPassSink : oru::IObject {
  virtual void OnPassFinished() = 0;  // slot 3

 protected:
  ~IPatchPassSink() = default;
};

struct IPatchPassSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x95F3F494;

  virtual oru::result_t Subscribe(IPatchPassSink* sink) = 0;    // slot 3
  // 0x8000004C for a sink not subscribed.
  virtual oru::result_t Unsubscribe(IPatchPassSink* sink) = 0;  // slot 4

 protected:
  ~IPatchPassSubscription() = default;
};

// ---- the host's side ----

// The verdict's records are the signature verifier's own.
using ::SignatureVerificationParams;
using ::SignatureVerificationResult;
using ::kSignedButUntrusted;
using ::kNoTrustedCertificate;

struct IFileSignatureVerifier : oru::IObject {
  static constexpr oru::iid_t iid = 0x64E12646;

  // 0 trusted; 1 not trusted (flags and text say why); negative when the
  // file cannot be read.
  virtual oru::result_t VerifySignatureByFilename(const char16_t* path, const SignatureVerificationParams& params,
                                                  SignatureVerificationResult* result) = 0;  // slot 3

 protected:
  ~IFileSignatureVerifier() = default;
};

inline constexpr oru::result_t kInstallerLockedByPatchManagement = static_cast<oru::result_t>(0x80000221);

struct IInstallerLockHold : oru::IObject {
  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Unlock() = 0;     // slot 4

 protected:
  ~IInstallerLockHold() = default;
};

struct IInstallerLock : oru::IObject {
  static constexpr oru::iid_t iid = 0x48A7CAED;

  // 0x80000221 while the host's patch management holds the installer.
  virtual oru::result_t Acquire(IInstallerLockHold** hold) = 0;  // slot 3

 protected:
  ~IInstallerLock() = default;
};

}  // namespace updates
