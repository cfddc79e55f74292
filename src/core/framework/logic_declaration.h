// A logic's registration record, derived from its class: the interfaces it
// serves and the events it sinks come from its LogicImpl list (each entry's
// listing says in which of the record's lists it shows), what it requires,
// may use and fires from the declaration's lists, and the creator from both:
// it constructs the logic and subscribes exactly the sinks marked
// kOnCreation, in list order. What the class cannot say is written by name:
//
//   constinit const LogicRegistration kSchedulerRegistration =
//       DeclareLogic<SchedulerLogic, Fires<bl::ISchedulerEvents>, ChecksSubscriptions<SubscriptionCheck>>(
//           {.clsid = kSchedulerClassId});
//
// Every list is a constant array; an empty list is null, as a written record
// has it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_factory_check.h"
#include "core/framework/logic_registration.h"
#include "runtime/objptr.h"

namespace product_platform {

// The declaration's lists.
template <class... I>
struct Requires {};  // each implemented by exactly one record
template <class... I>
struct MayUse {};  // implemented by at most one record
template <class... E>
struct Fires {};  // fired through the container's dispatchers
// Ids the class's list cannot show (served or sunk by a part of the logic,
// or listed without being sunk at all), each with its listing.
template <unsigned Listing, class... I>
struct AlsoListed {};
// An id without an interface type of its own, for the lists above.
template <uint32_t Iid>
struct Id {
  static constexpr uint32_t iid = Iid;
};
// What a refused subscription of the creator does: Policy::Check(result), or
// Policy::CheckFor<E>(result) where the policy has one (a check naming the
// event's own line), throws to fail the creation. Without it a refusal is traced by the
// bookkeeping and the logic is made anyway.
template <class Policy>
struct ChecksSubscriptions {};
// The refusal fails the creation through the logic factory's check.
struct RefusalFailsCreation {
  static void Check(oru::result_t result) { bl_lib::CheckCreation(result); }
};

// What is written by hand.
struct LogicFacts {
  uint32_t clsid = 0;          // never 0
  const char* name = nullptr;  // null: traces use the class id
};

namespace declaration {

inline constexpr unsigned kRequired = 32;
inline constexpr unsigned kOptional = 64;
inline constexpr unsigned kFired = 128;

struct ListedId {
  uint32_t iid;
  unsigned listing;
};

template <size_t... N>
constexpr std::array<ListedId, (N + ... + 0)> Concat(const std::array<ListedId, N>&... parts) {
  std::array<ListedId, (N + ... + 0)> all{};
  size_t at = 0;
  (([&] {
     for (const ListedId& id : parts) all[at++] = id;
   }()),
   ...);
  return all;
}

template <class T>
struct ItemsOf {
  static constexpr std::array<ListedId, 0> kItems{};
};
template <class I, unsigned L>
struct ItemsOf<Served<I, L>> {
  static constexpr std::array<ListedId, 1> kItems{{{I::iid, (listing::kPublished | listing::kExclusive) & L}}};
};
template <class E, unsigned L>
struct ItemsOf<Sink<E, L>> {
  static constexpr std::array<ListedId, 1> kItems{{{E::iid, (listing::kReceived | listing::kSubscribed) & L}}};
};
template <class... I>
struct ItemsOf<Requires<I...>> {
  static constexpr std::array<ListedId, sizeof...(I)> kItems{{{I::iid, kRequired}...}};
};
template <class... I>
struct ItemsOf<MayUse<I...>> {
  static constexpr std::array<ListedId, sizeof...(I)> kItems{{{I::iid, kOptional}...}};
};
template <class... E>
struct ItemsOf<Fires<E...>> {
  static constexpr std::array<ListedId, sizeof...(E)> kItems{{{E::iid, kFired}...}};
};
template <unsigned L, class... I>
struct ItemsOf<AlsoListed<L, I...>> {
  static constexpr std::array<ListedId, sizeof...(I)> kItems{{{I::iid, L}...}};
};

template <class Entries, class... Facts>
struct Items;
template <class... Entries, class... Facts>
struct Items<EntryList<Entries...>, Facts...> {
  static constexpr auto kAll = Concat(ItemsOf<Entries>::kItems..., ItemsOf<Facts>::kItems...);
};

template <unsigned Mask, auto& All>
constexpr size_t CountOf() {
  size_t count = 0;
  for (const ListedId& id : All) count += (id.listing & Mask) != 0 ? 1 : 0;
  return count;
}

// The ids of one field, ended by 0.
template <unsigned Mask, auto& All>
inline constexpr auto kIdList = [] {
  std::array<uint32_t, CountOf<Mask, All>() + 1> ids{};
  size_t at = 0;
  for (const ListedId& id : All) {
    if ((id.listing & Mask) != 0) ids[at++] = id.iid;
  }
  return ids;
}();

template <unsigned Mask, auto& All>
constexpr const uint32_t* ListOf() {
  if constexpr (CountOf<Mask, All>() == 0) {
    return nullptr;
  } else {
    return kIdList<Mask, All>.data();
  }
}

template <class T>
struct CheckOf {
  static constexpr bool kChecks = false;
};
template <class Policy>
struct CheckOf<ChecksSubscriptions<Policy>> {
  static constexpr bool kChecks = true;
  using Type = Policy;
};

struct IgnoreRefusal {
  static void Check(oru::result_t) {}
};

template <class... Facts>
struct RefusalPolicy {
  using Type = IgnoreRefusal;
};
template <class First, class... Rest>
struct RefusalPolicy<First, Rest...> {
  using Type = typename std::conditional_t<CheckOf<First>::kChecks, CheckOf<First>, RefusalPolicy<Rest...>>::Type;
};

template <class Logic, class Policy, class Entry>
void SubscribeOnCreation(Logic& logic) {
  if constexpr (!Entry::kServed && (Entry::kListing & listing::kOnCreation) != 0) {
    using E = typename Entry::Interface;
    const oru::result_t result = static_cast<LogicBaseImpl&>(logic).template Subscribe<E>(static_cast<E*>(&logic));
    if constexpr (requires { Policy::template CheckFor<E>(result); }) {
      Policy::template CheckFor<E>(result);
    } else {
      Policy::Check(result);
    }
  }
}

template <class Logic, class Policy, class Entries>
struct Creation;
template <class Logic, class Policy, class... Entries>
struct Creation<Logic, Policy, EntryList<Entries...>> {
  static ILogic** Create(ILogic** out, LogicContext* context) {
    oru::objptr_t<Logic> logic(new Logic(context));
    (SubscribeOnCreation<Logic, Policy, Entries>(*logic), ...);
    // What else a made logic must have before it is handed out.
    if constexpr (requires(Logic & l) { l.CompleteCreation(); }) logic->CompleteCreation();
    *out = logic.detach();
    return out;
  }
};

}  // namespace declaration

// The record of `Logic`, from its list, the declaration's lists and `facts`.
template <class Logic, class... Facts>
constexpr LogicRegistration DeclareLogic(LogicFacts facts) {
  using Entries = typename Logic::DeclaredEntries;
  constexpr auto& all = declaration::Items<Entries, Facts...>::kAll;
  using Policy = typename declaration::RefusalPolicy<Facts...>::Type;
  return LogicRegistration{
      .clsid = facts.clsid,
      .requiredInterfaces = declaration::ListOf<declaration::kRequired, all>(),
      .optionalInterfaces = declaration::ListOf<declaration::kOptional, all>(),
      .exclusiveInterfaces = declaration::ListOf<listing::kExclusive, all>(),
      .publishedInterfaces = declaration::ListOf<listing::kPublished, all>(),
      .receivedEvents = declaration::ListOf<listing::kReceived, all>(),
      .subscribedEvents = declaration::ListOf<listing::kSubscribed, all>(),
      .firedEvents = declaration::ListOf<declaration::kFired, all>(),
      .creator = &declaration::Creation<Logic, Policy, Entries>::Create,
      .displayName = facts.name,
  };
}

}  // namespace product_platform
