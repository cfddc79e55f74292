/*
 * Prepares the files behind a default content page the first time the page is asked for.
 * CreateTemplates splits the page path into locale, subfolder and key, makes the folders, then
 * writes the key's JSON and copies the common HTML template under the key's name, keeping files
 * that already exist. The order matters, since CreateFolders also sets the page folder that the
 * later steps build on. Finished keys are remembered in the object, so repeated requests return
 * early.
 */
#include "ipm/decorators/default_content_template_builder.h"

#include <algorithm>
#include <string_view>

#include "ipm/decorators/template_parser.h"
#include "ipm/layout.h"
#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/copy_file.h"
#include "win32/files/files.h"
#include "win32/system/last_error.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/decorators/default_content_template_builder";

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

oru::string16_t Join(const oru::string16_t& path, const oru::string16_t& name) {
  return Layout::Join(path, name.c_str());
}

bool Exists(const oru::string16_t& path) {
  // True for folders as well as files. A path whose attributes cannot be read, for whatever
  // reason, counts as absent.
  return win32::GetFileAttributesW(path.c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

// Folds ASCII letters and nothing else; other letters must be identical to compare equal.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Where the last component of [0, end) starts.
size_t ComponentStart(std::u16string_view path, size_t end) {
  // The result is an index into the whole path: for "a/b.htm" with end 7 it is 2. Without a
  // separator it is 0.
  size_t i = end;
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return i;
}

// The end of the part before the component at `start`, its separators dropped.
size_t ParentEnd(std::u16string_view path, size_t start) {
  // Drops a run of separators, not just one: in "a//b" the component starts at 3 and the parent
  // ends at 1.
  size_t i = start;
  while (i > 0 && IsSeparator(path[i - 1])) --i;
  return i;
}

oru::string16_t Text(std::u16string_view view) {
  return oru::string16_t(view.data(), static_cast<uint32_t>(view.size()));
}

}  // namespace

// The layout is needed just to work out the two root folders; the paths are kept and the layout is
// not.
DefaultContentTemplateBuilder::DefaultContentTemplateBuilder(oru::IServiceLocator* locator) {
  const Layout layout(locator);
  m_defaultFolder = layout.GetDefaultFolder();
  m_templateFolder = Layout::Join(m_defaultFolder, u"template");
}

// For "ipm/default/loc/en/html/sub/page.htm" the result is locale "en", subfolder "sub" and key
// "sub/page". With the page directly in "html" the subfolder is empty and the key is "page".
DefaultContentTemplateBuilder::PageKey DefaultContentTemplateBuilder::GetKey(const oru::string16_t& pathText) {
  PageKey result;
  const std::u16string_view path = pathText.view();
  // A path outside the default content leaves the key empty, which CreateTemplates takes as its
  // sign to do nothing and return 1.
  if (!ContainsNoCase(path, u"ipm/default")) return result;
  const size_t nameStart = ComponentStart(path, path.size());
  const std::u16string_view name = path.substr(nameStart);
  const size_t dot = name.rfind(u'.');
  // Cuts at the last dot, so "a.b.htm" gives the stem "a.b"; a name without a dot is taken whole.
  const size_t stemEnd = nameStart + (dot == std::u16string_view::npos ? name.size() : dot);
  size_t parentEnd = ParentEnd(path, nameStart);
  size_t parentStart = ComponentStart(path, parentEnd);
  const std::u16string_view parentName = path.substr(parentStart, parentEnd - parentStart);
  if (!EqualsNoCase(parentName, u"html")) {
    result.subfolder = Text(parentName);
    // The key runs from the subfolder to the stem, separator included, so appending it to a root
    // folder leads into the subfolder.
    result.key = Text(path.substr(parentStart, stemEnd - parentStart));
    // Moves one level up, to the folder above the subfolder, so that in both branches the
    // component above the parent is the locale.
    parentEnd = ParentEnd(path, parentStart);
    parentStart = ComponentStart(path, parentEnd);
  } else {
    result.key = Text(path.substr(nameStart, stemEnd - nameStart));
  }
  const size_t aboveEnd = ParentEnd(path, parentStart);
  const size_t aboveStart = ComponentStart(path, aboveEnd);
  result.locale = Text(path.substr(aboveStart, aboveEnd - aboveStart));
  return result;
}

void DefaultContentTemplateBuilder::CreateFolders(const oru::string16_t& locale, const oru::string16_t& subfolder) {
  m_pageFolder = Layout::Join(Join(Layout::Join(m_defaultFolder, u"loc"), locale), u"html");
  // Both trees need the subfolder because the key contains it: the page goes below the page
  // folder, the JSON below the template folder.
  for (const oru::string16_t& folder : {Join(m_pageFolder, subfolder), Join(m_templateFolder, subfolder)}) {
    if (Exists(folder)) continue;
    oru::string16_t extended;
    // The extended-length form lets the folder path exceed the usual MAX_PATH limit.
    oru::result_t rc = oru::filesystem::TryMakeExtendedLengthPath(folder, extended);
    if (rc >= 0) rc = oru::filesystem::CreateDirectoryRecursive(extended);
    // A failure is traced and not returned. If the folder is really missing, writing the JSON or
    // copying the page fails later and decides the result.
    if (rc < 0) {
      ORU_TRACE(Tracer(), 300,
                << "CreateFolders for '" << folder.c_str() << "' failed, rc: " << oru::detail::HexValue32{rc});
    }
  }
}

bool DefaultContentTemplateBuilder::CreateJson(const oru::string16_t& key) {
  oru::string8_t text;
  // A nonzero answer from GetTemplate means no text was had for the key, and nothing is written.
  if (TemplateParser::GetTemplate(Layout::Join(m_templateFolder, u"templates.json"), key, text)) return false;
  oru::string16_t target = Join(m_templateFolder, key);
  target.append(u".json");
  return TemplateParser::WriteFile(text, target) == 0;
}

oru::result_t DefaultContentTemplateBuilder::CreatePage(const oru::string16_t& key) {
  const oru::string16_t source = Layout::Join(m_templateFolder, u"template.htm");
  oru::string16_t dest = Join(m_pageFolder, key);
  dest.append(u".htm");
  // The last argument forbids overwriting. A page that appears after the caller's Exists check
  // makes the copy fail instead of being replaced.
  if (win32::CopyFileW(source.c_str(), dest.c_str(), win32::kTrue) != win32::kFalse) return 0;
  // The error code must be fetched before any other system call can change it, hence ahead of the
  // tracing.
  const oru::result_t rc = oru::windows::ResultFromWin32Error(win32::GetLastError());
  if (rc < 0) {
    oru::detail::TraceFailedSucceededCheck(Tracer(), kSource, __LINE__, "fs::CopyFileW(source, dest)", rc);
  }
  return rc;
}

// Returns 0 when both files are in place or the key was finished earlier, and 1 when the path is
// no default page or a file could not be made. An exception is turned into the code from
// ManageException.
oru::result_t DefaultContentTemplateBuilder::CreateTemplates(const oru::string16_t& pagePath) {
  try {
    ORU_TRACE(Tracer(), 700, << "Creating templates for: " << pagePath.c_str());
    const PageKey found = GetKey(pagePath);
    ORU_TRACE(Tracer(), 700, << "Key found: " << found.key.c_str());
    if (found.key.empty()) return 1;
    const std::u16string key(found.key.view());
    if (m_createdKeys.count(key) != 0) {
      ORU_TRACE(Tracer(), 700, << "Already created");
      return 0;
    }
    CreateFolders(found.locale, found.subfolder);

    bool jsonDone = true;
    oru::string16_t json = Join(m_templateFolder, found.key);
    json.append(u".json");
    if (Exists(json)) {
      ORU_TRACE(Tracer(), 700, << "Json already exists");
    } else {
      ORU_TRACE(Tracer(), 700, << "Json not exists");
      jsonDone = CreateJson(found.key);
      ORU_TRACE(Tracer(), 700, << "Json " << (jsonDone ? "created successfully" : "creation error"));
    }
    // The JSON comes first, and without it no page is created.
    if (!jsonDone) return 1;

    bool pageDone = true;
    oru::string16_t page = Join(m_pageFolder, found.key);
    page.append(u".htm");
    if (Exists(page)) {
      ORU_TRACE(Tracer(), 700, << "Html already exists");
    } else {
      ORU_TRACE(Tracer(), 700, << "Html not exists");
      pageDone = CreatePage(found.key) >= 0;
      ORU_TRACE(Tracer(), 700, << "Html " << (pageDone ? "created successfully" : "creation error"));
    }
    if (!pageDone) return 1;
    // Recorded after both steps have succeeded, so a failed attempt is tried again on the next
    // call.
    m_createdKeys.insert(key);
    return 0;
  } catch (...) {
    return oru::ManageException(Tracer(), nullptr);
  }
}

}  // namespace ipm
