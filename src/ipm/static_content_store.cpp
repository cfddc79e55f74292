#include "ipm/static_content_store.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "common/memory_io.h"
#include "core/framework/logic_declaration.h"
#include "ipm/content_fields.h"
#include "platform_utils/cabinet/cabinet_extractor.h"
#include "platform_utils/file.h"
#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/json_storage.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kStoreSource = "ipm/static_content_store";
constexpr oru::result_t kInvalidIndex = oru::MakeResult(0x8000005E);

struct Alias {
  const char* name;
  const char* expression;
};

constexpr Alias kAliases[] = {
    {"Lumo", "ProductType == \"lumo\""},
    {"NotLumo", "ProductType != \"lumo\""},
    {"NotWob", "ProductType != \"wob\""},
    {"Trq", "ProductType == \"trq\""},
    {"Plux", "(ProductType == \"pluxpc\" || ProductType == \"pluxfs\")"},
    {"NotPlux", "(ProductType != \"pluxpc\" && ProductType != \"pluxfs\")"},
};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

constinit const product_platform::LogicRegistration kStaticContentHolderRegistration =
    product_platform::DeclareLogic<StaticContentHolder>({.clsid = kStaticContentHolderClassId});

// --- StaticContent ---

StaticContent::StaticContent(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& structure,
                             oru::string16_t folder)
    : m_tracer(oru::detail::CreatePrefixTracer(oru::GetInterfaceChecked<oru::ITracer>(locator).get(),
                                               "StaticContent")),
      m_structure(structure),
      m_id(ContentIdOf(m_structure)),
      m_folder(std::move(folder)) {}

oru::result_t StaticContent::GetId(ContentId* id) {
  if (id == nullptr) return oru::eInvalidArgument;
  *id = m_id;
  return oru::sOk;
}

oru::result_t StaticContent::GetContentState(uint32_t*) { return oru::sOk; }

oru::result_t StaticContent::GetContent(oru::anyptr_holder_t* content) {
  if (content == nullptr) return oru::eInvalidArgument;
  content->value = m_structure.value();
  content->serid = m_structure.descriptor() != nullptr ? m_structure.descriptor()->serid : 0;
  content->allocator = oru::abi_v1_allocator();
  return oru::sOk;
}

oru::result_t StaticContent::Reserved6() { return oru::eNotImplemented; }

oru::result_t StaticContent::GetContentFolder(oru::string16_t* folder) {
  if (folder == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    *folder = m_folder;
    return oru::sOk;
  });
}

oru::result_t StaticContent::GetSource(uint32_t* source) {
  if (source == nullptr) return oru::eInvalidArgument;
  *source = kDefaultContentSource;
  return oru::sOk;
}

// --- StaticContentHolder ---

StaticContentHolder::StaticContentHolder(product_platform::LogicContext* context)
    : LogicImpl(context, "StaticContentHolder"), m_layout(locator()) {}

void StaticContentHolder::Load() {
  std::lock_guard lock(m_lock);
  if (m_loaded) {
    ORU_TRACE(tracer(), 700, << "Static content already loaded");
    return;
  }
  try {
    ORU_TRACE(tracer(), 700, << "Load static content...");
    m_descriptors.clear();
    m_contents.clear();
    std::vector<StaticContentEntry> entries;
    LoadDescriptors(entries);
    uint32_t n = 0;
    for (StaticContentEntry& entry : entries) {
      if (entry.content.empty()) {
        ORU_TRACE(tracer(), 700, << "Empty content, filter: " << entry.filter);
        continue;
      }
      ExpandFilterAliases(entry.filter);
      // One content that cannot be made (its id is no GUID) is left out; the
      // rest of the load goes on.
      oru::objptr_t<StaticContent> content;
      try {
        content = oru::objptr_t<StaticContent>(new StaticContent(locator(), entry.content, m_layout.GetDefaultFolder()));
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        ManageCurrentException("Static content left out: ");
        continue;
      }
      StaticContentDescriptor descriptor;
      descriptor.index = n;
      descriptor.serid = entry.content.descriptor() != nullptr ? entry.content.descriptor()->serid : 0;
      descriptor.filter = entry.filter;
      m_contents.reserve(m_contents.size() + 1);
      m_descriptors.push_back(std::move(descriptor));
      m_contents.push_back(std::move(content));
      ++n;
    }
    m_loaded = true;
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t StaticContentHolder::GetDescriptors(oru::types::vector_t<StaticContentDescriptor>* descriptors) {
  if (descriptors == nullptr) return oru::eInvalidArgument;
  try {
    std::lock_guard lock(m_lock);
    ORU_TRACE(tracer(), 700, << "Number of descriptors: " << m_descriptors.size() << ", number of contents: "
                             << static_cast<uint32_t>(m_contents.size()));
    *descriptors = m_descriptors;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t StaticContentHolder::GetContent(const StaticContentDescriptor& descriptor,
                                              oru::objptr_t<IRawContent>* content) {
  if (content == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_lock);
  if (descriptor.index >= m_contents.size()) return kInvalidIndex;
  *content = oru::objptr_t<IRawContent>::share(m_contents[descriptor.index].get());
  return oru::sOk;
}

oru::string8_t StaticContentHolder::ExpandAliases(const oru::string8_t& filter) {
  std::string text;
  for (const char c : filter) {
    if (c != '\r' && c != '\n' && c != '\t') text.push_back(c);
  }
  oru::string8_t result;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '#') {
      result.push_back(text[at++]);
      continue;
    }
    size_t end = at + 1;
    while (end < text.size() && IsAsciiLetter(text[end])) ++end;
    const std::string name = text.substr(at + 1, end - at - 1);
    const char* expression = nullptr;
    for (const Alias& alias : kAliases) {
      if (name == alias.name) expression = alias.expression;
    }
    if (expression != nullptr) {
      result.append(expression);
    } else {
      result.append(text.data() + at, end - at);
    }
    at = end;
  }
  return result;
}

void StaticContentHolder::ExpandFilterAliases(oru::string8_t& filter) const {
  oru::string8_t result = ExpandAliases(filter);
  ORU_TRACE(tracer(), 700, << "Result filter: " << result);
  filter = std::move(result);
}

void StaticContentHolder::LoadDescriptors(std::vector<StaticContentEntry>& entries) {
  std::vector<MetaFile> files;
  if (ReadCabinet(files) < 0) {
    files.clear();
    ReadDefaultFolder(files);
  }
  for (const MetaFile& file : files) {
    try {
      ReadMetafile(file, entries);
    } catch (...) {
      ManageCurrentException();
    }
  }
}

void StaticContentHolder::ReadMetafile(const MetaFile& file, std::vector<StaticContentEntry>& entries) {
  ORU_TRACE(tracer(), 700, << "Try load static content from file: '" << file.name << "'");
  oru::string8_t buffer(reinterpret_cast<const char*>(file.bytes.data()), static_cast<uint32_t>(file.bytes.size()));
  oru::objptr_t<oru::IIO> io;
  oru::CheckResult(dnx_tools::CreateIOFromBuffer(&buffer, io.put()), kStoreSource, __LINE__);
  const auto factory = oru::GetInterfaceChecked<oru::IJsonStorageFactory2>(locator());
  oru::objptr_t<oru::IStorage> storage;
  oru::CheckResult(factory->OpenJsonStorage2(io.get(), true, nullptr, true, storage.put()), kStoreSource, __LINE__);
  const auto serializer = oru::GetInterfaceChecked<oru::IStorageSerializer2>(locator());
  oru::anydescrptr_holder_t<> value;
  oru::CheckResult(serializer->Deserialize(&value, storage.get(), 0, nullptr), kStoreSource, __LINE__);
  const StaticContentList* list = value.get<StaticContentList>();
  if (list == nullptr) {
    throw oru::InvalidArgumentException(kStoreSource, __LINE__,
                                        u"Containted serializable doesn`t match the requested one");
  }
  for (const StaticContentEntry& entry : list->entries) entries.push_back(entry);
  ORU_TRACE(tracer(), 700, << "Loaded " << list->entries.size() << " static contents from file: '" << file.name
                           << "'");
}

oru::result_t StaticContentHolder::ReadCabinet(std::vector<MetaFile>& files) {
  const oru::string16_t path = m_layout.GetCabPath();
  ORU_TRACE(tracer(), 700, << "Searching for content files in cab: " << path);
  std::unique_ptr<cabinet::CabinetExtractor> extractor = cabinet::CreateCabinetExtractor();
  if (!extractor) {
    ORU_TRACE(tracer(), 300, << "Failed to create cab extractor");
    return oru::eUnspecified;
  }
  cabinet::CabinetExtractResult result;
  cabinet::ExtractedFiles extracted;
  extractor->ExtractToMemory(result, path, extracted,
                             [](const oru::string16_t& name, int64_t) { return IsMetafileName(name); });
  if (result.failed) {
    ORU_TRACE(tracer(), 700, << "Content files extract error: "
                             << FormatCabinetError(result.code, result.fdi.erfOper, result.failed));
    return oru::eUnspecified;
  }
  if (extracted.empty()) {
    ORU_TRACE(tracer(), 700, << "No metafiles found in cab archive");
    return oru::eUnspecified;
  }
  for (cabinet::ExtractedFile& file : extracted) files.push_back(MetaFile{file.name, std::move(file.bytes)});
  return oru::sOk;
}

void StaticContentHolder::ReadDefaultFolder(std::vector<MetaFile>& files) {
  const oru::string16_t folder = m_layout.GetDefaultFolder();
  ORU_TRACE(tracer(), 700, << "Searching resources in " << folder);
  std::vector<oru::string16_t> names;
  oru::filesystem::FindState state;
  if (oru::filesystem::FindFirst(state, folder) >= 0) {
    do {
      names.emplace_back(state.GetFileName());
    } while (oru::filesystem::FindNextFile(state) == 0);
  }
  for (const oru::string16_t& name : names) {
    if (!IsMetafileName(name)) continue;
    const oru::string16_t path = Layout::Join(folder, name.c_str());
    oru::filesystem::File file;
    if (file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead, oru::file_flags::OpenExisting, 0) <
        0)
      continue;
    uint64_t size = 0;
    if (file.GetSize(size) < 0 || size > 0x7FFFFFFF) continue;
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      continue;
    }
    uint32_t read = 0;
    if (size > 0 && (file.Read(bytes.data(), static_cast<uint32_t>(size), read) < 0 || read != size)) continue;
    files.push_back(MetaFile{path, std::move(bytes)});
  }
  std::sort(files.begin(), files.end(),
            [](const MetaFile& a, const MetaFile& b) { return a.name.view() < b.name.view(); });
  ORU_TRACE(tracer(), 700, << "Found " << static_cast<uint32_t>(files.size()) << " content's files in default folder:");
  for (const MetaFile& file : files) ORU_TRACE(tracer(), 700, << "File: " << file.name);
}

bool StaticContentHolder::IsMetafileName(const oru::string16_t& name) {
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u'\\' || name[i] == u'/') start = i + 1;
  }
  size_t dot = oru::string16_t::npos;
  for (size_t i = start; i < name.size(); ++i) {
    if (name[i] == u'.') dot = i;
  }
  if (dot == oru::string16_t::npos || name.size() - dot - 1 != 3) return false;
  static constexpr char16_t kExtension[] = u"cnt";
  for (size_t i = 0; i < 3; ++i) {
    char16_t c = name[dot + 1 + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

oru::string8_t StaticContentHolder::FormatCabinetError(int32_t native_code, int32_t fdi_code, bool failed) {
  if (!failed) return oru::string8_t("No cabinet error found");
  const std::string text = "Cabinet error - native code: " + std::to_string(native_code) +
                           ", FDI code: " + std::to_string(fdi_code) + "(" + GetFdiErrorName(fdi_code) + ")";
  return oru::string8_t(text.c_str(), static_cast<uint32_t>(text.size()));
}

const char* StaticContentHolder::GetFdiErrorName(int32_t code) {
  static constexpr const char* kNames[] = {"No error",
                                           "Cabinet not found",
                                           "Not a cabinet",
                                           "Unknown cabinet version",
                                           "Corrupt cabinet",
                                           "Memory allocation failed",
                                           "Unknown compression type",
                                           "Failure decompressing data",
                                           "Failure writing to target file",
                                           "Cabinets in set have different RESERVE sizes",
                                           "Cabinet returned on fdintNEXT_CABINET is incorrect",
                                           "Aborted"};
  if (code < 0 || code > 11) return "Unknown error";
  return kNames[code];
}

}  // namespace ipm
