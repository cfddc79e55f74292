/*
 * Decides whether a statistics structure may be sent and, if so, posts it as JSON over HTTPS.
 * NeedToSend combines the configured endpoint, a scripted answer and the permission checker; on
 * success it hands out a transport bound to the endpoint plus the structure's name. The
 * transport's Send serialises the structure into a memory IO and passes that to an HTTP client
 * obtained through the locator. StatisticsPermissionHost is a separate table of answers that
 * NeedToSend does not consult itself. RegisterStatisticsComponents publishes the checker and that
 * table.
 */
#include "oru_host/network/statistics_transport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "agreements/public/permission_checker.h"
#include "oru_host/storage/json_storage.h"
#include "runtime/interface_helpers.h"
#include "runtime/io.h"
#include "runtime/json_storage.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace oru_host {

namespace {

// Positive, so "not sent" is told apart from a failure, which is negative.
constexpr oru::result_t kNotSent = 1;
constexpr oru::result_t kCannotEncode = static_cast<oru::result_t>(0x80000042);
constexpr uint32_t kPostKind = kHttpRequestUpload;

std::string Narrow(const char16_t* text, uint32_t length) {
  return std::string(oru::text::Utf16ToMultiByte(text, text + length).c_str());
}

// The request body: bytes in memory.
class BodyIo final : public oru::UncountedObjectImpl<oru::IIO> {
 public:
  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    std::lock_guard lock(m_mutex);
    // Seek may leave the position beyond the end, where the subtraction would wrap around; such a
    // read gives 0 bytes and success, which means end of data.
    const size_t n = m_position >= m_bytes.size() ? 0 : std::min<size_t>(count, m_bytes.size() - m_position);
    if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    if (read != nullptr) *read = static_cast<uint32_t>(n);
    return 0;
  }
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    std::lock_guard lock(m_mutex);
    // Writing overwrites from the position and grows the buffer when needed: 10 bytes, position 8
    // and count 5 give 13 bytes. A gap left by a seek past the end is filled with zeros.
    if (m_position + count > m_bytes.size()) m_bytes.resize(m_position + count);
    if (count != 0) std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position += count;
    if (written != nullptr) *written = count;
    return 0;
  }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    std::lock_guard lock(m_mutex);
    // An origin other than kCurrent and kEnd counts from the start. With 10 bytes, kEnd and -4
    // lead to position 6.
    int64_t base = 0;
    if (origin == oru::IIO::kCurrent) base = static_cast<int64_t>(m_position);
    if (origin == oru::IIO::kEnd) base = static_cast<int64_t>(m_bytes.size());
    // A target before the start is refused and the position stays as it was.
    if (base + offset < 0) return oru::eInvalidArgument;
    m_position = static_cast<size_t>(base + offset);
    if (position != nullptr) *position = m_position;
    return 0;
  }
  oru::result_t Tell(uint64_t* position) override {
    std::lock_guard lock(m_mutex);
    *position = m_position;
    return 0;
  }
  oru::result_t GetSize(uint64_t* size) override {
    std::lock_guard lock(m_mutex);
    *size = m_bytes.size();
    return 0;
  }
  oru::result_t SetSize(uint64_t size) override {
    std::lock_guard lock(m_mutex);
    // Added bytes are zero. The position is not moved, so it may lie beyond the end after
    // shrinking.
    m_bytes.resize(size);
    return 0;
  }

 protected:
  // The body lives on the stack of Send, so there is nothing to free. No reference to it may be
  // used after Send returns.
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<uint8_t> m_bytes;
  size_t m_position = 0;
};

// Posts structures to one fixed URL. It shares ownership of the locator, which each Send asks anew
// for the client factory and the meta-information provider.
class HttpStatisticsTransport final : public oru::UncountedObjectImpl<statistics::IStatisticsTransport> {
 public:
  HttpStatisticsTransport(oru::IServiceLocator* locator, std::string url, StatisticsTransportOptions options)
      : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)), m_url(std::move(url)), m_options(options) {}

  oru::result_t Reserved3() override { return oru::eNotImplemented; }

  oru::result_t Send(const oru::anydescrptr_holder_t<>& structure) override {
    BodyIo body;
    // Encoding comes first, so a structure that cannot be serialised causes no network traffic.
    // The detailed cause is folded into one code.
    if (Encode(structure, &body) < 0) return kCannotEncode;
    IHttpClientFactory* factory = nullptr;
    oru::result_t rc = oru::GetInterface(m_locator.get(), &factory);
    // A lookup that succeeds but yields null must not be reported as success, hence eUnexpected.
    if (rc < 0 || factory == nullptr) return rc < 0 ? rc : oru::eUnexpected;
    const oru::objptr_t<IHttpClientFactory> factory_holder(factory);
    oru::objptr_t<IHttpClient> client;
    rc = factory->CreateClient(kPostKind, client.put());
    if (rc < 0) return rc;
    HttpRequestOptions request;
    request.headers.push_back(HttpHeader{oru::string8_t("Content-Type"), oru::string8_t("application/json")});
    request.firstTimeout = m_options.connect_timeout_ms;
    request.secondTimeout = m_options.total_timeout_ms;
    request.redirectLimit = 0;
    HttpResponse response;
    const uint32_t kind = kPostKind;
    const oru::string16_t url = oru::text::MultiByteToUtf16(m_url.data(), m_url.data() + m_url.size());
    // BodyIo has one position for reading and writing, and encoding has moved it; a read from
    // behind the last byte would yield an empty body.
    body.Seek(oru::IIO::kBegin, 0, nullptr);
    rc = client->Request(url.c_str(), &request, &kind, &body, nullptr, &response);
    if (rc < 0) return rc;
    // A completed exchange is not enough: a 302 or 500 is a failure too.
    if (response.statusCode < 200 || response.statusCode > 299) return kStatisticsHttpStatusFailed;
    return 0;
  }

 private:
  oru::result_t Encode(const oru::anydescrptr_holder_t<>& structure, BodyIo* body) {
    if (structure.value() == nullptr || structure.descriptor() == nullptr) return oru::eInvalidArgument;
    IMetaInfoProvider* provider = nullptr;
    oru::GetInterface(m_locator.get(), &provider);
    const oru::objptr_t<IMetaInfoProvider> provider_holder(provider);
    // Running out of memory is turned into a result code here, which Send then reports as
    // kCannotEncode.
    try {
      const auto serializer = StorageSerializer::Create(provider);
      const auto json = JsonStorageFactory::Create();
      oru::JsonStorageOptions options;
      oru::objptr_t<oru::IStorage> storage;
      if (const oru::result_t rc = json->CreateJsonStorage(body, &options, 1, storage.put()); rc < 0) return rc;
      if (const oru::result_t rc = serializer->Serialize(&structure, storage.get(), 0, nullptr); rc < 0) return rc;
      // The result of the flush decides too, so an error in this last step is not lost.
      return storage->Flush();
    } catch (const std::bad_alloc&) {
      return oru::eOutOfMemory;
    }
  }

  oru::objptr_t<oru::IServiceLocator> m_locator;
  const std::string m_url;
  const StatisticsTransportOptions m_options;
};

}  // namespace

oru::objptr_t<StatisticsSendChecker> StatisticsSendChecker::Create(oru::IServiceLocator* locator,
                                                                   StatisticsTransportOptions options) {
  return oru::objptr_t<StatisticsSendChecker>(new StatisticsSendChecker(locator, options));
}

StatisticsSendChecker::StatisticsSendChecker(oru::IServiceLocator* locator, StatisticsTransportOptions options)
    : m_locator(locator), m_options(options) {}

void StatisticsSendChecker::ScriptAnswer(const std::u16string& name, std::optional<oru::result_t> answer) {
  std::lock_guard lock(m_mutex);
  if (answer.has_value()) {
    m_scripted[name] = *answer;
  } else {
    // Without a script the permission checker decides about this name again.
    m_scripted.erase(name);
  }
}

std::optional<std::string> StatisticsSendChecker::Endpoint(oru::ITracer* tracer) {
  IEnvironment* environment = nullptr;
  if (oru::GetInterface(m_locator, &environment) < 0 || environment == nullptr) return std::nullopt;
  const oru::objptr_t<IEnvironment> holder(environment);
  static constexpr char16_t kVariable[] = u"%StatisticsEndpoint%";
  oru::string16_t value;
  if (environment->ExpandEnvironmentVars(kVariable, &value) < 0) return std::nullopt;
  // An empty result, or the variable's own text left unexpanded, means that no endpoint is
  // configured.
  if (value.empty() || value == oru::string16_t(kVariable)) return std::nullopt;
  std::string url = Narrow(value.data(), value.size());
  if (url.size() <= 8 || url.compare(0, 8, "https://") != 0) {
    ORU_TRACE(tracer, 300, << "stat\tStatistics endpoint refused: only an https URL is used");
    return std::nullopt;
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Trailing slashes are gone by now, so the "/" that NeedToSend adds is the only one before the
  // name.
  return url;
}

oru::result_t StatisticsSendChecker::Permission(const char16_t* name, uint32_t length) {
  uint32_t id = 0;
  try {
    // A name that has no id makes this throw; the exception becomes a result code here.
    id = statistics::StructureIdOfName(name, length);
  } catch (const oru::Exception&) {
    return oru::eInvalidArgument;
  }
  licensing::agreements::IPermissionChecker* checker = nullptr;
  const oru::result_t rc = oru::GetInterface(m_locator, &checker);
  if (rc < 0 || checker == nullptr) return rc < 0 ? rc : oru::eUnexpected;
  const oru::objptr_t<licensing::agreements::IPermissionChecker> holder(checker);
  return checker->IsPermitted(id);
}

oru::result_t StatisticsSendChecker::NeedToSend(const char16_t* name, uint32_t length,
                                                statistics::IStatisticsTransport** transport) {
  if (name == nullptr || transport == nullptr) return oru::eInvalidArgument;
  *transport = nullptr;
  oru::ITracer* tracer_raw = nullptr;
  oru::GetInterface(m_locator, &tracer_raw);
  const oru::objptr_t<oru::ITracer> tracer(tracer_raw);
  const std::string text = Narrow(name, length);

  std::optional<oru::result_t> scripted;
  {
    // The lock covers only the table lookup, not the calls into other services that follow.
    std::lock_guard lock(m_mutex);
    const auto it = m_scripted.find(std::u16string(name, length));
    if (it != m_scripted.end()) scripted = it->second;
  }
  const std::optional<std::string> endpoint = Endpoint(tracer.get());
  oru::result_t rc = kNotSent;
  // The order sets the priority: without an endpoint nothing is sent, even if the script says 0; a
  // script in turn replaces the permission check.
  if (!endpoint.has_value()) {
    rc = kNotSent;
  } else if (scripted.has_value()) {
    rc = *scripted;
  } else {
    // Any answer but 0, a failed lookup of the checker included, becomes kNotSent, whereas a
    // scripted code is returned as it is.
    rc = Permission(name, length) == 0 ? 0 : kNotSent;
  }
  // *transport is still null here, as it was cleared on entry.
  if (rc != 0) {
    ORU_TRACE(tracer.get(), 700, << "stat\tStatistics structure " << text << " is not sent");
    return rc;
  }
  try {
    *transport = new HttpStatisticsTransport(m_locator, *endpoint + "/" + text, m_options);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return 0;
}

oru::objptr_t<StatisticsPermissionHost> StatisticsPermissionHost::Create() {
  return oru::objptr_t<StatisticsPermissionHost>(new StatisticsPermissionHost());
}

oru::result_t StatisticsPermissionHost::IsSendAllowed(const char* type_text) {
  if (type_text == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  const auto found = m_answers.find(type_text);
  // Sending is allowed for a type without an entry; SetAnswer with no value brings that default
  // back.
  return found == m_answers.end() ? oru::sOk : found->second;
}

void StatisticsPermissionHost::SetAnswer(const std::string& type_text, std::optional<oru::result_t> answer) {
  std::lock_guard lock(m_mutex);
  if (answer) {
    m_answers[type_text] = *answer;
  } else {
    m_answers.erase(type_text);
  }
}

oru::result_t RegisterStatisticsComponents(ServiceLocator& locator, StatisticsTransportOptions options) {
  oru::objptr_t<StatisticsSendChecker> checker;
  oru::objptr_t<StatisticsPermissionHost> permission;
  try {
    checker = StatisticsSendChecker::Create(&locator, options);
    permission = StatisticsPermissionHost::Create();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  // If this fails the permission table is not registered; if the second registration fails, the
  // checker stays registered.
  if (const oru::result_t rc = locator.Register(statistics::IStatisticsSendChecker::iid, checker.get()); rc < 0)
    return rc;
  return locator.Register(statistics::IStatisticsPermission::iid, permission.get());
}

}  // namespace oru_host
