// What the balloon queue and the UI notification queue share about their
// per-client queues: a client's queue is made on first sight, and the first
// client takes over the queue kept while there was none.
#pragma once

#include <memory>

#include "core/public/ui_sessions.h"
#include "runtime/vector.h"

namespace ui_bridge {

// Under the owner's lock. `unbound` is the queue of no client; after the first
// client took it, a fresh one stands in.
template <class Map, class Queue>
void BindClientQueue(Map& clients, std::shared_ptr<Queue>& unbound, const GuiId& id) {
  if (clients.count(id) != 0) return;
  auto queue = std::make_shared<Queue>();
  if (clients.empty()) std::swap(queue, unbound);
  queue->guiId = id.value();
  clients.emplace(id, std::move(queue));
}

// Binds every client of the provider's active UI sessions (a null provider or
// a failing call binds none).
template <class Bind>
void BindUiSessions(product_platform::IUiSessionsProvider* provider, Bind&& bind) {
  oru::types::vector_t<UiSessionInfo> sessions;
  if (provider == nullptr || provider->GetUiSessions(&sessions) < 0) return;
  for (const UiSessionInfo& session : sessions) bind(session.guiId);
}

}  // namespace ui_bridge
