#pragma once

// A save of one record a form read earlier: the record is written only while it
// still holds what the form was opened on. It is read just before, and the
// check of what was read and the write then run on the router in one temporary
// script, so a save from a screen read before another device changed the record
// never puts that change back.

#include "core/routeros/menus/router_menu.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace qm {

struct GuardedSet {
    // The menu's API path ("/ip/hotspot/user/profile").
    QString path;
    QString id;
    // Whether the record as the router holds it is still what the form was opened on.
    std::function<bool(const RouterRow&)> asOpened;
    // The properties that say so: the script checks that each still holds the
    // text read just before it. The first, when its text is not empty, narrows
    // the script's find (a name or a MAC that picks the record out).
    QStringList compared;
    // What the save writes.
    MenuAttributes written;
    // Whether a record read back after a run whose answer did not come holds
    // the write; each written property as text when not given.
    std::function<bool(const RouterRow&)> holdsWrite;
};

enum class GuardedSetEnd {
    written,
    // The record no longer holds what the form was opened on: nothing was written.
    changed,
    // The record is no longer on the router: nothing was written.
    gone,
};

// The script: finds the record by its id, checks that it holds `held`, sets
// `written`; it fails with ":error" when the record is gone or holds something
// else. Empty when a key is not a plain property name (lower-case letters,
// digits, "-" and ".").
QString guardedSetScript(const QString& path, const QString& id, const MenuAttributes& held,
                         const MenuAttributes& written);

// Whether the row holds each of the attributes, as text.
bool rowHolds(const RouterRow& row, const MenuAttributes& attributes);

// Reads the record, and, when it is there and still as opened, writes it with
// the guarded script, a temporary script named `namePrefix` and a random part
// (two devices never share one). A run that fails is judged by the record read
// back: gone; holding the write (a reply lost after it ran); no longer holding
// what was read (changed); or holding it still, when the run's own failure is
// passed on, as it is when the record cannot be read back. A value that is not
// ASCII cannot go through a script unchanged: then a plain set follows the
// read, and a lost reply is judged the same way. With `finishing`, a script
// once added is run, removed and judged on that lane (see runTemporaryScript).
QCoro::Task<GuardedSetEnd> runGuardedSet(CommandExecutorService& channel, QString namePrefix, GuardedSet set,
                                         CommandExecutorService* finishing = nullptr);

} // namespace qm
