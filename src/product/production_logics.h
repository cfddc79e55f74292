// The production tables: every subsystem's logics, in the inventory's order
// (logic_registration.h).
#pragma once

#include "core/framework/logic_registration.h"

namespace bl_lib {

// What one subsystem makes for another (the product update's download task
// and addresses' resolver, the report database's caches, ...), wired into
// the slots the others read; ListProductionLogics calls it first.
void WireProductionMakers();
// Every subsystem's RegisterXLogics in turn.
void ListProductionLogics(LogicList& list);
// The records ListProductionLogics lists, once.
const LogicList& ProductionLogics();
// The listed records that the inventory names, each table in inventory
// order. Built on first use.
const RegistrationTables& ProductionTables();
// RegisterLogics of the production tables.
void RegisterLogics();

}  // namespace bl_lib
