/*
 * Waits for the rest of the chain, then walks the structure of each content and rewrites its
 * address fields in place. ExpandContent collects the structure, folder and locale; ExpandFields
 * recurses through nested structures; ExpandUri resolves one address, and ExpandLocale picks a
 * file for its "*". Before a locale is chosen, EnsureDefaultContent unpacks the default files if
 * the stored flag is not yet set, because the choice depends on which files exist. A negative code
 * ends the walk of that content and its SetContent is skipped, while Decorate and DecorateArray
 * still return 0.
 */
#include "ipm/decorators/expand_content_uri_decorator.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ipm/decorators/decorator_support.h"
#include "ipm/layout.h"
#include "ipm/static_content_store.h"
#include "platform_utils/cabinet/cabinet_extractor.h"
#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/expand_content_uri_adaptor";
// Keeps bits 16 to 27 of the flags. The vector flag is tested apart from it, and the vector branch
// can match kHolder or kStruct only because that flag lies outside the mask.
constexpr uint32_t kKindOf = 0x0FFF0000;
constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);
constexpr char16_t kFilePrefix[] = u"file:///";
constexpr char16_t kEntryPrefix[] = u"\\Data\\ipm\\default";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Folds A to Z only; other letters must match exactly when IsConfined compares paths.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

// Accepts a double backslash at the start, or a colon in second place followed by a separator.
// "C:/a" is absolute, while "C:a" and "\a" count as relative and are joined to the content's
// folder.
bool IsAbsolute(std::u16string_view f) {
  return (f.size() >= 2 && f[0] == u'\\' && f[1] == u'\\') || (f.size() >= 3 && f[1] == u':' && IsSeparator(f[2]));
}

// The type is tested along with the name because ExpandFields casts a matching field to
// oru::string16_t.
bool IsUriField(const oru::SerFieldDescriptor* f) {
  return f->type == oru::ser_type::kString16 && f->name != nullptr &&
         (std::strcmp(f->name, "contentUri") == 0 || std::strcmp(f->name, "htmlDescriptionUri") == 0);
}

oru::string16_t Text(std::u16string_view view) {
  return oru::string16_t(view.data(), static_cast<uint32_t>(view.size()));
}

// NormalizePath changes its argument, so the work is done on a copy and the caller's path stays as
// it was.
oru::string16_t Normalized(const oru::string16_t& path) {
  oru::string16_t copy = path;
  oru::filesystem::NormalizePath(copy);
  return copy;
}

// False for a folder as well as for a missing path, unlike Exists, which accepts both files and
// folders.
bool IsRegularFile(const oru::string16_t& path) {
  const win32::DWORD attributes = win32::GetFileAttributesW(path.c_str());
  return attributes != win32::INVALID_FILE_ATTRIBUTES && (attributes & win32::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Exists(const oru::string16_t& path) {
  return win32::GetFileAttributesW(path.c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

// The part of the path before its last separator; the whole path without one.
std::u16string_view CutLast(std::u16string_view path) {
  const size_t at = path.find_last_of(u"\\/");
  return at == std::u16string_view::npos ? path : path.substr(0, at);
}

// Joins the two parts with a dash: locale "pt-BR" with rebranding code "x" gives "pt-BR-x".
// Without a code the locale stands alone.
oru::string16_t LocaleText(const IpmLocale& locale) {
  oru::string16_t text;
  if (!locale.locale.empty()) text = oru::text::MultiByteToUtf16(locale.locale);
  if (!locale.rebrandingCode.empty()) {
    text.push_back(u'-');
    text.append(oru::text::MultiByteToUtf16(locale.rebrandingCode));
  }
  return text;
}

// An entry name the cabinet may place: below the prefix, no "..", no ":".
bool IsAllowedEntryName(std::u16string_view name) {
  // The character after the prefix must be a separator, so "\Data\ipm\default2\a" is refused, and
  // so is the bare prefix. The comparison is case-sensitive.
  const std::u16string_view prefix(kEntryPrefix);
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix || !IsSeparator(name[prefix.size()])) {
    return false;
  }
  if (name.find(u':') != std::u16string_view::npos) return false;
  size_t start = 0;
  // Whole components are compared, so "a..b" passes and ".." does not. The last round sets start
  // to size + 1, which ends the loop before substr could be called past the end.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

ExpandContentUriDecorator::ExpandContentUriDecorator(oru::IServiceLocator* locator, bl::IPersistentStorage* storage)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_tracer(decorators::NamedTracer(locator, "ExpandContentUriDecorator")),
      m_templateBuilder(locator) {
  oru::Check(storage != nullptr, kSource, __LINE__);
  // The flag is kept in the storage with false as its default, so the unpacking state outlives
  // this object.
  m_defaultContentInitialized.Create(storage, "Ipm", "DefaultContentEnvIsInitialized", false, m_tracer.get());
  m_provider = decorators::RequiredService<IMetaInfoProvider>(locator, kSource, __LINE__);
  const Layout layout(locator);
  m_ipmRoot = layout.GetRoot();
  m_cabPath = layout.GetCabPath();
}

oru::result_t ExpandContentUriDecorator::Decorate(oru::types::serid_t serid, IContent* content) {
  const oru::result_t rc = IContentDecorator::Decorate(serid, content);
  // Any nonzero result, not just a negative one, is handed back with the addresses untouched.
  if (rc != 0) return rc;
  if (serid == serids::kSecurityNews) return 0;
  try {
    oru::anydescrptr_holder_t<> data;
    // A negative code, for instance from a refused address, skips SetContent without changing the
    // result of the call.
    if (ExpandContent(serid, content, data) >= 0) {
      oru::objptr_t<IDecoratableContent> decoratable;
      oru::CheckResult(content->QueryInterface(IDecoratableContent::iid, decoratable.put_void()), kSource, __LINE__);
      oru::CheckResult(decoratable->SetContent(data), kSource, __LINE__);
    }
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return 0;
}

oru::result_t ExpandContentUriDecorator::DecorateArray(oru::types::serid_t serid,
                                                       oru::objptr_t<IContentArray>& contentArray) {
  const oru::result_t rc = IContentDecorator::DecorateArray(serid, contentArray);
  if (rc != 0) return rc;
  if (serid == serids::kSecurityNews) return 0;
  try {
    oru::Check(static_cast<bool>(contentArray), kSource, __LINE__);
    uint32_t size = 0;
    oru::CheckResult(contentArray->GetSize(&size), kSource, __LINE__);
    for (uint32_t i = 0; i < size; ++i) {
      oru::objptr_t<IContent> content;
      oru::CheckResult(contentArray->GetAt(i, content.put()), kSource, __LINE__);
      oru::anydescrptr_holder_t<> data;
      // A negative code passes over this content alone. An exception leaves the loop instead:
      // contents already handled keep their new data, and the later ones are not expanded.
      if (ExpandContent(serid, content.get(), data) < 0) continue;
      oru::objptr_t<IDecoratableContent> decoratable;
      oru::CheckResult(content->QueryInterface(IDecoratableContent::iid, decoratable.put_void()), kSource, __LINE__);
      oru::CheckResult(decoratable->SetContent(data), kSource, __LINE__);
    }
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return 0;
}

// Failures to get the structure, folder or locale are thrown; only the result of the field walk
// comes back as a code.
oru::result_t ExpandContentUriDecorator::ExpandContent(oru::types::serid_t serid, IContent* content,
                                                       oru::anydescrptr_holder_t<>& data) {
  oru::Check(content != nullptr, kSource, __LINE__);
  oru::CheckResult(content->GetContent(&data), kSource, __LINE__);
  oru::string16_t folder;
  oru::CheckResult(content->GetContentFolder(&folder), kSource, __LINE__);
  oru::objptr_t<IDecoratableContent> decoratable;
  oru::CheckResult(content->QueryInterface(IDecoratableContent::iid, decoratable.put_void()), kSource, __LINE__);
  IpmLocale locale;
  oru::CheckResult(decoratable->GetLocale(&locale), kSource, __LINE__);
  return ExpandFields(serid, data.value(), data.descriptor(), folder, locale);
}

oru::result_t ExpandContentUriDecorator::ExpandFields(oru::types::serid_t serid, void* value,
                                                      const oru::SerObjDescriptor* descriptor,
                                                      const oru::string16_t& folder, const IpmLocale& locale) {
  if (value == nullptr) return 0;
  if (descriptor == nullptr) return oru::eInvalidArgument;
  // Nested calls and EnsureDefaultContent take this lock again on the same thread, which is why
  // the mutex must be recursive.
  std::lock_guard lock(m_lock);
  auto* base = static_cast<uint8_t*>(value);
  for (const oru::SerFieldDescriptor* f = descriptor->fields; f != nullptr && !f->is_end(); ++f) {
    const uint32_t kind = f->flags & kKindOf;
    void* field = base + f->offset;
    oru::result_t rc = 0;
    if ((f->flags & oru::ser_flags::kVector) != 0) {
      if (f->vector_helper == nullptr) continue;
      // Vectors of other kinds are skipped, so an address is expanded only as a field of a
      // structure, not as an element of a string vector.
      if (kind != oru::ser_flags::kHolder && kind != oru::ser_flags::kStruct) continue;
      uint32_t count = 0;
      rc = f->vector_helper->size(field, &count);
      if (rc < 0) return rc;
      // Elements of a structure vector share one descriptor, fetched once before the loop. If it
      // cannot be had, the elements are passed over without an error.
      const oru::SerObjDescriptor* element_descriptor = nullptr;
      if (kind == oru::ser_flags::kStruct && f->vector_helper->element_descriptor(&element_descriptor) < 0) {
        element_descriptor = nullptr;
      }
      for (uint32_t i = 0; i < count; ++i) {
        void* element = nullptr;
        rc = f->vector_helper->at(field, i, &element);
        if (rc < 0) return rc;
        // Each holder brings its own descriptor, so the elements of one vector may differ in type.
        // Empty holders are skipped.
        if (kind == oru::ser_flags::kHolder) {
          auto* held = static_cast<oru::anydescrptr_holder_t<>*>(element);
          if (held->value() == nullptr || held->descriptor() == nullptr) continue;
          rc = ExpandFields(serid, held->value(), held->descriptor(), folder, locale);
        } else if (element_descriptor != nullptr) {
          rc = ExpandFields(serid, element, element_descriptor, folder, locale);
        }
        if (rc < 0) return rc;
      }
    } else if (kind == oru::ser_flags::kStructByValue) {
      // For a structure stored by value, the field's type serves as the id for the descriptor
      // lookup. If the lookup succeeds but yields null, the nested call returns eInvalidArgument.
      const oru::SerObjDescriptor* base_descriptor = nullptr;
      rc = m_provider->GetMetaInfo(f->type, &base_descriptor);
      if (rc < 0) return rc;
      rc = ExpandFields(serid, field, base_descriptor, folder, locale);
    } else if (kind == oru::ser_flags::kHolder) {
      auto* held = static_cast<oru::anydescrptr_holder_t<>*>(field);
      if (held->value() != nullptr && held->descriptor() != nullptr) {
        rc = ExpandFields(serid, held->value(), held->descriptor(), folder, locale);
      }
    } else if (kind == oru::ser_flags::kStruct) {
      // The descriptor is reached through a slot in the nested record; a field without a record or
      // slot is skipped, not treated as an error.
      const oru::SerFieldDescriptor* record = f->GetNestedDescriptor();
      if (record == nullptr || record->descriptor_slot == nullptr) continue;
      rc = ExpandFields(serid, field, *record->descriptor_slot, folder, locale);
    } else if (kind == 0 && IsUriField(f)) {
      rc = ExpandUri(serid, *static_cast<oru::string16_t*>(field), folder, locale);
    }
    // The first negative code ends the walk at every level of the recursion; fields rewritten
    // before it keep their new text.
    if (rc < 0) return rc;
  }
  return 0;
}

// Compares normalized forms, so the test sees where a path with relative steps really leads. An
// empty folder confines nothing.
bool ExpandContentUriDecorator::IsConfined(const oru::string16_t& path, const oru::string16_t& folder) const {
  if (folder.empty()) return false;
  const oru::string16_t inner = Normalized(path);
  const oru::string16_t outer = Normalized(folder);
  const std::u16string_view p = inner.view();
  std::u16string_view o = outer.view();
  while (!o.empty() && o.back() == u'\\') o.remove_suffix(1);
  if (o.empty() || p.size() < o.size()) return false;
  for (size_t i = 0; i < o.size(); ++i) {
    if (Lower(p[i]) != Lower(o[i])) return false;
  }
  // The match must end at a component boundary: for the folder "C:\Ipm", "C:\Ipm\a" passes, but
  // "C:\IpmX\a" fails because its character at index 6 is "X". The folder itself also passes.
  return p.size() == o.size() || p[o.size()] == u'\\';
}

oru::result_t ExpandContentUriDecorator::ExpandUri(oru::types::serid_t serid, oru::string16_t& field,
                                                   const oru::string16_t& folder, const IpmLocale& locale) {
  const std::u16string_view prefix(kFilePrefix);
  // Empty fields have nothing to resolve, and skipping those with the prefix keeps a second walk
  // over the same content from adding it twice.
  if (field.empty() || field.view().substr(0, prefix.size()) == prefix) return 0;
  // The path is worked out in a separate variable, so the field keeps its original text if the
  // address is refused below.
  oru::string16_t path = field;
  if (!IsAbsolute(field.view())) {
    path = Layout::Join(folder, field.c_str());
    oru::filesystem::NormalizePath(path);
  }
  // Content is downloaded: its addresses may not lead out of its folders.
  if (!IsConfined(path, folder) && !IsConfined(path, m_ipmRoot)) {
    ORU_TRACE(m_tracer.get(), 300, << "Content uri '" << field.c_str() << "' leads outside of the content folders");
    return oru::eInvalidArgument;
  }
  // Only a relative address is replaced by the joined path with forward slashes; an absolute one
  // keeps its separators.
  if (!IsAbsolute(field.view())) {
    for (char16_t& c : path) {
      if (c == u'\\') c = u'/';
    }
    ORU_TRACE(m_tracer.get(), 700, << "Expand contentUri " << field.c_str() << " -> " << path.c_str());
    field = path;
  }
  const oru::result_t rc = ExpandLocale(serid, locale, field);
  if (rc >= 0) {
    oru::string16_t prefixed(kFilePrefix);
    prefixed.append(field);
    field = prefixed;
  }
  return rc;
}

oru::result_t ExpandContentUriDecorator::ExpandLocale(oru::types::serid_t serid, const IpmLocale& locale,
                                                      oru::string16_t& field) {
  // Runs even for an address without "*", so the default files have been unpacked, where possible,
  // before an address is settled.
  EnsureDefaultContent();
  const std::u16string_view text = field.view();
  const size_t star = text.find(u'*');
  if (star == std::u16string_view::npos) return 0;
  const oru::string16_t localeText = LocaleText(locale);
  const std::u16string_view localeView = localeText.view();
  // Built from general to specific and read backwards below. Locale "pt-BR" without a code is
  // tried as "pt-BR", "pt", "neutral"; with the code "x" the order is "pt-BR-x", "pt-BR", "pt",
  // "pt-BR-x", "neutral". The views point into localeText, which must outlive this list.
  std::vector<std::u16string_view> replacements = {u"neutral"};
  if (!locale.rebrandingCode.empty()) replacements.push_back(localeView);
  for (size_t dash = localeView.find(u'-'); dash != std::u16string_view::npos; dash = localeView.find(u'-', dash + 1)) {
    replacements.push_back(localeView.substr(0, dash));
  }
  replacements.push_back(localeView);
  std::vector<oru::string16_t> candidates;
  // Only the first "*" is replaced; a later one stays in the candidate as it is.
  for (const std::u16string_view replacement : replacements) {
    std::u16string candidate(text.substr(0, star));
    candidate.append(replacement);
    candidate.append(text.substr(star + 1));
    candidates.push_back(Text(candidate));
  }
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (!IsRegularFile(*it)) continue;
    ORU_TRACE(m_tracer.get(), 700, << "Expand contentUri locale " << field.c_str() << " -> " << it->c_str());
    field = *it;
    return 0;
  }
  ORU_TRACE(m_tracer.get(), 500, << "Resource was not found " << field.c_str() << ", locale " << localeText.c_str());
  // No candidate file exists, so the second pass asks for the folder two levels above the page
  // instead: for "loc/en/html/a.htm" that is "loc/en". The most specific candidate with such a
  // folder is taken.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    oru::string16_t localeFolder = Text(CutLast(CutLast(it->view())));
    localeFolder.push_back(u'\\');
    if (!Exists(localeFolder)) continue;
    // For a message box the page must be made or found here, otherwise the walk ends with
    // kNotFound. Other types take the candidate path although its file is missing.
    if (serid == serids::kMessageBox && m_templateBuilder.CreateTemplates(*it) != 0) return kNotFound;
    field = *it;
    ORU_TRACE(m_tracer.get(), 700, << "Result of expanding: " << field.c_str());
    return 0;
  }
  return 0;
}

oru::string16_t ExpandContentUriDecorator::Expand(const char16_t* variable) const {
  IEnvironment* raw = nullptr;
  oru::CheckResult(oru::GetInterface<IEnvironment>(m_locator.get(), &raw), kSource, __LINE__);
  const oru::objptr_t<IEnvironment> environment(raw);
  oru::Check(raw != nullptr, kSource, __LINE__);
  oru::string16_t out;
  oru::CheckResult(environment->ExpandEnvironmentVars(variable, &out), kSource, __LINE__);
  return out;
}

void ExpandContentUriDecorator::EnsureDefaultContent() {
  std::lock_guard lock(m_lock);
  // The flag is read under the lock, so a thread that waited for another's unpacking finds it set
  // and does not repeat the work.
  if (m_defaultContentInitialized.Get()) return;
  std::unique_ptr<cabinet::CabinetExtractor> extractor = cabinet::CreateCabinetExtractor();
  if (!extractor) {
    ORU_TRACE(m_tracer.get(), 700, << "Failed to create cab extractor");
    return;
  }
  ORU_TRACE(m_tracer.get(), 700, << "Try to extract " << kEntryPrefix);
  cabinet::CabinetExtractResult result;
  cabinet::ExtractedFiles files;
  const std::u16string_view prefix(kEntryPrefix);
  // The filter keeps entries in memory by prefix alone; WriteDefaultFile applies the stricter
  // tests to each name before anything reaches the disk.
  extractor->ExtractToMemory(result, m_cabPath, files, [prefix](const oru::string16_t& name, int64_t) {
    return name.view().substr(0, prefix.size()) == prefix;
  });
  // Returning without setting the flag means the next address expanded tries the cabinet again.
  if (result.failed || result.code != 0) {
    ORU_TRACE(m_tracer.get(), 300,
              << "Cab file '" << m_cabPath.c_str() << "' extraction error: "
              << StaticContentHolder::FormatCabinetError(result.code, result.fdi.erfOper, true).c_str());
    return;
  }
  ORU_TRACE(m_tracer.get(), 700, << "Files extracted: " << static_cast<uint32_t>(files.size()));
  const oru::string16_t root = Expand(u"%DataRoot%");
  for (const cabinet::ExtractedFile& file : files) WriteDefaultFile(root, file.name, file.bytes);
  // Set after the whole list has been gone through. An exception from Expand leaves it unset,
  // while an entry that WriteDefaultFile skips does not hold it back.
  m_defaultContentInitialized.Set(true);
}

void ExpandContentUriDecorator::WriteDefaultFile(const oru::string16_t& root, const oru::string16_t& name,
                                                 const std::vector<uint8_t>& bytes) {
  // The cabinet is outside input: an entry stays inside the default folder.
  oru::string16_t base = Layout::Join(root, u"Data\\ipm\\default");
  oru::filesystem::NormalizePath(base);
  oru::string16_t target = Layout::Join(root, name.c_str());
  oru::filesystem::NormalizePath(target);
  // The raw name and the normalized target are tested separately: the first judges the text of the
  // entry, the second the place it resolves to.
  if (!IsAllowedEntryName(name.view()) || !IsConfined(target, base)) {
    ORU_TRACE(m_tracer.get(), 300, << "Cab entry '" << name.c_str() << "' is outside of the default content folder, skipped");
    return;
  }
  // No component below the default folder may be a link.
  const std::u16string_view path = target.view();
  // The search starts just past the separator after the base, so for "loc\en\a.htm" the folders
  // "loc" and "loc\en" are tested. A folder that does not exist yet has no attributes and passes.
  for (size_t at = path.find(u'\\', base.size() + 1); at != std::u16string_view::npos; at = path.find(u'\\', at + 1)) {
    const oru::string16_t step = Text(path.substr(0, at));
    const win32::DWORD attributes = win32::GetFileAttributesW(step.c_str());
    if (attributes != win32::INVALID_FILE_ATTRIBUTES && (attributes & win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ORU_TRACE(m_tracer.get(), 300, << "Cab entry '" << name.c_str() << "' leads through a link, skipped");
      return;
    }
  }
  const oru::string16_t parent = Text(CutLast(path));
  if (!Exists(parent)) {
    oru::string16_t extended;
    // The extended-length form lets folders be created beyond the usual path limit. The result is
    // dropped because a missing folder shows up as a failure of CreateFileW, which is traced.
    if (oru::filesystem::TryMakeExtendedLengthPath(parent, extended) >= 0) {
      static_cast<void>(oru::filesystem::CreateDirectoryRecursive(extended));
    }
  }
  // CREATE_NEW fails when the name is taken, so a file already there is kept and the attempt is
  // only traced.
  const win32::HANDLE file = win32::CreateFileW(target.c_str(), win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_NEW,
                                                win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) {
    const oru::result_t rc = oru::windows::ResultFromLastError();
    ORU_TRACE(m_tracer.get(), 500,
              << "Failed to create file '" << target.c_str() << "', rc: " << oru::detail::HexValue32{rc});
    return;
  }
  win32::DWORD written = 0;
  const auto size = static_cast<win32::DWORD>(bytes.size());
  // A write that reports success but stores fewer bytes than asked counts as a failure too, hence
  // the second condition.
  if (win32::WriteFile(file, bytes.data(), size, &written, nullptr) == win32::kFalse || written != size) {
    const oru::result_t rc = oru::windows::ResultFromLastError();
    if (written != size) {
      ORU_TRACE(m_tracer.get(), 500,
                << "Number of written bytes for '" << target.c_str() << "' is wrong! Cab file size: " << size
                << ", written size: " << written << ", rc: " << oru::detail::HexValue32{rc});
    } else {
      ORU_TRACE(m_tracer.get(), 500, << "Write file '" << target.c_str() << "' error, rc: " << oru::detail::HexValue32{rc});
    }
  }
  win32::CloseHandle(file);
}

}  // namespace ipm
