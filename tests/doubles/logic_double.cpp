/*
 * Keeps one journal and one table of scripts for the whole process behind a single mutex, and
 * makes the doubles that use both. Creation runs before_create first and journals "create" from
 * the constructor; the two hooks journal first and then run their script. Scripts are copied under
 * the lock and called after it is released, so a script may itself add entries or change scripts.
 */
#include "doubles/logic_double.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace product_platform::test {

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}
std::map<oru::clsid_t, LogicScript>& Scripts() {
  static std::map<oru::clsid_t, LogicScript> scripts;
  return scripts;
}

// Add and Count both format through here, so their texts match: "stop" with 0x1A gives
// "stop:0000001a".
std::string Entry(const char* what, oru::clsid_t clsid) {
  char text[64];
  std::snprintf(text, sizeof text, "%s:%08x", what, clsid);
  return text;
}

// An unknown class gets an empty script, so callers test each function before calling it.
LogicScript ScriptOf(oru::clsid_t clsid) {
  std::lock_guard lock(Mutex());
  const auto it = Scripts().find(clsid);
  return it != Scripts().end() ? it->second : LogicScript{};
}

}  // namespace

void LogicJournal::Add(const char* what, oru::clsid_t clsid) {
  std::string entry = Entry(what, clsid);
  std::lock_guard lock(Mutex());
  Journal().push_back(std::move(entry));
}

std::vector<std::string> LogicJournal::Entries() {
  std::lock_guard lock(Mutex());
  return Journal();
}

size_t LogicJournal::Count(const char* what, oru::clsid_t clsid) {
  const std::string entry = Entry(what, clsid);
  std::lock_guard lock(Mutex());
  size_t n = 0;
  for (const std::string& e : Journal()) n += e == entry ? 1 : 0;
  return n;
}

void LogicJournal::Clear() {
  std::lock_guard lock(Mutex());
  Journal().clear();
}

void SetLogicScript(oru::clsid_t clsid, LogicScript script) {
  std::lock_guard lock(Mutex());
  Scripts()[clsid] = std::move(script);
}

void ClearLogicScripts() {
  std::lock_guard lock(Mutex());
  Scripts().clear();
}

LogicDouble::LogicDouble(oru::clsid_t clsid, LogicContext* context) : m_clsid(clsid), m_context(context) {
  if (m_context != nullptr) m_context->AddRef();
  LogicJournal::Add("create", m_clsid);
}

LogicDouble::~LogicDouble() {
  // Journalled before the context is released, so whatever that release sets off comes later in
  // the journal.
  LogicJournal::Add("destroy", m_clsid);
  if (m_context != nullptr) m_context->Release();
}

void LogicDouble::AcquireDependencies() {
  LogicJournal::Add("acquire", m_clsid);
  if (const LogicScript script = ScriptOf(m_clsid); script.on_acquire) script.on_acquire();
}

void LogicDouble::OnStop() {
  LogicJournal::Add("stop", m_clsid);
  if (const LogicScript script = ScriptOf(m_clsid); script.on_stop) script.on_stop();
}

ILogic** CreateLogicDoubleOf(oru::clsid_t clsid, ILogic** out, LogicContext* context) {
  // If the script throws, no logic is made, nothing is journalled and *out stays untouched.
  if (const LogicScript script = ScriptOf(clsid); script.before_create) script.before_create(context);
  *out = new LogicDouble(clsid, context);
  return out;
}

const uint32_t* RecordBook::Keep(const std::vector<uint32_t>& ids) {
  if (ids.empty()) return nullptr;
  // Growing a deque at its end leaves earlier lists in place, so pointers already handed out stay
  // valid. The zero goes in before data() is taken because push_back may reallocate: {5, 7} is
  // kept as 5, 7, 0.
  std::vector<uint32_t>& kept = m_lists.emplace_back(ids);
  kept.push_back(0);
  return kept.data();
}

const LogicRegistration* RecordBook::Add(oru::clsid_t clsid, const Lists& lists, LogicCreator creator,
                                         const char* display_name) {
  return &m_records.emplace_back(LogicRegistration{clsid, Keep(lists.required), Keep(lists.optional),
                                                   Keep(lists.exclusive), Keep(lists.published),
                                                   Keep(lists.received), Keep(lists.subscribed), Keep(lists.fired),
                                                   creator, display_name});
}

}  // namespace product_platform::test
