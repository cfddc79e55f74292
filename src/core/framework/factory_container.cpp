/*
 * Registers logic classes, creates their objects on demand and stops them again. Registration
 * fills the interface tables and event dispatchers under m_registration_mutex; Start then
 * validates the requirements and publishes a lookup table that is read without that lock. A
 * request first tries this table and the slots it points to, then falls back to the locked maps
 * and, if need be, to CreateLogic. Where both mutexes are needed, m_registration_mutex is taken
 * before m_creation_mutex. Objects leave in a fixed order: slot refreshed, LookupDomain
 * synchronized, reference released.
 */
#include "core/framework/factory_container.h"

#include <cstdio>
#include <deque>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/wide_string_formatter.h"
#include "win32/processes/threads.h"

namespace product_platform {

namespace factory_container {

namespace {
std::string UnknownLogicText(oru::iid_t iid, oru::clsid_t clsid) {
  char text[256];
  std::snprintf(text, sizeof text, "Unknown logic (iid=0x%08X, clsid=0x%08X)", iid, clsid);
  return text;
}
}  // namespace

// GetFactoryEntry throws this with iid 0, since it knows only the class that was asked for.
UnknownLogic::UnknownLogic(oru::iid_t iid, oru::clsid_t clsid)
    : std::logic_error(UnknownLogicText(iid, clsid)), m_iid(iid), m_clsid(clsid) {}

ProductStopping::ProductStopping() : std::logic_error("Product stopping") {}

}  // namespace factory_container

namespace {

using oru::clsid_t;
using oru::iid_t;
using oru::objptr_t;
using oru::string16_t;

constexpr uint32_t kLevelInfo = 700;
constexpr uint32_t kLevelDetail = 800;
// GetInterface returns this when the class was found but GetLogic gave no object. The high bit
// makes the value negative, so a test such as rc < 0 counts it as a failure.
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

// Lines of the checks, as the container's messages name them.
constexpr uint32_t kLineNoRecord = 141;
constexpr uint32_t kLineEmptyClsid = 143;
constexpr uint32_t kLineAlreadyRegistered = 151;
constexpr uint32_t kLineNoClsid = 197;
constexpr uint32_t kLineExclusiveTaken = 203;
constexpr uint32_t kLineSharedTwice = 208;
constexpr uint32_t kLineImplementedTimes = 262;
constexpr uint32_t kLineLoop = 283;
constexpr uint32_t kLineServiceLogic = 409;
constexpr uint32_t kLineCycled = 447;
constexpr uint32_t kLineConfigurator = 489;

// "0x" and 8 lower-case hexadecimal digits.
void WriteId(oru::detail::WideStringFormatter& f, uint32_t id) { f << "0x" << oru::detail::HexFormat(id); }

// Joins the parts in order. A uint32_t part is written as an id in hexadecimal, so a plain count
// must not be passed here; Validate writes its count with a formatter of its own for that reason.
template <class... Parts>
string16_t Message(const Parts&... parts) {
  string16_t text;
  oru::detail::WideStringFormatter f(text);
  auto write = [&f](const auto& part) {
    if constexpr (std::is_same_v<std::decay_t<decltype(part)>, uint32_t>) {
      WriteId(f, part);
    } else {
      f << part;
    }
  };
  (write(parts), ...);
  return text;
}

[[noreturn]] void Refuse(uint32_t line, string16_t message) {
  throw oru::CheckFailedException(kFactoryContainerSource, line, std::move(message));
}

// Id lists end with 0 and a null list counts as empty: {5, 7, 0} calls f with 5 and then 7. An id
// of 0 can therefore not be an element of a list.
template <class F>
void ForEachId(const uint32_t* list, F&& f) {
  if (list == nullptr) return;
  for (; *list != 0; ++list) f(*list);
}

bool IsEmpty(const uint32_t* list) { return list == nullptr || *list == 0; }

// The requirement graph of Validate: requiring class -> its edges, in the
// order entered.
enum class EdgeState { kUnvisited, kOnPath, kDone };
// The search state sits on the edge, not on the class: kOnPath means the search is now below this
// edge, kDone that everything below it was searched without finding a loop.
struct Edge {
  clsid_t target;
  EdgeState state;
};
using RequirementGraph = std::map<clsid_t, std::vector<Edge>>;

// The depth-first search from `from`: a loop that starts and ends with the
// same class, each element required by the one after it; empty when none.
std::deque<clsid_t> SearchLoop(RequirementGraph& graph, clsid_t from) {
  // Only classes with at least one edge have a node, so a class that requires nothing ends the
  // search here.
  const auto node = graph.find(from);
  if (node == graph.end()) return {};
  for (size_t i = 0; i < node->second.size(); ++i) {
    Edge& edge = node->second[i];
    if (edge.state == EdgeState::kDone) continue;
    // When a class is met again, the edges before its kOnPath edge are already kDone, so the edge
    // found here is the one the path went through.
    if (edge.state == EdgeState::kOnPath) return {from, edge.target};
    edge.state = EdgeState::kOnPath;
    std::deque<clsid_t> loop = SearchLoop(graph, edge.target);
    if (!loop.empty()) {
      // Unequal ends mean the loop is still open and this class belongs to it. Once they are
      // equal, classes that merely lead into the loop must not be added.
      if (loop.front() != loop.back()) loop.push_front(from);
      return loop;
    }
    // Keeps later visits, also those from other starting classes, from searching below this edge
    // again.
    edge.state = EdgeState::kDone;
  }
  return {};
}

// Tries each class as a start, because a loop need not be reachable from the first one. SearchLoop
// changes edge states but adds no nodes, so iterating over the graph meanwhile is allowed.
std::deque<clsid_t> FindLoop(RequirementGraph& graph) {
  for (const auto& [clsid, edges] : graph) {
    std::deque<clsid_t> loop = SearchLoop(graph, clsid);
    if (!loop.empty()) return loop;
  }
  return {};
}

void WriteClsidDigits(oru::detail::TraceStream& s, clsid_t clsid) { s << "clsid:" << oru::detail::HexFormat(clsid); }

}  // namespace

// Counts one creation (or subscriber loop) in progress for its scope; the
// release pass waits for the count to reach 0.
class FactoryContainer::CreationCount {
 public:
  explicit CreationCount(std::atomic<uint32_t>& count) noexcept : m_count(count) {
    m_count.fetch_add(1, std::memory_order_acq_rel);
  }
  ~CreationCount() {
    // fetch_sub returns the value before the subtraction, so 1 means the count is now 0. Steps
    // such as 3 to 2 wake nobody, as ReleasePass waits for 0 alone.
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) m_count.notify_all();
  }
  CreationCount(const CreationCount&) = delete;
  CreationCount& operator=(const CreationCount&) = delete;

 private:
  std::atomic<uint32_t>& m_count;
};

// Interface ids to what the lookups answer for them, by open addressing
// (id 0, never registered, marks a free entry). Immutable once published.
struct FactoryContainer::LookupTable {
  struct Entry {
    iid_t iid = 0;
    ClassSlot* unique = nullptr;             // FindUniqueImplementer's class
    ClassSlot* published = nullptr;          // the only class publishing it
    DispatcherEntry* dispatcher = nullptr;   // the id is the dispatcher's subscription id
    DispatcherEntry* firing = nullptr;       // the id is the firing id of the dispatcher's subscription
  };

  // At most half full, so that a search for an id not there ends soon. The
  // entries follow the table in one block: a lookup loads one pointer less.
  static std::unique_ptr<LookupTable> Make(size_t keys) {
    uint32_t bits = 3;
    while ((size_t{1} << bits) < keys * 2) ++bits;
    // Entries() begins right behind the header, so the header size must keep the entries aligned.
    // Nothing runs the entries' destructors, hence the demand that they be trivial.
    static_assert(sizeof(LookupTable) % alignof(Entry) == 0 && std::is_trivially_destructible_v<Entry>);
    const size_t count = size_t{1} << bits;
    void* block = ::operator new(sizeof(LookupTable) + count * sizeof(Entry));
    auto* table = new (block) LookupTable(bits);
    for (size_t i = 0; i < count; ++i) new (table->Entries() + i) Entry;
    return std::unique_ptr<LookupTable>(table);
  }
  // The block is larger than sizeof(LookupTable) and came from the global operator new, so
  // unique_ptr's delete has to hand it back without a size.
  static void operator delete(void* block) noexcept { ::operator delete(block); }

  // Multiplies modulo 2^32 and keeps the top bits as the index. With 8 entries the shift is 29: id
  // 1 lands on entry 4 and id 2 on entry 1.
  uint32_t Home(iid_t iid) const noexcept { return (iid * 0x9E3779B1u) >> shift; }

  const Entry* Find(iid_t iid) const noexcept {
    if (iid == 0) return nullptr;
    const Entry* entries = Entries();
    // Linear probing, wrapping round at the end through the mask. The first free entry proves the
    // id absent, which holds because entries are not removed from a table.
    for (uint32_t i = Home(iid);; i = (i + 1) & mask) {
      const Entry& entry = entries[i];
      if (entry.iid == iid) return &entry;
      if (entry.iid == 0) return nullptr;
    }
  }

  // Returns the entry of the id, claiming a free one if it is new, so several facts about one id
  // gather in one entry. The caller must not pass 0: it would get a free entry that stays marked
  // as free.
  Entry& Insert(iid_t iid) {
    Entry* entries = Entries();
    for (uint32_t i = Home(iid);; i = (i + 1) & mask) {
      Entry& entry = entries[i];
      if (entry.iid == iid) return entry;
      if (entry.iid == 0) {
        entry.iid = iid;
        return entry;
      }
    }
  }

  const uint32_t shift;
  const uint32_t mask;

 private:
  explicit LookupTable(uint32_t bits) noexcept : shift(32 - bits), mask((uint32_t{1} << bits) - 1) {}
  Entry* Entries() noexcept { return reinterpret_cast<Entry*>(this + 1); }
  const Entry* Entries() const noexcept { return reinterpret_cast<const Entry*>(this + 1); }
};
// Registration changes the table: it is taken down while the change is
// made and built again after it, whether the change went through or was
// refused half-way.
class FactoryContainer::TableRepublisher {
 public:
  explicit TableRepublisher(FactoryContainer& container) noexcept : m_container(container) {
    // With no table, lookups take the path with the locks and so wait for the registration to
    // finish instead of reading outdated answers.
    if (m_container.m_table_wanted) m_container.m_table.store(nullptr, std::memory_order_seq_cst);
  }
  ~TableRepublisher() {
    if (m_container.m_table_wanted) m_container.RepublishTableLocked();
  }
  TableRepublisher(const TableRepublisher&) = delete;
  TableRepublisher& operator=(const TableRepublisher&) = delete;

 private:
  FactoryContainer& m_container;
};

// Needs m_registration_mutex held by the caller. The Find functions called here lock it again, so
// the mutex has to allow its owner to do that.
void FactoryContainer::RepublishTableLocked() noexcept {
  m_table.store(nullptr, std::memory_order_seq_cst);
  try {
    // An upper bound on the number of ids: each dispatcher is entered under two ids, its
    // subscription id and its firing id, and an id with several classes is counted once per class.
    size_t keys = m_dispatchers.size() * 2;
    for (const auto* table : {&m_exclusive, &m_published, &m_service}) keys += table->size();
    auto built = LookupTable::Make(keys);
    // SlotLocked reads the created objects and may add slots, both of which belong to
    // m_creation_mutex.
    std::lock_guard lock(m_creation_mutex);
    auto unique_of = [&](iid_t iid) -> ClassSlot* {
      clsid_t clsid = 0;
      return iid != 0 && FindUniqueImplementer(iid, clsid) ? &SlotLocked(clsid) : nullptr;
    };
    for (const auto* table : {&m_exclusive, &m_published, &m_service}) {
      for (const auto& [iid, clsid] : *table) {
        // Service logics without interfaces are registered under id 0, which the table cannot
        // hold. They are found through the locked maps.
        if (iid == 0) continue;
        LookupTable::Entry& entry = built->Insert(iid);
        entry.unique = unique_of(iid);
        // Starting from 0 asks for the sole publisher. With two publishers of one id the entry's
        // published field stays null.
        clsid_t publisher = 0;
        if (FindPublishedImplementer(iid, publisher)) entry.published = &SlotLocked(publisher);
      }
    }
    for (auto& [subscription, dispatcher] : m_dispatchers) {
      if (subscription != 0) built->Insert(subscription).dispatcher = &dispatcher;
      const iid_t firing = subscription ^ kFiringToSubscriptionMask;
      if (firing != 0) built->Insert(firing).firing = &dispatcher;
    }
    // Ownership goes to m_tables before the pointer is published, so a failing push_back leaves no
    // table in use. Earlier tables are left in m_tables here, since a lookup may still be reading
    // one of them.
    m_tables.push_back(std::move(built));
    m_table.store(m_tables.back().get(), std::memory_order_release);
  } catch (...) {
    // No table: the way with the locks answers everything.
  }
}

// Needs m_creation_mutex. Lookup tables keep the address of the returned slot, so slots must stay
// in place and must not be erased while a table may point to them. A new slot at once shows an
// object that was created earlier.
FactoryContainer::ClassSlot& FactoryContainer::SlotLocked(clsid_t clsid) {
  const auto [it, made] = m_slots.try_emplace(clsid, clsid);
  if (made) it->second.object.store(CreatedLogicLocked(clsid), std::memory_order_seq_cst);
  return it->second;
}

// Needs m_creation_mutex. m_created is asked before m_long_living, the same order as in
// FindCreatedLogic, so both ways of looking up give the same object. The pointer carries no
// reference of its own.
oru::IObject* FactoryContainer::CreatedLogicLocked(clsid_t clsid) const noexcept {
  if (const auto it = m_created.find(clsid); it != m_created.end()) return it->second.get();
  if (const auto it = m_long_living.find(clsid); it != m_long_living.end()) return it->second.get();
  return nullptr;
}

// Call this after each change of m_created or m_long_living for the class, under the same lock;
// otherwise lookups without the lock go on seeing the old object. A class without a slot needs
// nothing, since SlotLocked reads the maps when it makes one.
void FactoryContainer::RefreshSlotLocked(clsid_t clsid) noexcept {
  if (const auto it = m_slots.find(clsid); it != m_slots.end()) {
    it->second.object.store(CreatedLogicLocked(clsid), std::memory_order_seq_cst);
  }
}

FactoryContainer::FactoryContainer(LogicContext* context) {
  oru::Check(context != nullptr, kFactoryContainerSource, kLineNoRecord);
  const objptr_t<oru::ITracer> host = oru::GetInterfaceChecked<oru::ITracer>(context->locator());
  m_tracer = objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(host.get(), "factory_container"));
  m_context = objptr_t<LogicContext>::share(context);
}

// Long-living logics go first, with their OnStop hook, then what is left in m_created, without a
// hook. The dispatchers are moved to a local map, so they are destroyed after the logics and
// outside the lock.
FactoryContainer::~FactoryContainer() {
  ReleaseAllLogics();
  m_table.store(nullptr, std::memory_order_seq_cst);
  std::map<clsid_t, objptr_t<ILogic>> created;
  {
    std::lock_guard lock(m_creation_mutex);
    created.swap(m_created);
    for (auto& [clsid, slot] : m_slots) slot.object.store(nullptr, std::memory_order_seq_cst);
  }
  // The slots were cleared above, so later lookups find nothing. Lookups already under way must
  // end before the references are dropped.
  if (!created.empty()) LookupDomain().Synchronize();
  created.clear();
  std::map<iid_t, DispatcherEntry> dispatchers;
  {
    std::lock_guard lock(m_registration_mutex);
    dispatchers.swap(m_dispatchers);
  }
}

// --- registration and validation ---

void FactoryContainer::RegisterLogic(uint32_t mode, const LogicRegistration* record) {
  oru::Check(record != nullptr, kFactoryContainerSource, kLineNoRecord);
  const clsid_t clsid = record->clsid;
  if (clsid == 0) Refuse(kLineEmptyClsid, string16_t(u"empty clsid"));

  std::lock_guard lock(m_registration_mutex);
  const TableRepublisher republisher(*this);
  m_records.emplace(clsid, record);
  if (!m_factory_entries.emplace(clsid, LogicFactoryEntry{record->creator, record->displayName, {}, 0}).second) {
    Refuse(kLineAlreadyRegistered, Message("Service ", clsid, " already registered"));
  }
  // Received, fired and subscribed events each get a dispatcher, but only subscribed ones enter
  // the class in m_subscribers, the list GetEventsDispatcher uses to create logics.
  ForEachId(record->receivedEvents, [&](iid_t e) { EnsureDispatcher(SubscriptionIdOf(e)); });
  ForEachId(record->firedEvents, [&](iid_t e) { EnsureDispatcher(SubscriptionIdOf(e)); });
  ForEachId(record->subscribedEvents, [&](iid_t e) {
    m_subscribers.emplace(SubscriptionIdOf(e), clsid);
    EnsureDispatcher(SubscriptionIdOf(e));
  });
  // A mode other than these two registers the class and its events but no interfaces, so the class
  // can be reached by its clsid only.
  if (mode == kOrdinaryLogicMode) {
    ForEachId(record->exclusiveInterfaces, [&](iid_t id) { RegisterImplementation(m_exclusive, id, clsid, false); });
    ForEachId(record->publishedInterfaces, [&](iid_t id) { RegisterImplementation(m_published, id, clsid, true); });
  } else if (mode == kServiceLogicMode) {
    ForEachId(record->exclusiveInterfaces, [&](iid_t id) { RegisterImplementation(m_service, id, clsid, true); });
    ForEachId(record->publishedInterfaces, [&](iid_t id) { RegisterImplementation(m_service, id, clsid, true); });
    // Entering id 0 still runs the class through RegisterImplementation, which is what marks it as
    // a service and as long-living. The entry is a shared one, so several such classes can
    // coexist.
    if (IsEmpty(record->exclusiveInterfaces) && IsEmpty(record->publishedInterfaces)) {
      RegisterImplementation(m_service, 0, clsid, true);
    }
  }
}

void FactoryContainer::EnsureDispatcher(iid_t subscription_iid) {
  auto [it, inserted] = m_dispatchers.try_emplace(subscription_iid);
  if (inserted) it->second.dispatcher = EventsDispatcher::Create();
}

// An exclusive id accepts one class. A shared id accepts several, but each class once: an id that
// a service record lists as both exclusive and published is refused on its second entry.
void FactoryContainer::RegisterImplementation(std::multimap<iid_t, clsid_t>& table, iid_t iid, clsid_t clsid,
                                              bool shared) {
  if (clsid == 0) Refuse(kLineNoClsid, string16_t(u"logic must have clsid"));
  const auto [first, last] = table.equal_range(iid);
  if (first != last) {
    if (!shared) {
      Refuse(kLineExclusiveTaken,
             Message("interface ", iid, " has already been registered by ", first->second, " before ", clsid));
    }
    for (auto it = first; it != last; ++it) {
      if (it->second == clsid) Refuse(kLineSharedTwice, Message("interface ", iid, " already registered by this ", clsid));
    }
  }
  table.emplace(iid, clsid);
  // The table itself decides the lifetime: published and service classes become long-living, a
  // class with only exclusive interfaces does not.
  if (&table == &m_published || &table == &m_service) m_long_living_classes.insert(clsid);
  if (&table == &m_service) m_service_classes.insert(clsid);
}

// An unknown class is ignored. CreateLogic works on a copy of the entry, so a configurator set
// here applies to later creations and not to a logic that already exists.
void FactoryContainer::SetLogicConfigurator(clsid_t clsid, LogicConfigurator configurator, iid_t configurator_iid) {
  std::lock_guard lock(m_registration_mutex);
  const auto it = m_factory_entries.find(clsid);
  if (it == m_factory_entries.end()) return;
  it->second.configurator = std::move(configurator);
  it->second.configuratorIid = configurator_iid;
}

// Validation comes before the table, so a refused set of registrations does not get one. From here
// on each further registration rebuilds the table.
void FactoryContainer::Start() {
  // The configuration pass: no logic of this product provides the
  // configuration interface and no conditional registration exists, so it
  // applies nothing.
  clsid_t provider = 0;
  (void)FindUniqueImplementer(kConfigurationProviderIid, provider);
  Validate();
  std::lock_guard lock(m_registration_mutex);
  m_table_wanted = true;
  RepublishTableLocked();
}

void FactoryContainer::Validate() const {
  std::lock_guard lock(m_registration_mutex);
  // Counts published and exclusive entries together, whatever the mode of the class. A class that
  // lists one id in both lists counts twice.
  std::multimap<iid_t, clsid_t> implementers;
  for (const auto& item : m_records) {
    const auto& clsid = item.first;
    const auto& record = item.second;
    ForEachId(record->publishedInterfaces, [&](iid_t id) { implementers.emplace(id, clsid); });
    ForEachId(record->exclusiveInterfaces, [&](iid_t id) { implementers.emplace(id, clsid); });
  }
  RequirementGraph graph;
  for (const auto& item : m_records) {
    const auto& clsid = item.first;
    const auto& record = item.second;
    // A required interface needs exactly one implementer. An optional one may have none, which
    // adds no edge, but two implementers are refused for it as well.
    auto require = [&](iid_t id, bool optional) {
      const size_t n = implementers.count(id);
      if (optional && n == 0) return;
      if (n != 1) {
        string16_t text = Message("Logic ", clsid, " requires interface ", id, " that implemented ");
        oru::detail::WideStringFormatter f(text);
        f << static_cast<uint32_t>(n) << " times.";
        Refuse(kLineImplementedTimes, std::move(text));
      }
      graph[clsid].push_back(Edge{implementers.find(id)->second, EdgeState::kUnvisited});
    };
    ForEachId(record->requiredInterfaces, [&](iid_t id) { require(id, false); });
    ForEachId(record->optionalInterfaces, [&](iid_t id) { require(id, true); });
  }
  const std::deque<clsid_t> loop = FindLoop(graph);
  if (loop.empty()) return;
  string16_t text(u"Loop detected: ");
  for (const clsid_t clsid : loop) {
    // The display name is fetched through GetFactoryEntry, which locks m_registration_mutex a
    // second time on this thread.
    text.append(LogicDisplayName(clsid));
    text.append(u" <- ");
  }
  Refuse(kLineLoop, std::move(text));
}

string16_t FactoryContainer::LogicDisplayName(clsid_t clsid) const {
  const LogicFactoryEntry entry = GetFactoryEntry(clsid);
  string16_t text;
  oru::detail::WideStringFormatter f(text);
  if (entry.displayName != nullptr) {
    f << entry.displayName;
  } else {
    f << "clsid:" << oru::detail::HexFormat(clsid);
  }
  return text;
}

// Returns a copy, so the caller can run the creator or configurator after the lock is released.
// Throws UnknownLogic for a class that was not registered.
LogicFactoryEntry FactoryContainer::GetFactoryEntry(clsid_t clsid) const {
  std::lock_guard lock(m_registration_mutex);
  const auto it = m_factory_entries.find(clsid);
  if (it == m_factory_entries.end()) throw factory_container::UnknownLogic(0, clsid);
  return it->second;
}

// --- lookup and creation ---

oru::result_t FactoryContainer::GetInterface(iid_t iid, clsid_t clsid, void** out) noexcept {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    {
      // The section must end before the slow path starts, because creating a logic can call
      // Synchronize on the same domain.
      const ReadDomain::Section section(LookupDomain());
      oru::result_t rc = oru::sOk;
      if (GetPublishedInterface(iid, clsid, out, &rc)) return rc;
    }
    if (GetEventsDispatcher(iid, out)) return oru::sOk;
    clsid_t implementer = clsid;
    if (!FindPublishedImplementer(iid, implementer)) return oru::eNoInterface;
    const objptr_t<oru::IObject> logic = GetLogic(implementer);
    if (!logic) return kNotReady;
    return logic->QueryInterface(iid, out);
  });
}

// True means the request is answered and rc holds the result, which may be a failure; false sends
// the caller to the locked path. Dispatcher ids are compared before classes, in the same order as
// on that path.
bool FactoryContainer::GetPublishedInterface(iid_t iid, clsid_t clsid, void** out, oru::result_t* rc) const {
  // Id 0 marks the table's free entries: the tables with the lock answer it.
  if (iid == 0) return false;
  const LookupTable* table = m_table.load(std::memory_order_acquire);
  if (table == nullptr) return false;
  const LookupTable::Entry* entry = table->Find(iid);
  if (entry != nullptr && entry->dispatcher != nullptr) {
    *out = objptr_t<IEventsDispatcher>::share(entry->dispatcher->dispatcher->AsInterface()).detach();
    *rc = oru::sOk;
    return true;
  }
  if (entry != nullptr && entry->firing != nullptr) {
    // The first firing request creates the subscribers.
    if (entry->firing->subscribersCreated.load(std::memory_order_acquire) == 0) return false;
    *out = objptr_t<IEventsDispatcher>::share(entry->firing->dispatcher->AsInterface()).detach();
    *rc = oru::sOk;
    return true;
  }
  const ClassSlot* publisher = entry != nullptr ? entry->published : nullptr;
  // Without a clsid, no publisher and several publishers both end in eNoInterface, as they would
  // in FindPublishedImplementer.
  if (clsid == 0 && publisher == nullptr) {
    *rc = oru::eNoInterface;
    return true;
  }
  // Another class among several publishers: the tables with the lock know.
  if (publisher == nullptr || (clsid != 0 && publisher->clsid != clsid)) return false;
  // The pointer is borrowed without a reference. It stays valid because the caller is inside a
  // read section, and objects are released only after their slot was changed and the domain
  // synchronized.
  oru::IObject* logic = publisher->object.load(std::memory_order_seq_cst);
  if (logic == nullptr) return false;
  *rc = logic->QueryInterface(iid, out);
  return true;
}

// A subscription id gets its dispatcher directly. A firing id first brings the subscribers into
// being, so that the first event fired finds them.
bool FactoryContainer::GetEventsDispatcher(iid_t requested, void** out) {
  std::unique_lock lock(m_registration_mutex);
  if (const auto it = m_dispatchers.find(requested); it != m_dispatchers.end()) {
    *out = objptr_t<IEventsDispatcher>::share(it->second.dispatcher->AsInterface()).detach();
    return true;
  }
  const iid_t subscription = SubscriptionIdOfFiringId(requested);
  const auto it = m_dispatchers.find(subscription);
  if (it == m_dispatchers.end()) return false;
  DispatcherEntry& entry = it->second;
  // The reference is taken while the lock is held, since the dispatcher is handed out after
  // unlocking.
  objptr_t<IEventsDispatcher> handed = objptr_t<IEventsDispatcher>::share(entry.dispatcher->AsInterface());
  if (entry.subscribersCreated.load(std::memory_order_acquire) != 0) {
    *out = handed.detach();
    return true;
  }
  ORU_TRACE(m_tracer.get(), kLevelInfo,
            << "Creating subscribers logics for events iface iid: iid:"
            << oru::detail::HexFormat(EventsIdOfSubscriptionId(subscription)));
  // Copied because registration may change m_subscribers once the lock is gone. The entry
  // reference stays usable meanwhile, as map nodes do not move on insertion.
  std::vector<clsid_t> subscribers;
  for (auto [s, last] = m_subscribers.equal_range(subscription); s != last; ++s) subscribers.push_back(s->second);
  // GetLogic runs creators, which may take long and call back into the container, so it must not
  // run under this lock.
  lock.unlock();
  {
    // A failure leaves the flag clear, so the next request tries again.
    CreationCount counted(m_creations);
    if (m_stopping.load(std::memory_order_acquire) == 0) {
      for (const clsid_t clsid : subscribers) GetLogic(clsid);
    }
  }
  entry.subscribersCreated.exchange(1, std::memory_order_acq_rel);
  *out = handed.detach();
  return true;
}

// clsid is both input and output. A nonzero value is only checked against the publishers of the
// id; 0 is replaced by the publisher if there is exactly one.
bool FactoryContainer::FindPublishedImplementer(iid_t iid, clsid_t& clsid) const {
  std::lock_guard lock(m_registration_mutex);
  const auto [first, last] = m_published.equal_range(iid);
  if (clsid != 0) {
    for (auto it = first; it != last; ++it) {
      if (it->second == clsid) return true;
    }
    return false;
  }
  if (first == last || std::next(first) != last) return false;
  clsid = first->second;
  return true;
}

// Takes the first table with exactly one class for the id, in the order exclusive, published,
// service. Uniqueness is judged per table: an id with two published classes and one service class
// yields the service class.
bool FactoryContainer::FindUniqueImplementer(iid_t iid, clsid_t& clsid) const {
  std::lock_guard lock(m_registration_mutex);
  for (const auto* table : {&m_exclusive, &m_published, &m_service}) {
    const auto [first, last] = table->equal_range(iid);
    if (first != last && std::next(first) == last) {
      clsid = first->second;
      return true;
    }
  }
  return false;
}

// Returns false when the table cannot answer, for instance because the logic is not created yet.
// True with a null out means the logic exists but refused the interface. Needs a read section
// around it, like GetPublishedInterface.
bool FactoryContainer::GetPublishedLogicInterface(iid_t iid, void** out) const {
  const LookupTable* table = m_table.load(std::memory_order_acquire);
  if (table == nullptr) return false;
  const LookupTable::Entry* entry = table->Find(iid);
  if (entry == nullptr || entry->unique == nullptr) return false;
  oru::IObject* logic = entry->unique->object.load(std::memory_order_seq_cst);
  if (logic == nullptr) return false;
  if (logic->QueryInterface(iid, out) < 0) *out = nullptr;
  return true;
}

// The result tells whether a unique implementer exists, not whether an interface was handed out:
// out can be null although true is returned.
bool FactoryContainer::GetLogicInterface(iid_t iid, void** out) {
  *out = nullptr;
  {
    const ReadDomain::Section section(LookupDomain());
    if (GetPublishedLogicInterface(iid, out)) return true;
  }
  clsid_t clsid = 0;
  if (!FindUniqueImplementer(iid, clsid)) return false;
  objptr_t<oru::IObject> logic = GetLogic(clsid);
  if (!logic) return true;
  // Id 0 stands for a service logic registered without interfaces, so the object itself is
  // returned and its reference passes to the caller.
  if (iid == 0) {
    *out = logic.detach();
  } else if (logic->QueryInterface(iid, out) < 0) {
    *out = nullptr;
  }
  return true;
}

objptr_t<oru::IObject> FactoryContainer::FindCreatedLogic(clsid_t clsid) const {
  std::lock_guard lock(m_creation_mutex);
  if (const auto it = m_created.find(clsid); it != m_created.end()) {
    return objptr_t<oru::IObject>::share(it->second.get());
  }
  if (const auto it = m_long_living.find(clsid); it != m_long_living.end()) return it->second;
  return nullptr;
}

bool FactoryContainer::IsServiceLogic(clsid_t clsid) const {
  std::lock_guard lock(m_registration_mutex);
  return m_service_classes.count(clsid) != 0;
}

bool FactoryContainer::IsLongLiving(clsid_t clsid) const {
  std::lock_guard lock(m_registration_mutex);
  return m_long_living_classes.count(clsid) != 0;
}

// An existing object is returned at once. A service class is requested from the host by clsid, and
// a failure there is thrown; the object is not entered in m_long_living here. Any other class goes
// to GetOrCreateLogic.
objptr_t<oru::IObject> FactoryContainer::GetLogic(clsid_t clsid) {
  if (objptr_t<oru::IObject> found = FindCreatedLogic(clsid)) return found;
  if (IsServiceLogic(clsid)) {
    ORU_TRACE(m_tracer.get(), kLevelInfo, << "Getting service manager logic clsid:" << oru::detail::HexFormat(clsid));
    void* object = nullptr;
    oru::IServiceLocator* host = m_context->locator();
    const oru::result_t rc = host != nullptr ? host->GetInterface(0, clsid, &object) : oru::eInvalidArgument;
    if (rc < 0) throw oru::GetInterfaceException(0, kFactoryContainerSource, kLineServiceLogic, rc);
    return objptr_t<oru::IObject>(static_cast<oru::IObject*>(object));
  }
  objptr_t<ILogic> logic = GetOrCreateLogic(nullptr, clsid);
  return objptr_t<oru::IObject>(logic.detach());
}

// Lets one thread at a time build a given class, while different classes can be built in parallel.
objptr_t<ILogic> FactoryContainer::GetOrCreateLogic(oru::IServiceLocator* override_locator, clsid_t clsid) {
  // The count has to rise before m_stopping is read. The other way round, a thread could pass the
  // check while ReleasePass sees a count of 0 and starts releasing.
  CreationCount counted(m_creations);
  if (m_stopping.load(std::memory_order_acquire) != 0) throw factory_container::ProductStopping();
  const uint32_t self = win32::GetCurrentThreadId();
  {
    std::unique_lock lock(m_creation_mutex);
    // The condition variable is shared by all classes, so each wake-up looks the class up again.
    // If the other thread failed, the class is in neither map and this thread takes over the
    // construction.
    for (;;) {
      const auto building = m_under_construction.find(clsid);
      if (building == m_under_construction.end()) break;
      // Waiting here would mean waiting for itself: the creator of this class has asked, directly
      // or through others, for its own class.
      if (building->second == self) {
        Refuse(kLineCycled, Message("Logic ", clsid, " construction has cycled"));
      }
      // Another thread is making it: wait until it has finished or failed.
      m_construction_ended.wait(lock);
    }
    if (const auto it = m_created.find(clsid); it != m_created.end()) return it->second;
    // The pass may have begun while this thread waited.
    if (m_stopping.load(std::memory_order_acquire) != 0) throw factory_container::ProductStopping();
    m_under_construction.emplace(clsid, self);
  }
  return CreateLogic(override_locator, clsid);
}

// The caller must have entered clsid in m_under_construction. Each way out removes that entry and
// wakes the waiting threads, or they would wait forever.
objptr_t<ILogic> FactoryContainer::CreateLogic(oru::IServiceLocator* override_locator, clsid_t clsid) {
  auto end_construction = [&] {
    {
      std::lock_guard lock(m_creation_mutex);
      m_under_construction.erase(clsid);
    }
    m_construction_ended.notify_all();
  };
  objptr_t<ILogic> logic;
  try {
    const LogicFactoryEntry entry = GetFactoryEntry(clsid);
    const char* name = entry.displayName != nullptr ? entry.displayName : "";
    oru::detail::Trace(m_tracer.get(), kLevelInfo, [&](oru::detail::TraceStream& s) {
      s << "Creating logic " << name << " (";
      WriteClsidDigits(s, clsid);
      s << ")";
    });
    // A context of its own for an override locator, given back when the
    // creation ends; the logic keeps its own count of it.
    objptr_t<LogicContext> override_context;
    LogicContext* context = m_context.get();
    if (override_locator != nullptr) {
      override_context = objptr_t<LogicContext>(m_context->CreateWithLocator(override_locator));
      context = override_context.get();
    }
    entry.creator(logic.put(), context);
    // The configurator runs before the logic is entered in m_created, so other threads cannot get
    // it unconfigured. With configuratorIid 0 it receives the logic itself, otherwise the
    // interface queried for.
    if (logic && entry.configurator) {
      if (entry.configuratorIid == 0) {
        entry.configurator(logic.get());
      } else {
        void* configured = nullptr;
        const oru::result_t rc = logic->QueryInterface(entry.configuratorIid, &configured);
        if (rc < 0) throw oru::CheckResultFailedException(kFactoryContainerSource, kLineConfigurator, rc);
        // Takes over the reference QueryInterface returned and gives it back after the
        // configurator has run.
        const objptr_t<oru::IObject> hold(static_cast<oru::IObject*>(configured));
        entry.configurator(hold.get());
      }
    }
    oru::detail::Trace(m_tracer.get(), kLevelDetail, [&](oru::detail::TraceStream& s) {
      s << "Created logic " << name << " (";
      WriteClsidDigits(s, clsid);
      s << ", address: ";
      s.WriteHex(reinterpret_cast<uintptr_t>(logic.get()));
      s << ")";
    });
  } catch (...) {
    end_construction();
    logic.reset();
    throw;
  }
  if (!logic) {
    // A creator that broke its contract: nothing to enter.
    end_construction();
    return logic;
  }
  // Asked before m_creation_mutex is taken, because IsLongLiving locks m_registration_mutex and
  // the reverse order could deadlock with RepublishTableLocked.
  const bool long_living = IsLongLiving(clsid);
  bool acquired = false;
  objptr_t<oru::IObject> replaced;
  objptr_t<ILogic> replaced_logic;
  {
    std::lock_guard lock(m_creation_mutex);
    // Read under the lock that enters the logic. AcquireAllDependencies copies m_created and sets
    // the flag under the same lock, so a logic is either in that copy or sees the flag here and
    // gets its hook below.
    acquired = m_dependencies_acquired;
    // Leaving the construction map and entering m_created happen in one locked step. A waiting
    // thread that saw neither would create the logic a second time.
    m_under_construction.erase(clsid);
    objptr_t<ILogic>& entered = m_created[clsid];
    replaced_logic = std::move(entered);
    entered = logic;
    if (long_living) replaced = EnterLongLivingLocked(clsid, objptr_t<oru::IObject>::share(logic.get()));
    RefreshSlotLocked(clsid);
  }
  m_construction_ended.notify_all();
  // A lookup may still hold what the slot showed before.
  if (replaced || replaced_logic) LookupDomain().Synchronize();
  replaced.reset();
  replaced_logic.reset();
  if (acquired) logic->AcquireDependencies();
  return logic;
}

// Needs m_creation_mutex. Hands back the object that was replaced, so that the caller can release
// it after unlocking and synchronizing.
objptr_t<oru::IObject> FactoryContainer::EnterLongLivingLocked(clsid_t clsid, objptr_t<oru::IObject> object) {
  objptr_t<oru::IObject>& slot = m_long_living[clsid];
  std::swap(slot, object);
  return object;
}

void FactoryContainer::AddLongLivingLogic(clsid_t clsid, oru::IObject* object) {
  // Declared outside the locked block, so the old object is released at the end of the function,
  // after Synchronize.
  objptr_t<oru::IObject> replaced;
  {
    std::lock_guard lock(m_creation_mutex);
    replaced = EnterLongLivingLocked(clsid, objptr_t<oru::IObject>::share(object));
    RefreshSlotLocked(clsid);
  }
  if (replaced) LookupDomain().Synchronize();
}

void FactoryContainer::CreateAllLogics() {
  std::vector<clsid_t> classes;
  {
    std::lock_guard lock(m_registration_mutex);
    classes.reserve(m_factory_entries.size());
    for (const auto& [clsid, entry] : m_factory_entries) classes.push_back(clsid);
  }
  // Runs without the lock, on copied ids. Service classes are included and are requested from the
  // host. The first exception ends the loop and reaches the caller.
  for (const clsid_t clsid : classes) GetLogic(clsid);
}

// --- stop ---

void FactoryContainer::CallHook(oru::IObject* object, void (ILogic::*hook)()) noexcept {
  if (object == nullptr) return;
  try {
    void* found = nullptr;
    if (object->QueryInterface(ILogic::iid, &found) < 0 || found == nullptr) return;
    const objptr_t<ILogic> logic(static_cast<ILogic*>(found));
    (logic.get()->*hook)();
  } catch (...) {
    // One logic's failure does not keep the others from stopping.
    oru::ManageException(m_tracer.get(), nullptr);
  }
}

// The hooks run on copied references without the lock, so a hook may request and create further
// logics. Those see m_dependencies_acquired set and get their hook from CreateLogic.
void FactoryContainer::AcquireAllDependencies() {
  std::vector<objptr_t<ILogic>> logics;
  {
    std::lock_guard lock(m_creation_mutex);
    logics.reserve(m_created.size());
    for (const auto& [clsid, logic] : m_created) logics.push_back(logic);
    m_dependencies_acquired = true;
  }
  for (const auto& logic : logics) CallHook(logic.get(), &ILogic::AcquireDependencies);
}

// The pass runs once: the first caller claims it, and the claim is not given back here. Other
// threads return when the pass has ended, so on their return the logics are released.
void FactoryContainer::ReleaseNotLongLivingLogics() {
  const uint32_t self = win32::GetCurrentThreadId();
  if (m_release_pass_claimed.exchange(true, std::memory_order_acq_rel)) {
    // Re-entered from a hook of the pass itself: the pass is under way here.
    if (m_release_pass_thread.load(std::memory_order_acquire) == self) return;
    m_release_pass_ended.wait(false, std::memory_order_acquire);
    return;
  }
  m_release_pass_thread.store(self, std::memory_order_release);
  // Signals the end from a destructor, so that waiting threads are woken even if ReleasePass
  // throws.
  struct EndOfPass {
    std::atomic<bool>& ended;
    ~EndOfPass() {
      ended.store(true, std::memory_order_release);
      ended.notify_all();
    }
  } end_of_pass{m_release_pass_ended};
  ReleasePass();
}

// The order matters. Dependencies are acquired while creation is still allowed, then new creations
// are barred, then running ones are waited for; only after that is m_created final and can be
// emptied. The calling thread must not hold a CreationCount, or it would wait for itself.
void FactoryContainer::ReleasePass() {
  AcquireAllDependencies();
  m_stopping.exchange(1, std::memory_order_acq_rel);
  for (uint32_t n; (n = m_creations.load(std::memory_order_acquire)) != 0;) m_creations.wait(n);
  ORU_TRACE(m_tracer.get(), kLevelInfo, << "Releasing not long-living logics...");
  std::map<clsid_t, objptr_t<ILogic>> local;
  {
    std::lock_guard lock(m_creation_mutex);
    local.swap(m_created);
    // m_created is empty now, so a slot falls back to the object in m_long_living if the class has
    // one there, and to null otherwise.
    for (const auto& [clsid, logic] : local) RefreshSlotLocked(clsid);
  }
  if (!local.empty()) LookupDomain().Synchronize();
  for (const auto& [clsid, logic] : local) CallHook(logic.get(), &ILogic::OnStop);
  // Objects are released only after each OnStop hook has run, so during the hooks the other logics
  // of the map still exist.
  local.clear();
  ORU_TRACE(m_tracer.get(), kLevelInfo, << "Not long-living logics released...");
}

// Does for m_long_living what ReleasePass does for m_created, but does not bar creation or wait
// for it. A second call finds an empty map and calls no hooks.
void FactoryContainer::ReleaseAllLogics() {
  ORU_TRACE(m_tracer.get(), kLevelInfo, << "Releasing all logics...");
  std::map<clsid_t, objptr_t<oru::IObject>> local;
  {
    std::lock_guard lock(m_creation_mutex);
    local.swap(m_long_living);
    for (const auto& [clsid, object] : local) RefreshSlotLocked(clsid);
  }
  if (!local.empty()) LookupDomain().Synchronize();
  for (const auto& [clsid, object] : local) CallHook(object.get(), &ILogic::OnStop);
  local.clear();
  ORU_TRACE(m_tracer.get(), kLevelInfo, << "All logics released...");
}

// --- the module's reference ---

namespace {
// A weak reference, so the module can find the container without keeping it alive. The mutex keeps
// publishing and locking from touching the weak_ptr at the same time.
struct ModuleContainer {
  std::mutex mutex;
  std::weak_ptr<FactoryContainer> container;
};
ModuleContainer& GetModuleContainer() noexcept {
  static ModuleContainer instance;
  return instance;
}
}  // namespace

// A later call replaces the earlier container, and an empty pointer withdraws it.
void PublishModuleContainer(const std::shared_ptr<FactoryContainer>& container) noexcept {
  ModuleContainer& module = GetModuleContainer();
  std::lock_guard lock(module.mutex);
  module.container = container;
}

// Returns null when no container was published or the last owner has let it go, so the caller must
// test the result. While the result is held, the container stays alive.
std::shared_ptr<FactoryContainer> LockModuleContainer() noexcept {
  ModuleContainer& module = GetModuleContainer();
  std::lock_guard lock(module.mutex);
  return module.container.lock();
}

}  // namespace product_platform
