#include "core/persistence/persistent_storage.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "core/support/formatting.h"
#include "runtime/allocator.h"
#include "runtime/binary_serializer.h"
#include "runtime/exception.h"
#include "runtime/grouped_writes.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/variant_trace.h"
#include "win32/system/hex_text.h"

namespace bl {
namespace {

using oru::detail::HexValue32;
using oru::detail::TraceStream;

constexpr oru::result_t kFileNotFound = oru::MakeResult(0x80010102);
constexpr oru::result_t kPathNotFound = oru::MakeResult(0x80010103);
constexpr uint32_t kLineCreateSerializer = 399;
constexpr uint32_t kLineCreateStorage = 493;

bool IsNotFound(oru::result_t rc) { return rc == kFileNotFound || rc == kPathNotFound; }

using SharedLock = std::shared_ptr<std::recursive_mutex>;

// The quoted node\name of a trace.
struct QuotedKey {
  const std::string& node;
  const std::string& name;
};

TraceStream& operator<<(TraceStream& s, const QuotedKey& key) noexcept {
  return s << '"' << key.node << '\\' << key.name << '"';
}

// The quoted text form of a value, or "<hidden>" for a secret.
struct QuotedValue {
  const oru::variant_t& value;
  bool hidden;
};

TraceStream& operator<<(TraceStream& s, const QuotedValue& v) noexcept {
  s << '"';
  if (v.hidden) {
    s << "<hidden>";
  } else {
    oru::detail::operator<<(s, v.value);
  }
  return s << '"';
}

// Reads the stored value of (node, name) into `value`.
oru::result_t ReadStored(oru::IStorage* root, const std::string& node, const std::string& name,
                         oru::variant_t* value) {
  if (node.empty()) return root->GetValue(name.c_str(), value, 0);
  oru::objptr_t<oru::IStorage> child;
  oru::result_t rc = root->OpenChild(node.c_str(), child.put());
  if (rc >= 0 && child) rc = child->GetValue(name.c_str(), value, 0);
  return rc;
}

// `written` keeps the node of the last write that went through, so that the
// next write needs no open or create of its own; a write there that fails
// (the node was deleted meanwhile) forgets it and takes the whole way again.
oru::result_t WriteStored(oru::IStorage* root, const std::string& node, const std::string& name,
                          const oru::variant_t& value, bool create_directly, oru::objptr_t<oru::IStorage>* written) {
  if (node.empty()) return root->SetValue(name.c_str(), value, 0);
  if (*written) {
    const oru::result_t rc = (*written)->SetValue(name.c_str(), value, 0);
    if (rc >= 0) return rc;
    written->reset();
  }
  // A node made for the value is one change with it: one durable write
  // where the storage can group them, and no empty node left by a value
  // that failed.
  oru::objptr_t<oru::IStorage> child;
  const oru::result_t rc = oru::RunGrouped(root, [&]() -> oru::result_t {
    oru::result_t done = -1;
    if (!create_directly) done = root->OpenChild(node.c_str(), child.put());
    if (done < 0 || !child) done = root->CreateChild(node.c_str(), child.put());
    if (done >= 0 && !child) return oru::MakeResult(0x80000040);
    if (done < 0) return done;
    return child->SetValue(name.c_str(), value, 0);
  });
  if (rc >= 0) *written = std::move(child);
  return rc;
}

// The bytes of a plain value from the first on; false for any other kind.
bool PlainBits(const oru::variant_t& value, uint64_t* bits) {
  auto take = [bits](auto plain) {
    uint64_t copied = 0;
    std::memcpy(&copied, &plain, sizeof plain);
    *bits = copied;
    return true;
  };
  using V = oru::variant_t;
  switch (value.tag()) {
    case V::kBool: return take(value.get<bool>());
    case V::kInt8: return take(value.get<int8_t>());
    case V::kInt16: return take(value.get<int16_t>());
    case V::kInt32: return take(value.get<int32_t>());
    case V::kInt64: return take(value.get<int64_t>());
    case V::kUInt8: return take(value.get<uint8_t>());
    case V::kUInt16: return take(value.get<uint16_t>());
    case V::kUInt32: return take(value.get<uint32_t>());
    case V::kUInt64: return take(value.get<uint64_t>());
    case V::kDouble: return take(value.get<double>());
    default: return false;
  }
}

class PersistentValue final : public oru::ObjectImpl<IPersistentValue> {
 public:
  PersistentValue(std::string node, std::string name, oru::objptr_t<oru::IStorage> root,
                  const oru::variant_t& default_value, SharedLock lock, bool create_directly,
                  oru::objptr_t<oru::ITracer> tracer, bool sensitive)
      : m_node(std::move(node)),
        m_name(std::move(name)),
        m_root(std::move(root)),
        m_value(default_value),
        m_lock(std::move(lock)),
        m_create_directly(create_directly),
        m_tracer(std::move(tracer)),
        m_sensitive(sensitive) {
    Load();
    PublishPlain();
  }

  void Lock() override { m_lock->lock(); }
  bool TryLock() override { return m_lock->try_lock(); }
  void Unlock() override { m_lock->unlock(); }

  oru::result_t Set(const oru::variant_t& value) override {
    std::lock_guard guard(*m_lock);
    if (m_value == value) return oru::sFalse;
    // A failed store must not leave the new value in memory: a retry would
    // compare equal and never be written.
    oru::variant_t previous(m_value);
    m_value = value;
    const oru::result_t rc = Store();
    // Readers without the lock see the new value once it is stored.
    if (rc < 0) {
      m_value = std::move(previous);
    } else {
      PublishPlain();
    }
    return rc;
  }

  const oru::variant_t& Get() override { return m_value; }

  // A sequence lock over a copy of the value: odd while a Set changes it, so
  // that a reader that saw it move reads again.
  bool ReadPlain(uint32_t* tag, uint64_t* bits) override {
    for (;;) {
      const uint32_t before = m_plain_sequence.load(std::memory_order_acquire);
      if ((before & 1) != 0) {
        std::this_thread::yield();
        continue;
      }
      const uint32_t read_tag = m_plain_tag.load(std::memory_order_acquire);
      const uint64_t read_bits = m_plain_bits.load(std::memory_order_acquire);
      if (m_plain_sequence.load(std::memory_order_relaxed) != before) continue;
      if (read_tag == kNotPlain) return false;
      *tag = read_tag;
      *bits = read_bits;
      return true;
    }
  }

 private:
  void Load() {
    // Read aside, so that a failing read cannot spoil the default.
    oru::variant_t stored;
    const oru::result_t rc = ReadStored(m_root.get(), m_node, m_name, &stored);
    if (rc >= 0) m_value = std::move(stored);
    const QuotedKey key{m_node, m_name};
    const QuotedValue shown{m_value, m_sensitive};
    if (rc >= 0) {
      ORU_TRACE(m_tracer.get(), 700, << "bl\tGet persistent value " << key << " -> " << shown);
    } else if (IsNotFound(rc)) {
      ORU_TRACE(m_tracer.get(), 700, << "bl\tGet persistent member " << key << " -> " << shown << " (default)");
    } else {
      ORU_TRACE(m_tracer.get(), 300,
                << "bl\tFailed to get persistent member " << key << " -> " << shown << " , result "
                << HexValue32(rc));
    }
  }

  oru::result_t Store() {
    const oru::result_t rc = WriteStored(m_root.get(), m_node, m_name, m_value, m_create_directly, &m_written);
    const QuotedKey key{m_node, m_name};
    const QuotedValue shown{m_value, m_sensitive};
    ORU_TRACE(m_tracer.get(), 700,
              << "bl\tSet persistent value " << key << " value " << shown << ", result " << HexValue32(rc));
    return rc;
  }

  static constexpr uint32_t kNotPlain = 0xFFFFFFFFu;

  // Under the lock (or in the constructor): the copy follows m_value.
  void PublishPlain() noexcept {
    uint64_t bits = 0;
    const uint32_t tag = PlainBits(m_value, &bits) ? m_value.tag() : kNotPlain;
    const uint32_t sequence = m_plain_sequence.fetch_add(1, std::memory_order_acq_rel);
    m_plain_tag.store(tag, std::memory_order_release);
    m_plain_bits.store(bits, std::memory_order_release);
    m_plain_sequence.store(sequence + 2, std::memory_order_release);
  }

  const std::string m_node;
  const std::string m_name;
  oru::objptr_t<oru::IStorage> m_root;
  oru::objptr_t<oru::IStorage> m_written;  // the node of the last write, under the lock
  oru::variant_t m_value;
  std::atomic<uint32_t> m_plain_sequence{0};
  std::atomic<uint32_t> m_plain_tag{kNotPlain};
  std::atomic<uint64_t> m_plain_bits{0};
  SharedLock m_lock;
  const bool m_create_directly;
  oru::objptr_t<oru::ITracer> m_tracer;
  const bool m_sensitive;
};

// The text of a serializer's error object, or `fallback` alone.
std::string SerializationErrorText(oru::ISerializationError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  oru::string16_t message;
  std::string text;
  if (error->GetMessage(&message) >= 0 && message.size() != 0) {
    oru::string8_t narrow;
    if (oru::text::detail::ConvertUtf16ToMultiByte(message.data(), message.data() + message.size(), narrow) >= 0)
      text.assign(narrow.data(), narrow.size());
  }
  if (text.empty()) text = fallback;
  oru::result_t code = oru::MakeResult(0x80000040);
  oru::result_t given = 0;
  if (error->GetCode(&given) >= 0 && given != 0) code = given;
  return text + ", errorCode " + std::to_string(code);
}

class PersistentStructure final : public oru::ObjectImpl<IPersistentStructure> {
 public:
  PersistentStructure(oru::IServiceLocator* locator, std::string node, std::string name,
                      oru::objptr_t<oru::IStorage> root, oru::objptr_t<oru::IBinarySerializer2> serializer,
                      const oru::anydescrptr_holder_t<>& default_value, SharedLock lock, bool create_directly,
                      oru::objptr_t<oru::ITracer> tracer, bool sensitive)
      : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
        m_allocator(oru::GetInterfaceChecked<oru::IAllocator>(locator)),
        m_node(std::move(node)),
        m_name(std::move(name)),
        m_root(std::move(root)),
        m_serializer(std::move(serializer)),
        m_lock(std::move(lock)),
        m_create_directly(create_directly),
        m_tracer(std::move(tracer)),
        m_sensitive(sensitive) {
    m_value.assign(default_value, m_allocator.get());
    Load();
  }

  void Lock() override { m_lock->lock(); }
  bool TryLock() override { return m_lock->try_lock(); }
  void Unlock() override { m_lock->unlock(); }

  oru::result_t Set(const oru::anydescrptr_holder_t<>& value) override {
    std::lock_guard guard(*m_lock);
    ::IMetaInfoProvider* raw = nullptr;
    oru::result_t rc = oru::GetInterface<::IMetaInfoProvider>(m_locator.get(), &raw);
    oru::objptr_t<::IMetaInfoProvider> provider(raw);
    if (rc < 0) {
      oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kPersistentStorageSource, 240, "oru::GetInterface(GetServiceLocator(), metainfoProvider.Ref())", rc);
      return rc;
    }
    rc = oru::CompareValues(m_value, value, provider.get());
    if (rc < 0) {
      oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kPersistentStorageSource, 242, "result", rc);
      return rc;
    }
    if (rc == 0) return oru::sFalse;
    // As for plain values, a failed store keeps the previous content.
    oru::anydescrptr_holder_t<> previous;
    previous.assign(m_value, m_allocator.get());
    m_value.assign(value, m_allocator.get());
    rc = Store();
    if (rc < 0) m_value.swap(previous);
    return rc;
  }

  oru::anydescrptr_holder_t<> Get() override {
    return oru::anydescrptr_holder_t<>(m_value.value(), m_value.descriptor(), nullptr);
  }

 private:
  std::string Text() const {
    if (m_sensitive) return "<hidden>";
    oru::string8_t out;
    try {
      platform::helpers::FormatObject(m_locator.get(), out, m_value.value(), m_value.descriptor(), 0);
    } catch (...) {
      // What was written so far.
    }
    return std::string(out.data(), out.size());
  }

  void Load() {
    oru::variant_t stored;
    oru::result_t rc = ReadStored(m_root.get(), m_node, m_name, &stored);
    const QuotedKey key{m_node, m_name};
    if (rc < 0) {
      const std::string text = Text();
      if (IsNotFound(rc)) {
        ORU_TRACE(m_tracer.get(), 700, << "bl\tGet persistent member " << key << " -> \"" << text << "\" (default)");
      } else {
        ORU_TRACE(m_tracer.get(), 300,
                  << "bl\tFailed to get persistent member " << key << " -> \"" << text << "\", result "
                  << HexValue32(rc));
      }
      return;
    }
    if (stored.tag() == oru::variant_t::kString16) {
      const auto& hex = stored.get<oru::string16_t>();
      try {
        oru::blob_t bytes = DecodeHex(hex.data(), hex.size());
        stored = std::move(bytes);
      } catch (const std::exception& e) {
        const std::string text = Text();
        const char* what = e.what();
        ORU_TRACE(m_tracer.get(), 300,
                  << "bl\tFailed to get persistent member " << key << " -> \"" << text << "\", " << what);
      }
    }
    if (stored.tag() != oru::variant_t::kBlob) {
      const std::string text = Text();
      const uint32_t tag = stored.tag();
      ORU_TRACE(m_tracer.get(), 300,
                << "bl\tFailed to get persistent member " << key << " -> \"" << text
                << "\", unexpected variant type (" << tag << "), result " << HexValue32(rc));
      m_load_result = oru::MakeResult(0x80000040);
      return;
    }
    const oru::SerObjDescriptor* descriptor = m_value.descriptor();
    void* made = descriptor != nullptr && descriptor->helper != nullptr
                     ? descriptor->helper->clone(nullptr, m_allocator.get())
                     : nullptr;
    if (made == nullptr) throw std::bad_alloc();
    oru::anydescrptr_holder_t<> fresh(made, descriptor, m_allocator.get());
    const auto& bytes = stored.get<oru::blob_t>();
    const oru::blob_range_t range{bytes.data(), bytes.data() + bytes.size()};
    oru::objptr_t<oru::ISerializationError> error;
    rc = m_serializer->Deserialize(&fresh, oru::SerializationContext{}, range, error.put());
    if (rc >= 0) {
      m_value.swap(fresh);
      const std::string text = Text();
      ORU_TRACE(m_tracer.get(), 700, << "bl\tGet persistent value " << key << " -> \"" << text << "\"");
    } else {
      const std::string text = Text();
      const std::string why = SerializationErrorText(error.get(), "unknown serialization error");
      ORU_TRACE(m_tracer.get(), 300,
                << "bl\tFailed to get persistent member " << key << " -> \"" << text << "\", " << why
                << ", result " << HexValue32(rc));
      m_load_result = rc;
    }
  }

  oru::result_t FailSerialization(uint32_t line, oru::result_t rc, oru::ISerializationError* error,
                                  const char* fallback) {
    oru::detail::TraceFailedSucceededCheck(m_tracer.get(), kPersistentStorageSource, static_cast<int32_t>(line), "result", rc);
    const QuotedKey key{m_node, m_name};
    const std::string text = Text();
    const std::string why = SerializationErrorText(error, fallback);
    ORU_TRACE(m_tracer.get(), 300,
              << "bl\tFailed to set persistent value " << key << " value \"" << text << "\", " << why);
    return rc;
  }

  oru::result_t Store() {
    const oru::anydescrptr_holder_t<> view(m_value.value(), m_value.descriptor(), nullptr);
    uint32_t size = 0;
    oru::objptr_t<oru::ISerializationError> error;
    oru::result_t rc = m_serializer->CalculateBufferSize(view, oru::SerializationContext{}, &size, error.put());
    if (rc < 0)
      return FailSerialization(347, rc, error.get(), "unknown serialization error (CalculateBufferSize)");
    oru::blob_t bytes;
    bytes.resize(size);
    oru::byte_range_t range{bytes.data(), bytes.data() + bytes.size()};
    rc = m_serializer->Serialize(view, 0, oru::SerializationContext{}, &range, error.put());
    if (rc < 0) return FailSerialization(353, rc, error.get(), "unknown serialization error (Serialize)");
    bytes.resize(static_cast<uint32_t>(range.end - bytes.data()));
    rc = WriteStored(m_root.get(), m_node, m_name, oru::variant_t(std::move(bytes)), m_create_directly, &m_written);
    const QuotedKey key{m_node, m_name};
    const std::string text = Text();
    ORU_TRACE(m_tracer.get(), 700,
              << "bl\tSet persistent value " << key << " value \"" << text << "\", result " << HexValue32(rc));
    return rc;
  }

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::IAllocator> m_allocator;
  const std::string m_node;
  const std::string m_name;
  oru::objptr_t<oru::IStorage> m_root;
  oru::objptr_t<oru::IStorage> m_written;  // the node of the last write, under the lock
  oru::objptr_t<oru::IBinarySerializer2> m_serializer;
  oru::anydescrptr_holder_t<> m_value;
  SharedLock m_lock;
  const bool m_create_directly;
  oru::objptr_t<oru::ITracer> m_tracer;
  const bool m_sensitive;
  oru::result_t m_load_result = 0;
};

class PersistentStorageImpl final : public oru::ObjectImpl<IPersistentStorage> {
 public:
  PersistentStorageImpl(oru::IServiceLocator* locator, oru::IStorage* root, bool create_directly)
      : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
        m_root(oru::objptr_t<oru::IStorage>::share(root)),
        m_lock(std::make_shared<std::recursive_mutex>()),
        m_create_directly(create_directly) {
    oru::ITracer* tracer = nullptr;
    if (oru::GetInterface<oru::ITracer>(locator, &tracer) >= 0) m_tracer.attach(tracer);
    auto factory = oru::GetInterfaceChecked<oru::IBinarySerializerFactory>(locator);
    const oru::result_t rc = factory->CreateBinarySerializer(0, 1, 1, m_serializer.put());
    if (rc < 0) throw oru::CheckResultFailedException(kPersistentStorageSource, kLineCreateSerializer, rc);
  }

  void Lock() override { m_lock->lock(); }
  bool TryLock() override { return m_lock->try_lock(); }
  void Unlock() override { m_lock->unlock(); }

  IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& default_value,
                             bool sensitive) override {
    return Obtain<IPersistentValue>(node, name, false, [&] {
      return new PersistentValue(node, name, m_root, default_value, m_lock, m_create_directly, m_tracer, sensitive);
    });
  }

  IPersistentStructure* GetStructure(const std::string& node, const std::string& name,
                                     const oru::anydescrptr_holder_t<>& default_value, bool sensitive) override {
    return Obtain<IPersistentStructure>(node, name, true, [&] {
      return new PersistentStructure(m_locator.get(), node, name, m_root, m_serializer, default_value, m_lock,
                                     m_create_directly, m_tracer, sensitive);
    });
  }

 private:
  struct Entry {
    oru::objptr_t<oru::IObject> object;
    bool structure = false;
  };

  // Keys compared as (node, name), found without copying the caller's texts.
  struct KeyLess {
    using is_transparent = void;
    using View = std::pair<std::string_view, std::string_view>;
    static View ViewOf(const std::pair<std::string, std::string>& key) noexcept { return {key.first, key.second}; }
    static View ViewOf(const View& key) noexcept { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return ViewOf(a) < ViewOf(b);
    }
  };

  using CacheMap = std::map<std::pair<std::string, std::string>, Entry, KeyLess>;
  using Cached = CacheMap::value_type;

  // The value objects made so far by the hash of their key, for the lookups
  // without the lock: open addressing over the cache's entries, which stay
  // until the storage goes. Entries are only added (under the lock); a fuller
  // table replaces the one before, which stays too, as a reader may still
  // look through it.
  struct FoundTable {
    explicit FoundTable(size_t size) : slots(size), mask(size - 1) {}
    std::vector<std::atomic<const Cached*>> slots;
    const size_t mask;
    size_t used = 0;  // under the lock
  };

  // Cheap and good enough for keys compared in full: the length and the
  // first and last bytes of both texts.
  static uint64_t Mix(std::string_view text) noexcept {
    const size_t n = text.size();
    const char* p = text.data();
    uint64_t a = 0;
    uint64_t b = 0;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t x = 0;
      uint32_t y = 0;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = static_cast<uint8_t>(p[0]) | (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
          (uint64_t{static_cast<uint8_t>(p[n - 1])} << 16);
    }
    return (a ^ (b * 0x9E3779B97F4A7C15ull) ^ n) * 0xC2B2AE3D27D4EB4Full;
  }
  static size_t KeyHash(std::string_view node, std::string_view name) noexcept {
    const uint64_t h = Mix(node) * 31 + Mix(name);
    return static_cast<size_t>(h ^ (h >> 29));
  }

  // Under the lock: makes the entry findable without it.
  void PublishFound(const Cached* entry) {
    FoundTable* table = m_found.empty() ? nullptr : m_found.back().get();
    if (table == nullptr || (table->used + 1) * 2 > table->slots.size()) {
      auto grown = std::make_unique<FoundTable>(table == nullptr ? 16 : table->slots.size() * 2);
      if (table != nullptr) {
        for (const auto& slot : table->slots) {
          if (const Cached* old = slot.load(std::memory_order_relaxed)) InsertFound(*grown, old);
        }
      }
      m_found.push_back(std::move(grown));
      table = m_found.back().get();
      InsertFound(*table, entry);
      m_found_table.store(table, std::memory_order_release);
      return;
    }
    InsertFound(*table, entry);
  }
  static void InsertFound(FoundTable& table, const Cached* entry) {
    for (size_t i = KeyHash(entry->first.first, entry->first.second) & table.mask;; i = (i + 1) & table.mask) {
      if (table.slots[i].load(std::memory_order_relaxed) == nullptr) {
        table.slots[i].store(entry, std::memory_order_release);
        ++table.used;
        return;
      }
    }
  }
  // Byte-wise equality; names are short, so those of up to 16 bytes are
  // compared in two overlapping words each without a call.
  template <class Word>
  static bool SameWords(const char* a, const char* b, size_t n) noexcept {
    Word a0, a1, b0, b1;
    std::memcpy(&a0, a, sizeof(Word));
    std::memcpy(&b0, b, sizeof(Word));
    std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  static bool SameText(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8 && n <= 16) return SameWords<uint64_t>(a.data(), b.data(), n);
    if (n >= 4 && n < 8) return SameWords<uint32_t>(a.data(), b.data(), n);
    if (n < 4) {
      for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
      }
      return true;
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
  }

  const Cached* FindWithoutLock(const std::string& node, const std::string& name) const noexcept {
    const FoundTable* table = m_found_table.load(std::memory_order_acquire);
    if (table == nullptr) return nullptr;
    for (size_t i = KeyHash(node, name) & table->mask;; i = (i + 1) & table->mask) {
      const Cached* entry = table->slots[i].load(std::memory_order_acquire);
      if (entry == nullptr) return nullptr;
      if (SameText(entry->first.first, node) && SameText(entry->first.second, name)) return entry;
    }
  }

  template <class I, class Make>
  I* Obtain(const std::string& node, const std::string& name, bool structure, Make make) {
    if (const Cached* found = FindWithoutLock(node, name)) {
      if (found->second.structure != structure)
        throw oru::BadQueryInterfaceException(oru::kObjClientSource, 149, I::iid);
      found->second.object->AddRef();
      return static_cast<I*>(found->second.object.get());
    }
    std::lock_guard guard(*m_lock);
    if (const auto found = m_cache.find(KeyLess::View{node, name}); found != m_cache.end()) {
      if (found->second.structure != structure)
        throw oru::BadQueryInterfaceException(oru::kObjClientSource, 149, I::iid);
      found->second.object->AddRef();
      return static_cast<I*>(found->second.object.get());
    }
    const auto slot = m_cache.try_emplace(std::make_pair(node, name)).first;
    try {
      I* made = make();
      slot->second.object.attach(made);
      slot->second.structure = structure;
      PublishFound(&*slot);
      made->AddRef();
      return made;
    } catch (...) {
      // An empty slot would hand out null to the next caller.
      m_cache.erase(slot);
      throw;
    }
  }

  oru::objptr_t<oru::IServiceLocator> m_locator;
  CacheMap m_cache;
  std::vector<std::unique_ptr<FoundTable>> m_found;  // under the lock; the last is the current
  std::atomic<const FoundTable*> m_found_table{nullptr};
  oru::objptr_t<oru::IStorage> m_root;
  oru::objptr_t<oru::IBinarySerializer2> m_serializer;
  SharedLock m_lock;
  const bool m_create_directly;
  oru::objptr_t<oru::ITracer> m_tracer;
};

bool IsHexDigit(char16_t c) { return ::win32::text::HexDigitValue(c) >= 0; }

uint8_t HexDigitValue(char16_t c) { return static_cast<uint8_t>(::win32::text::HexDigitValue(c)); }

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

oru::blob_t DecodeHex(const char16_t* text, size_t length) {
  oru::blob_t bytes;
  bytes.reserve(static_cast<uint32_t>(length / 2));
  size_t p = 0;
  while (p < length) {
    if (IsSpace(text[p])) {
      ++p;
      continue;
    }
    if (p + 1 == length || !IsHexDigit(text[p]) || !IsHexDigit(text[p + 1])) {
      throw oru::detail::StdStringError("bad hex character at position " + std::to_string(p));
    }
    bytes.push_back(static_cast<uint8_t>(HexDigitValue(text[p]) * 16 + HexDigitValue(text[p + 1])));
    p += 2;
  }
  return bytes;
}

IPersistentStorage* CreatePersistentStorageView(oru::IServiceLocator* locator, oru::IStorage* root,
                                                bool create_directly) {
  return new PersistentStorageImpl(locator, root, create_directly);
}

oru::result_t OpenPersistentStorageAt(oru::IServiceLocator* locator, const std::string& path,
                                      IPersistentStorage** storage) {
  *storage = nullptr;
  oru::objptr_t<oru::ITracer> tracer;
  {
    oru::ITracer* raw = nullptr;
    if (oru::GetInterface<oru::ITracer>(locator, &raw) >= 0) tracer.attach(raw);
  }
  auto factory = oru::GetInterfaceChecked<oru::IRegistryStorageFactory>(locator);
  oru::objptr_t<oru::IStorage> root;
  oru::result_t rc = factory->CreateRegistryStorage(path.c_str(), root.put(), 0);
  if (rc < 0 || !root) {
    if (IsNotFound(rc)) {
      ORU_TRACE(tracer.get(), 500, << path << " not found! Try to create...");
    } else {
      ORU_TRACE(tracer.get(), 300, << "Failed to open persistent storage " << path << ": " << HexValue32(rc));
    }
    rc = factory->CreateRegistryStorage(path.c_str(), root.put(), 1);
    if (rc >= 0 && !root) rc = oru::MakeResult(0x80000040);
    if (rc < 0) {
      oru::detail::TraceFailedSucceededCheck(tracer.get(), kPersistentStorageSource, static_cast<int32_t>(kLineCreateStorage), "registryStorage->CreateRegistryStorage(storagePath.c_str(), rootNode.Ref(), true)", rc);
      return rc;
    }
  }
  oru::objptr_t<PersistentStorageImpl> made(new PersistentStorageImpl(locator, root.get(), true));
  *storage = made.detach();
  return oru::sOk;
}

oru::result_t OpenPersistentStorage(oru::IServiceLocator* locator, IPersistentStorage** storage) {
  const oru::string16_t key = platform::ProductInfo::GetInstance().GetDataKey();
  oru::string8_t key8;
  const oru::result_t rc = oru::text::detail::ConvertUtf16ToMultiByte(key.data(), key.data() + key.size(), key8);
  if (rc < 0) {
    *storage = nullptr;
    return rc;
  }
  return OpenPersistentStorageAt(locator, "hklm\\" + std::string(key8.data(), key8.size()), storage);
}

}  // namespace bl
