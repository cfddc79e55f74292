// The tables the remote-object channel is made from. Each interface that
// crosses a connection has one: its slots, for each the codecs of the
// method's parameters (how each crosses, as argument or as result, or both)
// and what serves it. The side that serves an interface dispatches from the
// table (Table::Find, Slot::Serve) and the proxies on the other side call
// through the same entry (Slot::Call), so the two sides cannot drift apart.
//
// A codec stands for kParams parameters of the method (a name's pointer and
// length are one field) and has, on the serving side, Held (the decoded
// value), Read, Pass (the parameters made from Held, given the call's
// context) and Answer (the result fields; false when the result cannot
// cross) and, on the calling side, Write (the argument fields, given the
// proxy), Got, Take (false when the field is not one the callee could
// send), Prepare (what may still fail) and Give (into the caller's
// parameters). Argument and Result give the halves a codec does not use.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/iobject.h"
#include "runtime/result.h"
#include "runtime/vector.h"
#include "runtime/win32_result.h"
#include "win32/network/socket_transport.h"

namespace oru_host::remote {

using win32::TransportMessage;
using win32::TransportReader;
using win32::TransportWriter;

inline constexpr oru::result_t kBadArguments = static_cast<oru::result_t>(0x80000046);

inline oru::result_t Disconnected() { return oru::windows::ResultFromWin32Error(win32::kTransportDisconnected); }

// A reply: the result code, then what the call answers.
inline TransportMessage Answer(oru::result_t rc, TransportWriter more = {}) {
  TransportMessage reply;
  std::vector<uint8_t> tail = more.Take();
  TransportWriter w;
  w.U32(static_cast<uint32_t>(rc));
  reply.payload = w.Take();
  reply.payload.insert(reply.payload.end(), tail.begin(), tail.end());
  return reply;
}

inline oru::vector_t<uint8_t> ToBlob(const std::vector<uint8_t>& bytes) {
  oru::vector_t<uint8_t> blob;
  blob.resize(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(blob.data(), bytes.data(), bytes.size());
  return blob;
}

inline std::vector<uint8_t> FromBlob(const oru::vector_t<uint8_t>& blob) {
  return std::vector<uint8_t>(blob.data(), blob.data() + blob.size());
}

// Fixed-size fields.
template <class Wire>
void Put(TransportWriter& w, Wire v) {
  static_assert(std::is_same_v<Wire, uint8_t> || std::is_same_v<Wire, uint32_t> || std::is_same_v<Wire, uint64_t>);
  if constexpr (sizeof(Wire) == 1) {
    w.U8(v);
  } else if constexpr (sizeof(Wire) == 4) {
    w.U32(v);
  } else {
    w.U64(v);
  }
}

template <class Wire>
Wire Get(TransportReader& r) {
  if constexpr (sizeof(Wire) == 1) {
    return r.U8();
  } else if constexpr (sizeof(Wire) == 4) {
    return r.U32();
  } else {
    return r.U64();
  }
}

// The serving half of a codec whose parameter carries nothing back.
struct Argument {
  template <class Held>
  static bool Answer(TransportWriter&, const Held&, oru::result_t) {
    return true;
  }
  struct Got {};
  static bool Take(TransportReader&, Got&) { return true; }
  template <class Proxy, class... P>
  static oru::result_t Prepare(Got&, Proxy&, P&&...) {
    return oru::sOk;
  }
  template <class... P>
  static void Give(Got&, bool, P&&...) {}
};

// How a proxy takes the answer's fields.
enum class Replies {
  kAsRead,          // each as far as it was read
  kWhole,           // every field, or the call is lost
  kWholeOnSuccess,  // as kWhole, and none after a failure
};

// A value parameter crossing as a field of the width of Wire.
template <class T, class Wire = T>
struct Arg : Argument {
  static constexpr size_t kParams = 1;
  using Held = T;
  static void Read(TransportReader& r, Held& held) { held = static_cast<T>(Get<Wire>(r)); }
  static void Sample(TransportWriter& w) { Put<Wire>(w, 1); }
  template <class Context>
  static std::tuple<T> Pass(Held& held, Context&) {
    return {held};
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&, T value) {
    Put<Wire>(w, static_cast<Wire>(value));
  }
};

// A field the callee reads and drops, sent as zero.
template <class Wire>
struct Zero : Argument {
  static constexpr size_t kParams = 0;
  struct Held {};
  static void Read(TransportReader& r, Held&) { Get<Wire>(r); }
  static void Sample(TransportWriter& w) { Put<Wire>(w, 0); }
  template <class Context>
  static std::tuple<> Pass(Held&, Context&) {
    return {};
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&) {
    Put<Wire>(w, 0);
  }
};

// A pointer result: the callee's value crosses back, the caller's does not
// go. Taken as read (zero when missing) on a lenient proxy.
template <class T, class Wire = T>
struct Out {
  static constexpr size_t kParams = 1;
  using Held = T;
  static void Read(TransportReader&, Held& held) { held = T{}; }
  static void Sample(TransportWriter&) {}
  template <class Context>
  static std::tuple<T*> Pass(Held& held, Context&) {
    return {&held};
  }
  static bool Answer(TransportWriter& w, const Held& held, oru::result_t) {
    Put<Wire>(w, static_cast<Wire>(held));
    return true;
  }
  template <class Proxy>
  static void Write(TransportWriter&, Proxy&, T*) {}
  using Got = T;
  static bool Take(TransportReader& r, Got& got) {
    got = static_cast<T>(Get<Wire>(r));
    return true;
  }
  template <class Proxy>
  static oru::result_t Prepare(Got&, Proxy&, T*) {
    return oru::sOk;
  }
  static void Give(Got& got, bool, T* out) {
    if (out != nullptr) *out = got;
  }
};

// An 8-bit name as pointer and length.
struct Name : Argument {
  static constexpr size_t kParams = 2;
  using Held = std::vector<uint8_t>;
  static void Read(TransportReader& r, Held& held) { held = r.Bytes(); }
  static void Sample(TransportWriter& w) { w.Bytes(std::vector<uint8_t>{}); }
  template <class Context>
  static std::tuple<const char*, uint32_t> Pass(Held& held, Context&) {
    return {reinterpret_cast<const char*>(held.data()), static_cast<uint32_t>(held.size())};
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&, const char* name, uint32_t length) {
    w.Bytes(name, name == nullptr ? 0 : length);
  }
};

// A byte vector that goes and comes back written.
struct Blob {
  static constexpr size_t kParams = 1;
  using Held = oru::vector_t<uint8_t>;
  static void Read(TransportReader& r, Held& held) { held = ToBlob(r.Bytes()); }
  static void Sample(TransportWriter& w) { w.Bytes(std::vector<uint8_t>{}); }
  template <class Context>
  static std::tuple<Held*> Pass(Held& held, Context&) {
    return {&held};
  }
  static bool Answer(TransportWriter& w, const Held& held, oru::result_t) {
    w.Bytes(FromBlob(held));
    return true;
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&, const Held* blob) {
    w.Bytes(blob == nullptr ? std::vector<uint8_t>{} : FromBlob(*blob));
  }
  using Got = std::vector<uint8_t>;
  static bool Take(TransportReader& r, Got& got) {
    got = r.Bytes();
    return true;
  }
  template <class Proxy>
  static oru::result_t Prepare(Got&, Proxy&, Held*) {
    return oru::sOk;
  }
  static void Give(Got& got, bool ok, Held* blob) {
    if (ok && blob != nullptr) *blob = ToBlob(got);
  }
};

// A 16-bit text that goes and comes back written; the proxy's caller
// gives one.
struct Text {
  static constexpr size_t kParams = 1;
  using Held = oru::string16_t;
  static void Read(TransportReader& r, Held& held) {
    const std::u16string text = r.Text16();
    held = oru::string16_t(text.data(), static_cast<uint32_t>(text.size()));
  }
  static void Sample(TransportWriter& w) { w.Text16(std::u16string()); }
  template <class Context>
  static std::tuple<Held*> Pass(Held& held, Context&) {
    return {&held};
  }
  static bool Answer(TransportWriter& w, const Held& held, oru::result_t) {
    w.Text16(std::u16string(held.data(), held.size()));
    return true;
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&, const Held* text) {
    w.Text16(std::u16string(text->data(), text->size()));
  }
  using Got = std::u16string;
  static bool Take(TransportReader& r, Got& got) {
    got = r.Text16();
    return true;
  }
  template <class Proxy>
  static oru::result_t Prepare(Got&, Proxy&, Held*) {
    return oru::sOk;
  }
  static void Give(Got& got, bool ok, Held* text) {
    if (ok) *text = oru::string16_t(got.data(), static_cast<uint32_t>(got.size()));
  }
};

// A 16-bit text that may be absent (a null pointer).
struct OptionalText : Argument {
  static constexpr size_t kParams = 1;
  struct Held {
    bool given = false;
    std::u16string text;
  };
  static void Read(TransportReader& r, Held& held) {
    held.given = r.U8() != 0;
    held.text = r.Text16();
  }
  static void Sample(TransportWriter& w) { w.U8(0).Text16(std::u16string()); }
  template <class Context>
  static std::tuple<const char16_t*> Pass(Held& held, Context&) {
    return {held.given ? held.text.c_str() : nullptr};
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&, const char16_t* text) {
    w.U8(text != nullptr ? 1 : 0).Text16(text != nullptr ? std::u16string(text) : std::u16string());
  }
};

// One slot: its number, what serves it (a type whose static Call takes the
// target, the call's context and the parameters) and its parameters'
// codecs.
template <uint32_t N, class Handler, class... Codecs>
struct Slot {
  static constexpr uint32_t kSlot = N;
  static constexpr size_t kParams = (size_t{0} + ... + Codecs::kParams);

  // Well-formed arguments of ones, zeros and empty fields, for probes.
  static std::vector<uint8_t> SampleArguments() {
    TransportWriter w;
    (Codecs::Sample(w), ...);
    return w.Take();
  }

  template <class Target, class Context>
  static TransportMessage Serve(Target& target, Context& context, const TransportMessage& call) {
    return ServeWith(target, context, call, std::index_sequence_for<Codecs...>{});
  }

  // `proxy` sends (Call(slot, arguments, answer) gives the result code)
  // and serves the codecs that need it.
  template <Replies Mode, class Proxy, class... P>
  static oru::result_t Call(Proxy& proxy, P&&... params) {
    static_assert(sizeof...(P) == kParams);
    return CallWith<Mode>(proxy, std::forward_as_tuple(params...), std::index_sequence_for<Codecs...>{});
  }

 private:
  using CodecList = std::tuple<Codecs...>;
  static constexpr std::array<size_t, sizeof...(Codecs) + 1> kOffset = [] {
    std::array<size_t, sizeof...(Codecs) + 1> offset{};
    size_t i = 0;
    ((offset[i + 1] = offset[i] + Codecs::kParams, ++i), ...);
    return offset;
  }();

  // f over the parameters codec I stands for.
  template <size_t I, class Tuple, class F>
  static decltype(auto) Params(Tuple& params, F&& f) {
    using C = std::tuple_element_t<I, CodecList>;
    return [&]<size_t... J>(std::index_sequence<J...>) -> decltype(auto) {
      return f(std::get<kOffset[I] + J>(params)...);
    }(std::make_index_sequence<C::kParams>{});
  }

  template <class Target, class Context, size_t... I>
  static TransportMessage ServeWith(Target& target, Context& context, const TransportMessage& call,
                                    std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<typename Codecs::Held...> held{};
    TransportReader r(call.payload);
    (Codecs::Read(r, std::get<I>(held)), ...);
    if (!r.ok()) return Answer(kBadArguments);
    auto params = std::tuple_cat(Codecs::Pass(std::get<I>(held), context)...);
    const oru::result_t rc = std::apply(
        [&](auto&&... p) { return Handler::Call(target, context, std::forward<decltype(p)>(p)...); }, params);
    TransportWriter w;
    if (!(Codecs::Answer(w, std::get<I>(held), rc) && ...)) return Answer(oru::Failed(rc) ? rc : kBadArguments);
    return Answer(rc, std::move(w));
  }

  template <Replies Mode, class Proxy, class Tuple, size_t... I>
  static oru::result_t CallWith(Proxy& proxy, [[maybe_unused]] Tuple params, std::index_sequence<I...>) {
    TransportWriter w;
    (Params<I>(params, [&](auto&&... p) { Codecs::Write(w, proxy, p...); }), ...);
    std::vector<uint8_t> answer;
    const oru::result_t rc = proxy.Call(N, w.Take(), &answer);
    if (Mode == Replies::kWholeOnSuccess && oru::Failed(rc)) return rc;
    TransportReader r(answer);
    [[maybe_unused]] std::tuple<typename Codecs::Got...> got{};
    bool taken = true;
    ((taken = Codecs::Take(r, std::get<I>(got)) && taken), ...);
    const bool ok = taken && r.ok();
    if (Mode != Replies::kAsRead && !ok) return Disconnected();
    oru::result_t prepared = oru::sOk;
    ((prepared = oru::Failed(prepared) ? prepared
                                       : Params<I>(params, [&](auto&&... p) {
                                           return Codecs::Prepare(std::get<I>(got), proxy, p...);
                                         })),
     ...);
    if (oru::Failed(prepared)) return prepared;
    (Params<I>(params, [&](auto&&... p) { Codecs::Give(std::get<I>(got), ok, p...); }), ...);
    return rc;
  }
};

// A slot that answers `Code` whatever comes: what it would carry cannot
// cross.
template <uint32_t N, oru::result_t Code>
struct Refused {
  static constexpr uint32_t kSlot = N;
  static std::vector<uint8_t> SampleArguments() { return {}; }
  template <class Target, class Context>
  static TransportMessage Serve(Target&, Context&, const TransportMessage&) {
    return Answer(Code);
  }
};

// A method of the target served as it is.
template <auto Method>
struct Invoke {
  template <class Target, class Context, class... P>
  static oru::result_t Call(Target& target, Context&, P&&... params) {
    return (target.*Method)(std::forward<P>(params)...);
  }
};

// The slots of one interface.
template <class I, class... Slots>
struct Table {
  using Interface = I;
  static constexpr oru::iid_t kIid = I::iid;
  static constexpr std::array<uint32_t, sizeof...(Slots)> kSlots = {Slots::kSlot...};

  template <class Target, class Context>
  using Entry = TransportMessage (*)(Target&, Context&, const TransportMessage&);

  // What serves `slot`; null when the interface has no such slot.
  template <class Target, class Context>
  static Entry<Target, Context> Find(uint32_t slot) {
    Entry<Target, Context> found = nullptr;
    ((found = slot == Slots::kSlot ? &Slots::template Serve<Target, Context> : found), ...);
    return found;
  }

  static constexpr size_t IndexOf(uint32_t slot) {
    size_t index = sizeof...(Slots), i = 0;
    ((index = Slots::kSlot == slot ? i : index, ++i), ...);
    return index;
  }
  // The entry of slot N.
  template <uint32_t N>
  using At = std::tuple_element_t<IndexOf(N), std::tuple<Slots...>>;

  // Each slot with well-formed arguments.
  static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Samples() {
    return {{Slots::kSlot, Slots::SampleArguments()}...};
  }
};

}  // namespace oru_host::remote
