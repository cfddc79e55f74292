#include "platform_utils/http_client_factory.h"

#include "platform_utils/check_messages.h"
#include "platform_utils/raw_certificate_data.h"
#include "platform_utils/ssl_certificate_check_callback.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"

namespace HttpClientFactory {
namespace {

using platform_util::kHttpClientFactorySource;

constexpr uint32_t kLineCreateClient = 163;
constexpr uint32_t kLineCallbackHolder = 172;
constexpr uint32_t kLineSetCallback = 173;
constexpr uint32_t kLineOption = 177;

template <class I>
oru::objptr_t<I> Query(oru::IObject* object, uint32_t line) {
  I* raw = nullptr;
  const oru::result_t rc = object->QueryInterface(I::iid, reinterpret_cast<void**>(&raw));
  if (rc < 0 || raw == nullptr) {
    throw oru::CheckResultFailedException(kHttpClientFactorySource, line, rc < 0 ? rc : oru::eNoInterface);
  }
  return oru::objptr_t<I>(raw);
}

}  // namespace

oru::objptr_t<IHttpClient> GetHttpClient(oru::IServiceLocator* locator, uint32_t kind) {
  const auto factory = oru::GetInterfaceChecked<IHttpClientFactory>(locator);
  oru::objptr_t<IHttpClient> client;
  const oru::result_t rc = factory->CreateClient(kind, client.put());
  if (rc < 0 || !client) {
    throw platform_utils::detail::CheckResultFailedWithText(kHttpClientFactorySource, kLineCreateClient,
                                                           rc < 0 ? rc : oru::eUnexpected,
                                                           u"Failed to get http client");
  }
  return client;
}

oru::objptr_t<IHttpClient> GetHttpClientWithCertificateCheck(oru::IServiceLocator* locator, uint32_t kind,
                                                             uint32_t option) {
  oru::objptr_t<IHttpClient> client = GetHttpClient(locator, kind);
  const auto holder = Query<ICertificateCheckCallbackHolder>(client.get(), kLineCallbackHolder);

  platform_util::SslCertificateCheckCallback* callback = nullptr;
  oru::result_t rc = oru::CreateLocatorObject(locator, &callback);
  if (rc < 0) throw oru::CheckResultFailedException(kHttpClientFactorySource, kLineSetCallback, rc);
  const oru::objptr_t<ICertificateCheckCallback> ours(callback);
  rc = holder->SetCertificateCheckCallback(ours.get());
  if (rc < 0) throw oru::CheckResultFailedException(kHttpClientFactorySource, kLineSetCallback, rc);

  const auto setter = Query<IHttpClientOption>(client.get(), kLineOption);
  setter->SetOption(option);
  return client;
}

}  // namespace HttpClientFactory
