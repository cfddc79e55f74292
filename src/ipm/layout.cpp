/*
 * Resolves the root folder once, at construction, and derives each path from that stored string by
 * text joining alone.
 */
#include "ipm/layout.h"

#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace ipm {

namespace {

constexpr const char* kLayoutSource = "ipm/layout";

}  // namespace

Layout::Layout(oru::IServiceLocator* locator) {
  IEnvironment* raw = nullptr;
  oru::CheckResult(oru::GetInterface<IEnvironment>(locator, &raw), kLayoutSource, __LINE__);
  const oru::objptr_t<IEnvironment> environment(raw);
  // A success code does not prove that a pointer was set, so the pointer is tested before the call
  // below uses it.
  oru::Check(raw != nullptr, kLayoutSource, __LINE__);
  oru::string16_t folder;
  oru::CheckResult(environment->ExpandEnvironmentVars(u"%DataFolder%", &folder), kLayoutSource, __LINE__);
  m_root = Join(folder, u"ipm");
}

oru::string16_t Layout::GetCabPath() const { return Join(m_root, u"ipm.cab"); }
oru::string16_t Layout::GetDefaultFolder() const { return Join(m_root, u"default"); }
oru::string16_t Layout::GetCustomFolder() const { return Join(m_root, u"custom"); }

oru::string16_t Layout::Join(const oru::string16_t& path, const char16_t* name) {
  oru::string16_t joined = path;
  if (name == nullptr || *name == u'\0') return joined;
  // Either slash counts as a separator already present: "C:\data" gains a backslash before "ipm",
  // "C:/data/" does not. An empty path gains none, so the name stands alone.
  if (!joined.empty() && joined[joined.size() - 1] != u'\\' && joined[joined.size() - 1] != u'/') joined.push_back(u'\\');
  joined.append(name);
  return joined;
}

}  // namespace ipm
