#include "updates/base_file_loader.h"

#include <string>
#include <vector>

#include "common/environment_variables.h"
#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"

namespace vant::updatable_base {

namespace {

constexpr const char* kSource = "base_file_loader";

struct LocatorHolder {
  oru::IServiceLocator* held;
  oru::IServiceLocator* locator() const noexcept { return held; }
};

oru::string16_t Concat(const char16_t* head, const oru::string16_t& middle, const char16_t* tail) {
  oru::string16_t text(head);
  text.append(middle);
  text.append(oru::string16_t(tail));
  return text;
}

}  // namespace

BaseFileLoader::BaseFileLoader(oru::IServiceLocator* locator, const char16_t* path)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  static_cast<void>(oru::GetInterface<oru::ITracer>(locator, m_tracer.put()));
  if (path == nullptr || *path == u'\0') {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::eUnexpected, oru::string16_t(u"Base file path is empty"));
  }
  oru::string16_t expanded;
  environment::ExpandStdWStringFromHolder(LocatorHolder{locator}, &expanded, path);

  uint32_t attributes = 0;
  if (oru::filesystem::GetFileAttributes(expanded, attributes) < 0) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::eNotFound,
                                          Concat(u"Base file ", expanded, u" not found"));
  }
  oru::objptr_t<IPackedIOFactory> packer;
  if (const oru::result_t rc = oru::GetInterface<IPackedIOFactory>(locator, packer.put()); rc < 0 || !packer) {
    throw oru::CheckResultFailedException(kSource, __LINE__, rc < 0 ? rc : oru::eNoInterface,
                                          oru::string16_t(u"Can't get IPackedIOFactory"));
  }
  const oru::result_t rc = packer->OpenPackedFile(expanded.c_str(), IPackedIOFactory::kRead,
                                                  IPackedIOFactory::kOpenExisting, m_stream.put());
  if (rc < 0 || !m_stream) {
    throw oru::CheckResultFailedException(kSource, __LINE__, rc < 0 ? rc : oru::eUnexpected,
                                          Concat(u"Can't unsqueeze base file ", expanded, u""));
  }
}

}  // namespace vant::updatable_base

namespace {
constexpr const char* kReaderSource = "storage_reader";
}  // namespace

StorageReader::StorageReader(oru::ITracer* tracer, oru::IStorage* root)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)), m_root(oru::objptr_t<oru::IStorage>::share(root)) {}

oru::result_t StorageReader::GetNodeByPath(const char* path, oru::IStorage** node) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = path == nullptr ? "" : path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item.push_back(*p);
    }
  }
  if (!item.empty()) items.push_back(item);

  oru::objptr_t<oru::IStorage> current = m_root;
  for (const std::string& name : items) {
    oru::objptr_t<oru::IStorage> next;
    oru::result_t rc = current->OpenChild(name.c_str(), next.put());
    if (rc >= 0 && !next) rc = oru::eUnexpected;
    if (rc < 0) {
      return oru::TraceIfFailed(m_tracer.get(), rc,
                                {kReaderSource, __LINE__, "node->GetNode(item.c_str(), nextNode.Ref())",
                                 "ORU_SUCCEEDED(_result)"});
    }
    current.swap(next);
  }
  *node = current.get();
  if (*node != nullptr) (*node)->AddRef();
  return oru::sOk;
}

oru::result_t StorageReader::GetNodeAttributeValue(uint32_t* value) {
  oru::objptr_t<oru::IStorage> node;
  oru::result_t rc = GetNodeByPath(kEnableThresholdPath, node.put());
  if (rc < 0) {
    ORU_TRACE(m_tracer.get(), 500,
              << "GetNodeAttributeValue. Could not get node with path " << kEnableThresholdPath
              << ". rc = " << oru::detail::MakeResultFormatter(rc));
    return rc;
  }
  oru::variant_t attribute(static_cast<uint32_t>(0));
  rc = node->GetValue("value", &attribute, 0);
  if (rc >= 0) {
    if (attribute.tag() != oru::variant_t::kUInt32) return oru::eInvalidType;
    *value = attribute.get<uint32_t>();
  }
  return rc;
}
