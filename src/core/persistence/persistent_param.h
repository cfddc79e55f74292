// The typed holder a logic keeps for one persistent value. Registry data is
// outside input: a stored value of another tag than T's is not taken; the
// default is kept and traced.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "core/persistence/persistent_storage.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"

namespace bl {

template <class T>
class PersistentParam {
 public:
  // Releases a value object held before. `tracer` (may be null) gets the
  // trace of a mismatched tag.
  void Create(IPersistentStorage* storage, const std::string& node, const std::string& name, const T& default_value,
              oru::ITracer* tracer = nullptr, bool sensitive = false) {
    m_value.attach(storage->GetValue(node, name, oru::variant_t(default_value), sensitive));
    m_default = default_value;
    m_node = node;
    m_name = name;
    m_tracer = oru::objptr_t<oru::ITracer>::share(tracer);
  }

  T Get() const {
    if constexpr (std::is_arithmetic_v<T> && sizeof(T) <= sizeof(uint64_t)) {
      uint32_t tag = 0;
      uint64_t bits = 0;
      if (m_value->ReadPlain(&tag, &bits) && tag == oru::variant_t::tag_of<T>()) {
        T payload;
        std::memcpy(&payload, &bits, sizeof payload);
        return payload;
      }
    }
    uint32_t tag = 0;
    {
      m_value->Lock();
      // Left whatever the copy throws (a string's, for want of memory).
      struct Unlock {
        IPersistentValue* value;
        ~Unlock() { value->Unlock(); }
      } unlock{m_value.get()};
      const oru::variant_t& current = m_value->Get();
      tag = current.tag();
      if (tag == oru::variant_t::tag_of<T>()) return current.template get<T>();
    }
    ORU_TRACE(m_tracer.get(), 300,
              << "bl\tPersistent value \"" << m_node << '\\' << m_name << "\" has unexpected variant type ("
              << tag << "), default kept");
    return m_default;
  }

  oru::result_t Set(const T& value) { return m_value->Set(oru::variant_t(value)); }

  IPersistentValue* value() const noexcept { return m_value.get(); }

 private:
  oru::objptr_t<IPersistentValue> m_value;
  T m_default{};
  std::string m_node;
  std::string m_name;
  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace bl
