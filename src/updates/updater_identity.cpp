/*
 * Builds a record that identifies this installation to the updater: application id, request
 * number, installation id and four-part build number. GetIdentity takes the next request number,
 * has Fill collect the rest from the build info provider and the environment variables, and hands
 * out a clone. A missing application id is tolerated, while a missing or malformed installation id
 * or version fails the whole request. Callers get a result code for such failures, and their
 * holder is changed only on success.
 */
#include "updates/updater_identity.h"

#include <string>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/guid_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace updates {

// Describes the record to the serializer by type, name, offset and size. A member added to the
// structure needs its own entry before the end marker, and each type here must match the member's.
constinit const oru::SerFieldDescriptor kUpdaterClientIdentityFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "applicationId", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterClientIdentity, applicationId)),
    oru::SerField(oru::ser_type::kUInt8, "requestNumber", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterClientIdentity, requestNumber)),
    oru::SerField(oru::ser_type::kUInt8, "installationId", oru::ser_flags::kArray,
                  ORU_SER_OFFSET_SIZE(UpdaterClientIdentity, installationId)),
    oru::SerField(oru::ser_type::kUInt32, "buildMajor", 0, ORU_SER_OFFSET_SIZE(UpdaterClientIdentity, buildMajor)),
    oru::SerField(oru::ser_type::kUInt32, "buildMinor", 0, ORU_SER_OFFSET_SIZE(UpdaterClientIdentity, buildMinor)),
    oru::SerField(oru::ser_type::kUInt32, "buildRelease", 0,
                  ORU_SER_OFFSET_SIZE(UpdaterClientIdentity, buildRelease)),
    oru::SerField(oru::ser_type::kUInt32, "buildNumber", 0, ORU_SER_OFFSET_SIZE(UpdaterClientIdentity, buildNumber)),
    oru::SerEndField(),
};
ORU_PUBLISH_SER_OBJECT(UpdaterClientIdentity, "UpdaterClientIdentity", kUpdaterClientIdentityFields);

namespace {

constexpr uint32_t kApplicationIdLine = 102;
constexpr uint32_t kInstallationIdLine = 93;
constexpr uint32_t kEmptyVersionLine = 112;
constexpr uint32_t kVersionFormatLine = 117;

// Used for trace output only, as it loses text: each UTF-16 unit from 0x80 up becomes "?".
std::string Narrow(const oru::string16_t& text) {
  std::string narrow;
  for (const char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// The four dot-separated unsigned decimal numbers of `text`, else the
// failed check of the version's format.
void ParseBuildNumber(const oru::string16_t& text, uint32_t (&parts)[4]) {
  size_t count = 0;
  size_t position = 0;
  for (;;) {
    size_t end = position;
    uint64_t value = 0;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
      value = value * 10 + static_cast<uint64_t>(text[end] - u'0');
      // Tested after each digit, so the 64-bit value cannot overflow itself. 4294967295 passes and
      // 4294967296 throws.
      if (value > UINT32_MAX) throw oru::CheckFailedException(kUpdaterIdentitySource, kVersionFormatLine);
      ++end;
    }
    const bool last = end == text.size();
    // Rejects an empty number ("1..2" or a trailing dot), a fifth number and any character other
    // than a dot. Testing count here, before the store below, keeps the write inside the array.
    if (end == position || count == 4 || (!last && text[end] != u'.')) {
      throw oru::CheckFailedException(kUpdaterIdentitySource, kVersionFormatLine);
    }
    parts[count++] = static_cast<uint32_t>(value);
    if (last) break;
    position = end + 1;
  }
  if (count != 4) throw oru::CheckFailedException(kUpdaterIdentitySource, kVersionFormatLine);
}

}  // namespace

UpdaterIdentity::UpdaterIdentity(product_platform::LogicContext* context) : LogicImpl(context, "UpdaterIdentity") {
  GetInterfaceLazy(m_build_info);
}

void UpdaterIdentity::AcquireDependencies() { GetInterfaceLazy(m_build_info); }

// May throw with the record partly filled, so the caller must discard it then.
void UpdaterIdentity::Fill(UpdaterClientIdentity& identity) {
  uint32_t application_id = 0;
  edition::ICustomBuildInfoProvider* build_info = GetInterfaceLazy(m_build_info);
  // A missing provider becomes an error code, so it takes the same traced path as a failed call.
  // In both cases applicationId is left as it was and filling goes on.
  const oru::result_t got =
      build_info != nullptr ? build_info->GetApplicationId(&application_id) : oru::eNoInterface;
  if (oru::Failed(oru::TraceIfFailed(tracer(), got,
                                     oru::detail::CheckLocation{kUpdaterIdentitySource,
                                                                static_cast<int32_t>(kApplicationIdLine),
                                                                "m_customBuildInfoProvider->GetApplicationId(appId)",
                                                                "ORU_SUCCEEDED(_result)"}))) {
    ORU_TRACE(tracer(), 300, << "Failed to get application id");
  } else {
    identity.applicationId = application_id;
    ORU_TRACE(tracer(), 700, << "Application id = " << application_id);
  }

  const oru::string16_t pcid = environment::ExpandStringFromHolder(*this, u"%PCID%", oru::string16_t());
  if (pcid.empty()) throw oru::CheckFailedException(kUpdaterIdentitySource, kInstallationIdLine);
  // The text form is turned into 16 raw bytes; a malformed id throws and ends the request.
  const std::array<uint8_t, 16> bytes = platform_utils::NormalizeGuidHex(std::u16string_view(pcid.data(), pcid.size()));
  for (size_t i = 0; i < bytes.size(); ++i) identity.installationId[i] = bytes[i];
  ORU_TRACE(tracer(), 700, << "Installation id = " << Narrow(pcid));

  const oru::string16_t version = environment::ExpandStringFromHolder(*this, u"%ProductVersion%", oru::string16_t());
  if (version.empty()) throw oru::CheckFailedException(kUpdaterIdentitySource, kEmptyVersionLine);
  uint32_t parts[4] = {};
  ParseBuildNumber(version, parts);
  identity.buildMajor = parts[0];
  identity.buildMinor = parts[1];
  identity.buildRelease = parts[2];
  identity.buildNumber = parts[3];
  ORU_TRACE(tracer(), 700, << "Build number = " << Narrow(version));
}

oru::result_t UpdaterIdentity::GetIdentity(oru::anydescrptr_holder_t<>* holder) {
  if (holder == nullptr) return oru::eInvalidArgument;
  UpdaterClientIdentity identity;
  // Taken before Fill, so a failed request uses up a number too. The field is one byte wide, so
  // 255 is followed by 0. Relaxed order is enough because the counter guards no other data.
  identity.requestNumber = m_requests.fetch_add(1, std::memory_order_relaxed);
  try {
    Fill(identity);
    oru::anydescrptr_holder_t<> made;
    // The record is a local variable, so the holder needs a copy that outlives this call.
    made.clone_from(identity, allocator());
    // Swapping last leaves the caller's holder untouched if anything above throws. Its former
    // content moves to the local holder and goes away with it.
    holder->swap(made);
    return oru::sOk;
  } catch (...) {
    // The id parser's std::runtime_error included: the host's updater gets a
    // result, never an exception.
    ManageCurrentException("UpdaterIdentity");
    return oru::eUnspecified;
  }
}

constinit const product_platform::LogicRegistration kUpdaterIdentityRegistration =
    product_platform::DeclareLogic<UpdaterIdentity, product_platform::Requires<edition::ICustomBuildInfoProvider>>(
        {.clsid = kUpdaterIdentityClassId});

}  // namespace updates
