// TemplateParamResolver: fills placeholders of parameter names ("<Name>",
// either bracket also as "&lt;"/"&gt;") in a text with the parameters'
// current values, from the locator's parameter resolver unless the caller
// registered a parameter of its own under the name. Any component makes its
// own short-lived instance. Values are inserted literally: a login or token
// holding '$' changes nothing but its own place in the text.
//
// Threading: every operation holds the instance's lock, Expand for its whole
// run (a "token" placeholder may hold it for up to 10 s); calls into the
// resolver and the registered functions are made with it held.
#pragma once

#include <map>
#include <mutex>

#include "ipm/public/parameter_resolver.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace ipm {

// Names compare with ASCII letters folded to lower case; a proper prefix is
// less.
struct AsciiCaseInsensitiveLess {
  bool operator()(const oru::string16_t& a, const oru::string16_t& b) const;
};

class TemplateParamResolver final : public oru::ObjectImpl<ITemplateParamResolver, IParameterResolver> {
 public:
  // A new instance with one reference; oru::GetInterfaceException when the
  // locator has no parameter resolver.
  static oru::objptr_t<TemplateParamResolver> Create(oru::IServiceLocator* locator);

  oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) override;
  oru::result_t Expand(const oru::string16_t& text, oru::string16_t& result) override;
  oru::result_t AddValueFilter(const oru::string16_t& name, ParameterValueFilter filter) override;
  oru::result_t AddParameter(const oru::string16_t& name, CustomParameter parameter) override;

 private:
  TemplateParamResolver(oru::IServiceLocator* locator, oru::objptr_t<IParameterResolver> resolver);
  ~TemplateParamResolver() override = default;

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::recursive_mutex m_mutex;
  oru::objptr_t<IParameterResolver> m_resolver;
  std::map<oru::string16_t, ParameterValueFilter, AsciiCaseInsensitiveLess> m_filters;
  std::map<oru::string16_t, CustomParameter, AsciiCaseInsensitiveLess> m_parameters;
};

}  // namespace ipm
