// The framework's task manager as root operation 46 hands it out
// (core/tm_interfaces.h): one task manager per root, a new object for each
// call of its slots 8 to 10, a new sub-object for each call of an object's
// slots 12 and 13. It is not the framework's own task-manager object that
// the core gets as property 0x23201000: that one has the older framework's
// table, this one the component framework's.
//
// Every call of slots 3 and up (of the task manager, its objects and
// sub-objects) is recorded on the root as Table::Object with the object as
// `self` and the operation's own arguments as words, and answers the failure
// that the root injects for the slot (BelvokRoot::FailOperation), else 0. An
// operation that hands out an object makes none when it fails, and answers
// 0x80000046 for a null out pointer. Objects are counted (not in the module
// object count); after their root went they answer 0 without recording or
// doing anything.
//
// Over the root's profile table (profile_table.h) the operations that
// tm_profile names do their work: slot 7 lists the names in table order,
// slot 8 opens a profile (0x8000004C for an unknown name); a profile answers
// its information of kind 1 (slot 7) and its property "components" (slot 8),
// and hands out its runtime (slot 12, whose slot 11 gives the run state) and
// control (slot 13, whose slot 5 keeps each request in the table), and
// takes a settings change (slot 9: initiator, options, provider, out
// request; the provider's whole record kept in the table, the provider told
// 0 and the options, a request whose wait answers 0 handed out). A
// profile's injected failures answer in place of these. Slot 6 fills the
// settings of "Product" with the host's password protection
// (oru_host/security/password_protection_settings.h). Every other slot,
// and every slot of the objects of slots 9 and 10, only records.
// The framework's own task-manager object reads a profile's schedule into a
// cProfileInfo (slot 2: name, record) and writes it back (slot 3: name,
// record, 0, 0 or -1); slot 3 also takes a whole cProfileConfig (its on/off
// state, level and schedule): 0x80000046 for a null name or record,
// 0x8000005D for a record of another kind, 0x8000004C for an unknown profile.
// Slot 6 (name) deletes a profile; slot 9 (source, new name) adds a copy of
// a profile under a new name (0x800000D1 when that name is taken). A cProfileEx
// read by slot 2 also gets each node's on/off state, level and schedule.
// Slot 2 reads task settings (the "Product" settings, a cBLSettings) through
// the profile's settings reader; slot 10 (name, level, 0, settings) fills
// settings with the defaults of a level from the profile's table; slot 17
// (task id, settings) hands a task new settings, kept by the table
// (ProfileTable::RecordTaskSettings; 0x80000046 for null settings).
// Each state change of slot 7 is also raised as the task manager's
// task-state message (RaiseTaskState), and a task it started is handed to
// the table's task runner (ProfileTable::SetTaskRunner).
// Thread-safe.
#pragma once

#include <cstdint>

#include "belvok_host/profile_table.h"
#include "core/public/tm_interfaces.h"

namespace belvok_host {

class BelvokRoot;

// The task manager's task-state message (class 0xC5F5A72E, id 0x1000) to the
// root's configuration object, where the business logic listens: a
// cProfileBase with the task's type, name, session, error code and state,
// whose length word is 0xFFFFFFFF (a structure). The answer of the delivery;
// 0x8000004B when no record could be made.
oru::result_t RaiseTaskState(BelvokRoot& root, const ProfileStateChange& change);

// Gives root object-table slot 46 its behaviour: *out = the task manager with
// a reference for the caller, 0; 0x80000046 for a null out pointer.
void InstallTaskManager(BelvokRoot& root);

}  // namespace belvok_host
