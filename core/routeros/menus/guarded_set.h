#pragma once

// A save of one record a form read earlier: the record is written only while it
// still holds what the form was opened on. The check and the write run on the
// router in one temporary script, so a save from a screen read before another
// device changed the record never puts that change back.

#include "core/routeros/menus/router_menu.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace qm {

struct GuardedSet {
    // The menu's API path ("/ip/hotspot/user/profile").
    QString path;
    QString id;
    // Properties as the form was opened on them, as the router printed them;
    // each is compared as text. The first, when it is not empty, narrows the
    // script's find (a name or a MAC that picks the record out).
    MenuAttributes opened;
    // What the save writes.
    MenuAttributes written;
};

enum class GuardedSetEnd {
    written,
    // The record no longer holds what the form was opened on: nothing was written.
    changed,
    // The record is no longer on the router: nothing was written.
    gone,
};

// The script: finds the record by its id, compares, sets; it fails with
// ":error" when the record is gone or holds something else. Empty when a key
// is not a plain property name (lower-case letters, digits, "-" and ".").
QString guardedSetScript(const GuardedSet& set);

// Whether the row holds each of the attributes, as text.
bool rowHolds(const RouterRow& row, const MenuAttributes& attributes);

// Runs the guarded set as a temporary script named `namePrefix` and a random
// part (two devices never share one). When the run fails the record is read
// back: gone; holding the write (`holdsWrite`, or each written property as
// text: a reply lost after it ran); not holding what was opened (changed); or
// holding it still, when the run's own failure is passed on, as it is when the
// record cannot be read back. A value that is not ASCII cannot go through a
// script unchanged: then the record is read and compared just before a plain
// set, and a lost reply is judged the same way. With `finishing`, a script
// once added is run, removed and judged on that lane (see runTemporaryScript).
QCoro::Task<GuardedSetEnd> runGuardedSet(CommandExecutorService& channel, QString namePrefix, GuardedSet set,
                                         std::function<bool(const RouterRow&)> holdsWrite = {},
                                         CommandExecutorService* finishing = nullptr);

} // namespace qm
