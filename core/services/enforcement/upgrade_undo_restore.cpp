/*
 * Works through a recorded upgrade item by item and puts the router's tables and theme files back,
 * touching a value only while it still holds what the upgrade left there. undo() sorts the items
 * into removals, restorations, ordering and files, and undoItem passes each one to the method for
 * its kind. Those methods share one UndoRun, whose cached tables must be corrected after a removal
 * or read afresh before ids and positions are trusted again. When a write ends without a reply,
 * verifyAfterSilence reads the table again and verdictOf decides from the rows whether the write
 * landed. The outcome of each item ends up in the restored, failed or skipped list of the result.
 */
#include "core/routeros/command_executor_service.h"
#include "core/scripts/lockout_script.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"
#include "core/services/enforcement/upgrade_undo_service.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"

#include <QHash>

#include <algorithm>

namespace qm {

// Lives in the coroutine frame of undo() and is passed to the steps as a raw pointer, so no step
// may outlive that call.
struct UpgradeUndoService::UndoRun {
    // The rows read per menu; the map keeps its entries in place.
    std::map<QString, QList<UndoRow>> tables;
    // Stays null until undoFile needs it; a record without file items opens no store, and
    // undoCloseQuietly accepts the null.
    std::unique_ptr<UndoFileStore> store;
    // Points at the result undo() is building, so that undoBack can add notes about fields it
    // leaves alone.
    UndoResult* result = nullptr;
};

} // namespace qm

namespace qm::upgrade_undo_restore_detail {
namespace {

const QString kProfiles = QStringLiteral("/ip/hotspot/user/profile");
const QString kScheduler = QStringLiteral("/system/scheduler");

// The files whose contents a record keeps.
const QStringList& themeFileNames() {
    // The list is also the gate in undoIsThemePath: a file whose name is missing here is refused
    // by undoFile with kNotThemeFile, even inside a theme folder.
    static const QStringList kNames = {
        QStringLiteral("login.html"),   QStringLiteral("status.html"),           QStringLiteral("logout.html"),
        QStringLiteral("error.html"),   QStringLiteral("alogin.html"),           QStringLiteral("md5.js"),
        QStringLiteral("radvert.html"), QStringLiteral("redirect.html"),         QStringLiteral("errors.txt"),
        QStringLiteral("theme.json"),   QStringLiteral("quillmeade-version.txt")};
    return kNames;
}

// Fields that an undo may set back to empty.
bool clearable(const QString& field) {
    // A field missing from the recorded row may have been empty or merely not shown. For these
    // fields undoBack writes an empty value; for others it leaves the current value and adds the
    // unknownFields note.
    static const QStringList kFields = {QStringLiteral("on-login"), QStringLiteral("on-logout"),
                                        QStringLiteral("on-event"), QStringLiteral("source"),
                                        QStringLiteral("comment"),  QStringLiteral("prefix"),
                                        QStringLiteral("topics"),   QStringLiteral("lease-script")};
    return kFields.contains(field);
}

// Keeps an absent field apart from an empty one: no value and an empty string compare as
// different, which the comparisons in undoBack and verdictOf depend on.
std::optional<QString> valueOf(const UndoRow& row, const QString& field) {
    if (!row.contains(field)) return std::nullopt;
    return row.value(field);
}

// Returns the index of the row matching `wanted`, or -1. A settings menu has its single row at 0,
// a named menu is searched by name alone, so the other fields may differ, and the remaining menus
// are matched on their canonical text.
int find(const UndoMenu& menu, const UndoItem& item, const QList<UndoRow>& rows, const UndoRow& wanted) {
    if (menu.settings) return rows.isEmpty() ? -1 : 0;
    if (menu.byName) {
        // A recorded row without a name field falls back on the item's key.
        const QString name = wanted.contains(QStringLiteral("name")) ? wanted.value(QStringLiteral("name")) : item.key;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].value(QStringLiteral("name")) == name) return i;
        return -1;
    }
    // Several rows can share one canonical text, so the row that also has the recorded id is
    // preferred over an earlier twin.
    const QString canon = undoCanon(menu.path, wanted);
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].value(QStringLiteral(".id")) == item.id && undoCanon(menu.path, rows[i]) == canon) return i;
    // A row put back by addWords gets a new id from the router, so a match on the text alone has
    // to count as well.
    for (int i = 0; i < rows.size(); ++i)
        if (undoCanon(menu.path, rows[i]) == canon) return i;
    return -1;
}

bool idStillThere(const UndoItem& item, const QList<UndoRow>& rows) {
    // Without this test an empty recorded id would match a row that was read without an id, since
    // value() returns an empty string for a missing key.
    if (item.id.isEmpty()) return false;
    return std::any_of(rows.cbegin(), rows.cend(),
                       [&item](const UndoRow& r) { return r.value(QStringLiteral(".id")) == item.id; });
}

// The id is taken out of the router's row only, so `written` must come without one for the two to
// be equal.
bool sameAsWritten(const UndoRow& row, const UndoRow& written) {
    UndoRow kept = row;
    kept.remove(QStringLiteral(".id"));
    return kept == written;
}

// The row an upgrade added to a table without names: the one with its recorded
// id, or, in a record without ids, the one row holding exactly what it wrote.
// `unclear` when a row like it is there that cannot be told apart from it.
struct AddedRow {
    int at = -1;
    bool unclear = false;
};

// With a recorded id the first row bearing it wins. Without one, a single exact copy wins even if
// similar rows exist, while two exact copies give at = -1 and unclear = true, because nothing
// tells them apart.
AddedRow addedRowOf(const UndoMenu& menu, const UndoItem& item, const QList<UndoRow>& rows) {
    const QString canon = undoCanon(menu.path, item.after);
    bool alike = false;
    QList<int> exact;
    for (int i = 0; i < rows.size(); ++i) {
        // Returned whatever the row now contains; undoAdded compares the contents afterwards and
        // reports a row that was edited.
        if (!item.id.isEmpty() && rows[i].value(QStringLiteral(".id")) == item.id) return {i, false};
        if (undoCanon(menu.path, rows[i]) != canon) continue;
        alike = true;
        if (sameAsWritten(rows[i], item.after)) exact << i;
    }
    // A recorded id that is no longer in the table does not fall back on the exact copies: the
    // answer is then -1, with unclear set if a similar row exists.
    if (item.id.isEmpty() && exact.size() == 1) return {exact.front(), false};
    return {-1, alike};
}

// Whether the row an added item's undo removes is still there.
bool addedStillThere(const UndoItem& item, const QList<UndoRow>& rows) {
    // A recorded id settles it alone. Without one, a single remaining exact copy is enough to say
    // the removal did not happen.
    if (!item.id.isEmpty()) return idStillThere(item, rows);
    return std::any_of(rows.cbegin(), rows.cend(), [&item](const UndoRow& r) { return sameAsWritten(r, item.after); });
}

// In a table without names, the row an upgrade changed: the one with the
// recorded id, still holding `wanted`; in a record without ids, the one row
// holding exactly `wanted` (kUnclearRow when several do). A row only like it
// may be the shop's own.
constexpr int kUnclearRow = -2;

// Callers must test for kUnclearRow before testing for a negative index, because -2 would
// otherwise be taken for "not found".
int ownRow(const UndoMenu& menu, const UndoItem& item, const QList<UndoRow>& rows, const UndoRow& wanted) {
    if (menu.byName || menu.settings) return find(menu, item, rows, wanted);
    int found = -1;
    // The scan goes on after the first hit to learn whether a second exact copy exists; stopping
    // early would pick one of two indistinguishable rows.
    if (item.id.isEmpty()) {
        for (int i = 0; i < rows.size(); ++i) {
            if (!sameAsWritten(rows[i], wanted)) continue;
            if (found >= 0) return kUnclearRow;
            found = i;
        }
        return found;
    }
    const QString canon = undoCanon(menu.path, wanted);
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].value(QStringLiteral(".id")) == item.id && undoCanon(menu.path, rows[i]) == canon) return i;
    return found;
}

// Builds the command from the recorded fields, so a row with name a gives the path plus /add and
// then =name=a. The id is left out because the router assigns its own.
QStringList addWords(const QString& path, const UndoRow& row) {
    QStringList words{path + QStringLiteral("/add")};
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        if (it.key() != QLatin1String(".id")) words << QLatin1Char('=') + it.key() + QLatin1Char('=') + it.value();
    return words;
}

QStringList removeWords(const QString& path, const UndoRow& row) {
    return {path + QStringLiteral("/remove"), QStringLiteral("=.id=") + row.value(QStringLiteral(".id"))};
}

// Recognises a write that was cut off: the file is shorter than the recorded contents and equal to
// their beginning. With 900 bytes recorded, a file holding the first 400 matches, as does an empty
// one; a full-length file does not.
bool tornWriteOf(const std::optional<QByteArray>& now, const std::optional<QByteArray>& recorded) {
    return now && recorded && now->size() < recorded->size() && recorded->startsWith(*now);
}

void debug(const QString& line) { qCDebug(lcEnforcement).noquote() << QStringLiteral("[Undo] ") + line; }

} // namespace
} // namespace qm::upgrade_undo_restore_detail

namespace qm {

// Items without a key are named by their menu path, so the text still says where the failure was.
QString UndoFailure::text() const {
    return (item.key.isEmpty() ? item.menu : item.key) + QStringLiteral(": ") + reason;
}

// True also when nothing failed. The three accepted reasons describe what was found in the table;
// a lost reply, a half-done replacement or another error keeps the undo unfinished.
bool UndoResult::finished() const {
    return std::all_of(failed.cbegin(), failed.cend(), [](const UndoFailure& f) {
        return f.reason == undo_reasons::kChangedByHand || f.reason == undo_reasons::kPartlyBack ||
               f.reason == undo_reasons::kGone;
    });
}

QList<QPair<UndoArea, int>> UndoResult::restoredAreas() const { return undoAreasOf(restored); }

namespace upgrade_undo_restore_detail {
namespace {

// The rows of `item.order` present on the router, in the router's order and in the recorded one.
bool inRecordedOrder(const UndoMenu& menu, const UndoItem& item, const QList<UndoRow>& rows) {
    // Counts rather than a set, because equal rows can occur several times and each recorded one
    // may be matched only once.
    QHash<QString, int> wanted;
    for (const QString& c : item.order) wanted[c] += 1;
    QStringList present;
    for (const UndoRow& r : rows) {
        const QString c = undoCanon(menu.path, r);
        auto it = wanted.find(c);
        if (it == wanted.end() || *it == 0) continue;
        *it -= 1;
        present << c;
    }
    // The second pass reduces the recorded order to the rows that were found. With a, b, c
    // recorded and b, x, a on the router, present is b, a and target is a, b, so the order is not
    // back yet.
    QHash<QString, int> there;
    for (const QString& c : present) there[c] += 1;
    QStringList target;
    for (const QString& c : item.order) {
        auto it = there.find(c);
        if (it == there.end() || *it == 0) continue;
        *it -= 1;
        target << c;
    }
    return present == target;
}

// What `rows` hold of `item`: none when it is as before the upgrade.
std::optional<QString> verdictOf(const UndoMenu& menu, const UndoItem& item, const QList<UndoRow>& rows) {
    // Stands for "the write did not land": this verdict is asked for after a lost reply, so a row
    // still in its upgraded state is reported as silence.
    const QString& silent = undo_reasons::kStoppedAnswering;
    if (item.op == UndoOp::added) {
        // For an added item, being undone means that the row is gone, so finding it is the
        // failure.
        const bool there =
            menu.byName || menu.settings ? find(menu, item, rows, item.after) >= 0 : addedStillThere(item, rows);
        return there ? std::optional(silent) : std::nullopt;
    }
    if (item.op == UndoOp::order) return inRecordedOrder(menu, item, rows) ? std::nullopt : std::optional(silent);
    const bool removed = item.op == UndoOp::removed;
    if (menu.byName || menu.settings) {
        // A removed row is looked up by its earlier name, a changed one by the name it has after
        // the upgrade.
        const int at = find(menu, item, rows, removed ? item.before : item.after);
        if (at < 0) return silent;
        const QStringList fields = removed ? item.before.keys() : item.changedFields();
        for (const QString& f : fields) {
            if (f == QLatin1String(".id")) continue;
            if (valueOf(rows[at], f) != valueOf(item.before, f)) return silent;
        }
        return std::nullopt;
    }
    // Replacing a row in a table without names takes an add and then a remove, so the earlier and
    // the newer row have to be looked for separately.
    const bool back = find(menu, item, rows, item.before) >= 0;
    // Compared with -1 and not with >= 0, so that kUnclearRow also counts as the newer row being
    // present.
    const bool newer = !removed && ownRow(menu, item, rows, item.after) != -1;
    // The add landed and the remove did not. Running the undo again takes the branch in undoBack
    // that removes just the newer row.
    if (back && newer) return undo_reasons::kHalfBack;
    if (back) return std::nullopt;
    return silent;
}

} // namespace
} // namespace upgrade_undo_restore_detail

// Answers for one field of one menu: the login script of a hotspot user profile, when the recorded
// earlier script reports version qm-onlogin-v10. A field without an earlier value is not refused.
bool undoRefusesField(const QString& menu, const QString& field, const std::optional<QString>& before) {
    if (menu != upgrade_undo_restore_detail::kProfiles || field != QLatin1String("on-login") || !before) return false;
    return onLoginVersionOf(*before) == std::optional<QString>(QStringLiteral("qm-onlogin-v10"));
}

// Lets a caller know beforehand that undoBack would leave out a login script. Items in which that
// field did not change are ignored, even if their earlier row holds the refused version.
bool undoRecordHoldsRefused(const UpgradeUndoRecord& record) {
    return std::any_of(record.items.cbegin(), record.items.cend(), [](const UndoItem& i) {
        return i.changedFields().contains(QStringLiteral("on-login")) &&
               undoRefusesField(i.menu, QStringLiteral("on-login"),
                                upgrade_undo_restore_detail::valueOf(i.before, QStringLiteral("on-login")));
    });
}

// Accepts a relative path whose last part is a known theme file and whose parent folder is a theme
// folder. So hotspot/login.html fails on the folder, and login.html alone fails for having one
// part.
bool undoIsThemePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))) return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    // An empty part comes from a doubled or trailing slash. Dot parts are refused because they
    // would make the real folder differ from the one checked below.
    for (const QString& p : parts)
        if (p.isEmpty() || p == QLatin1String("..") || p == QLatin1String(".")) return false;
    if (parts.size() < 2) return false;
    const QString name = parts.last();
    const QString dir = parts.at(parts.size() - 2);
    // Compares the end of the folder name, so a folder with something in front of the theme name
    // is accepted too.
    return dir.endsWith(QLatin1String("quillmeade-theme")) &&
           upgrade_undo_restore_detail::themeFileNames().contains(name);
}

// Reads a menu once per run and afterwards hands out the cached rows, unless `fresh` asks for a
// new read. The caller gets a pointer into the cache, so its edits are seen by later items of the
// same menu.
QCoro::Task<QList<UndoRow>*> UpgradeUndoService::tableOf(UndoRun* run, UndoMenu menu, bool fresh) {
    auto it = run->tables.find(menu.path);
    if (it == run->tables.end() || fresh) {
        QList<UndoRow> rows = co_await read(menu);
        // The iterator is taken anew after the await. If the read throws, this line is not reached
        // and the earlier cached rows remain.
        it = run->tables.insert_or_assign(menu.path, std::move(rows)).first;
    }
    co_return &it->second;
}

// Finds the row, checks that it is unchanged, removes it and mirrors that in the cache. An empty
// return value means the item is undone, a string is the reason it is not.
QCoro::Task<std::optional<QString>> UpgradeUndoService::undoAdded(UndoRun* run, const UndoMenu& menu, UndoItem item) {
    using namespace upgrade_undo_restore_detail;
    QList<UndoRow>* rows = co_await tableOf(run, menu);
    int at = -1;
    if (menu.byName || menu.settings) {
        at = find(menu, item, *rows, item.after);
    } else {
        // A row only like it may be the shop's own: it stays, and the result says so.
        const AddedRow added = addedRowOf(menu, item, *rows);
        if (added.unclear) co_return undo_reasons::kChangedByHand;
        at = added.at;
    }
    // A row that is already gone counts as undone, which lets the same record be run a second
    // time.
    if (at < 0) co_return std::nullopt;
    // A row found by id or by name may have been edited since the upgrade; removing it would lose
    // that edit.
    if (undoCanon(menu.path, rows->at(at)) != undoCanon(menu.path, item.after)) co_return undo_reasons::kChangedByHand;
    const QStringList words = removeWords(menu.path, rows->at(at));
    co_await send(words);
    // Done only after the send returned. If it throws, the cache still shows the row until
    // verifyAfterSilence replaces the table.
    rows->removeAt(at);
    co_return std::nullopt;
}

// Handles changed and removed items in three ways: it adds a row that is missing, replaces a row
// in an ordered table, or sets single fields on a row that is still there.
QCoro::Task<std::optional<QString>> UpgradeUndoService::undoBack(UndoRun* run, const UndoMenu& menu, UndoItem item) {
    using namespace upgrade_undo_restore_detail;
    QList<UndoRow>* rows = co_await tableOf(run, menu);
    const bool removed = item.op == UndoOp::removed;
    if (removed) {
        // The new row is not put into the cache, as its id is not known here. Two identical
        // removed rows are therefore each added when their items follow one another.
        if (find(menu, item, *rows, item.before) < 0) {
            const QStringList words = addWords(menu.path, item.before);
            co_await send(words);
            co_return std::nullopt;
        }
        // Without names, a hit means the whole canonical text matches, so nothing is left to do.
        // With names, a row of the same name may hold other values, and the field comparison below
        // has to run.
        if (!menu.byName) co_return std::nullopt;
    }
    if (!menu.byName && !menu.settings && find(menu, item, *rows, item.before) >= 0) {
        // An earlier run's add landed without its reply: the newer row goes now.
        const int newer = removed ? -1 : ownRow(menu, item, *rows, item.after);
        if (newer == kUnclearRow) co_return undo_reasons::kChangedByHand;
        if (newer >= 0) {
            const QStringList remove = removeWords(menu.path, rows->at(newer));
            co_await send(remove);
            rows->removeAt(newer);
        }
        co_return std::nullopt;
    }
    const int at = removed ? find(menu, item, *rows, item.before) : ownRow(menu, item, *rows, item.after);
    if (at == kUnclearRow) co_return undo_reasons::kChangedByHand;
    if (at < 0) {
        // In such a menu the row cannot be created by an add, so its absence is reported and
        // nothing is sent.
        if (menu.mustExist) co_return undo_reasons::kGone;
        // The id exists but its row no longer matches what the upgrade wrote, so somebody edited
        // it. Adding the earlier row would leave two versions side by side.
        if (!menu.byName && idStillThere(item, *rows)) co_return undo_reasons::kChangedByHand;
        const QStringList words = addWords(menu.path, item.before);
        co_await send(words);
        co_return std::nullopt;
    }
    const UndoRow current = rows->at(at);
    if (menu.ordered) {
        // The recorded row goes in before the current one goes, so a failed
        // add leaves the rule in place.
        UndoRow back = item.before;
        // For these rows the comment and the disabled flag are taken from the current row, and
        // dropped if it has none, so the state they have now survives the replacement.
        if (undoIsPortLimitRow(current))
            for (const QString& f : {QStringLiteral("comment"), QStringLiteral("disabled")}) {
                back.remove(f);
                if (current.contains(f)) back.insert(f, current.value(f));
            }
        const QStringList add = addWords(menu.path, back);
        co_await send(add);
        const QStringList remove = removeWords(menu.path, current);
        co_await send(remove);
        // The added row is missing from the cache, and its position is not restored here;
        // undoOrder reads the table afresh and moves it if the record has an order item.
        rows->removeAt(at);
        co_return std::nullopt;
    }
    QStringList words{menu.path + QStringLiteral("/set")};
    if (!menu.settings) words << QStringLiteral("=.id=") + current.value(QStringLiteral(".id"));
    // Each field is compared three ways. With 2M before and 5M after, a current 5M is set back to
    // 2M, a current 2M needs nothing, and a current 8M was set by hand and stays.
    const QStringList fields = removed ? item.before.keys() : item.changedFields();
    bool byHand = false;
    bool anySet = false;
    for (const QString& f : fields) {
        // The name is what the row was found by and the id belongs to the router, so neither is
        // written.
        if (f == QLatin1String("name") || f == QLatin1String(".id")) continue;
        // The comment of this scheduler entry stays as found, and a difference in it does not
        // count as a change by hand.
        if (f == QLatin1String("comment") && menu.path == kScheduler &&
            current.value(QStringLiteral("name")) == QLatin1String("QM-lockout"))
            continue;
        const std::optional<QString> was = valueOf(item.before, f);
        const std::optional<QString> now = valueOf(current, f);
        if (now == was) continue;
        if (now != valueOf(item.after, f)) {
            byHand = true;
            continue;
        }
        // The current script stays and the note tells the user; the item can still end up as
        // restored, since this is not treated as a failure.
        if (undoRefusesField(menu.path, f, was)) {
            run->result->notes.add(UndoNote::brokenOnLogin);
            continue;
        }
        if (!was && !clearable(f)) {
            run->result->notes.add(UndoNote::unknownFields);
            continue;
        }
        words << QLatin1Char('=') + f + QLatin1Char('=') + was.value_or(QString());
        anySet = true;
    }
    // The collected fields go out in one command, so they are not spread over several writes that
    // could be interrupted in between. With no field collected, nothing is sent.
    if (anySet) co_await send(words);
    // Tells apart a row where some fields went back from one where nothing could be written
    // because of edits by hand.
    if (byHand) co_return anySet ? undo_reasons::kPartlyBack : undo_reasons::kChangedByHand;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpgradeUndoService::undoOrder(UndoRun* run, const UndoMenu& menu, UndoItem item) {
    // A fresh read is needed because rows added or replaced earlier in this run have ids the cache
    // does not know.
    QList<UndoRow>* rows = co_await tableOf(run, menu, true);
    // Rows that are not part of the recorded order are left out of the comparison and are not
    // moved themselves. Equal rows are matched as often as they were recorded.
    QHash<QString, int> wanted;
    for (const QString& c : item.order) wanted[c] += 1;
    QList<QPair<QString, QString>> present; // canonical text, id
    for (const UndoRow& r : *rows) {
        const QString c = undoCanon(menu.path, r);
        auto it = wanted.find(c);
        if (it == wanted.end() || *it == 0) continue;
        *it -= 1;
        present.append({c, r.value(QStringLiteral(".id"))});
    }
    QHash<QString, int> there;
    for (const auto& p : present) there[p.first] += 1;
    QStringList target;
    for (const QString& c : item.order) {
        auto it = there.find(c);
        if (it == there.end() || *it == 0) continue;
        *it -= 1;
        target << c;
    }
    // Fixes one position at a time. With c, a, b present and a, b, c wanted, a is moved before c,
    // giving a, c, b, then b is moved before c, and the last position already fits: two moves.
    for (qsizetype j = 0; j < target.size(); ++j) {
        if (present[j].first == target[j]) continue;
        qsizetype k = j + 1;
        while (k < present.size() && present[k].first != target[j]) ++k;
        if (k >= present.size()) continue;
        const QStringList words{menu.path + QStringLiteral("/move"), QStringLiteral("=numbers=") + present[k].second,
                                QStringLiteral("=destination=") + present[j].second};
        co_await send(words);
        // Repeats the move locally; otherwise the ids used as source and destination in the next
        // round would belong to the wrong positions.
        present.move(k, j);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpgradeUndoService::undoFile(UndoRun* run, UndoItem item) {
    // The path comes from the record and is about to be written or removed, so it is checked
    // before the store is even opened.
    if (!undoIsThemePath(item.key)) co_return undo_reasons::kNotThemeFile;
    if (!run->store) run->store = co_await openStore_();
    const std::optional<QByteArray> now = co_await run->store->readPath(item.key);
    std::optional<QByteArray> recorded;
    if (item.fileBefore) {
        auto decoded =
            QByteArray::fromBase64Encoding(item.fileBefore->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Stops before the file is touched, as damaged contents could neither be compared nor
        // written back.
        if (!decoded) throw AppException(item.key + QStringLiteral(": the recorded contents are not Base64"));
        recorded = *decoded;
    }
    // The file did not exist before the upgrade and does not exist now. Together with the next
    // check this makes a repeated run end without a write.
    if (!item.fileExisted && !now) co_return std::nullopt;
    if (now && item.fileBefore && QString::fromLatin1(now->toBase64()) == *item.fileBefore) co_return std::nullopt;
    // A missing file gets the word "gone" in place of a hash, so it passes the next test only if
    // the record says the same about the state after the upgrade.
    const QString hash = now ? undoFileHash(*now) : QStringLiteral("gone");
    // A write interrupted in an earlier run leaves neither the old nor the new contents. The
    // prefix test keeps that from being taken for an edit by hand, so the write can be repeated.
    if (hash != item.fileAfter && !upgrade_undo_restore_detail::tornWriteOf(now, recorded))
        co_return undo_reasons::kChangedByHand;
    if (!item.fileExisted) {
        co_await run->store->removePath(item.key);
    } else {
        // The file existed but its contents were not kept; writing would replace it with nothing,
        // so the item fails instead.
        if (!recorded) throw AppException(item.key + QStringLiteral(": the record holds no earlier contents"));
        co_await run->store->writePath(item.key, *recorded);
    }
    co_return std::nullopt;
}

// Wider than noAnswer: a connection that closed in the middle of a command also leaves open
// whether the command was carried out.
bool UpgradeUndoService::replyLost(const std::exception_ptr& error) {
    return noAnswer(error) || failureKindOf(error) == FailureKind::connectionClosed;
}

QCoro::Task<std::optional<QString>> UpgradeUndoService::verifyAfterSilence(UndoRun* run, UndoItem item,
                                                                           bool* answered) {
    using namespace upgrade_undo_restore_detail;
    // Files have no menu to read back, so they return at once with `answered` still false, and
    // undo() then stops sending further items.
    const std::optional<UndoMenu> menu = item.op == UndoOp::file ? std::nullopt : undoMenuOf(item.menu);
    if (!menu) co_return undo_reasons::kStoppedAnswering;
    // A restart keeps the router away for about half a minute: a few reads spread over it.
    for (int attempt = 0; attempt < kVerifyReads; ++attempt) {
        if (attempt > 0) co_await delay(clock_, kVerifyPause);
        std::exception_ptr failed;
        try {
            // The fresh read also replaces the cached table, so later items of this menu start
            // from what the router really holds.
            QList<UndoRow>* rows = co_await tableOf(run, *menu, true);
            *answered = true;
            co_return verdictOf(*menu, item, *rows);
        } catch (...) {
            // Kept for use after the handler, because a coroutine cannot await inside a catch
            // block and the loop may have to wait and try again.
            failed = std::current_exception();
        }
        debug((item.key.isEmpty() ? item.menu : item.key) + QStringLiteral(": not read back: ") + failureText(failed));
        // Waiting helps only against silence; another error ends the attempts, again with
        // `answered` false.
        if (!replyLost(failed)) break;
    }
    co_return undo_reasons::kStoppedAnswering;
}

QCoro::Task<std::optional<QString>> UpgradeUndoService::undoItem(UndoRun* run, UndoItem item) {
    std::optional<QString> reason;
    if (item.op == UndoOp::file) {
        reason = co_await undoFile(run, std::move(item));
        co_return reason;
    }
    const std::optional<UndoMenu> menu = undoMenuOf(item.menu);
    // A menu missing from the known list has no rules for finding its rows, so the item fails
    // before anything is sent.
    if (!menu) throw AppException(item.menu + QStringLiteral(" is not a recorded table"), FailureKind::invalidInput);
    switch (item.op) {
    case UndoOp::added: reason = co_await undoAdded(run, *menu, std::move(item)); break;
    case UndoOp::order: reason = co_await undoOrder(run, *menu, std::move(item)); break;
    default: reason = co_await undoBack(run, *menu, std::move(item)); break;
    }
    co_return reason;
}

// Runs after the items. If the lockout script was put back to a version that does not keep
// records, judged by its earlier comment, the entries of the address list qm-lk-state are removed
// as well.
QCoro::Task<> UpgradeUndoService::dropRecordsWithOldLockout(UndoResult* result) {
    qsizetype at = -1;
    for (qsizetype i = 0; i < result->restored.size() && at < 0; ++i) {
        const UndoItem& it = result->restored[i];
        if (it.menu != QLatin1String("/system/script")) continue;
        // The name is taken from the earlier row, then from the later one, then from the key,
        // since a row may lack the field.
        QString name = it.before.value(QStringLiteral("name"));
        if (name.isEmpty()) name = it.after.value(QStringLiteral("name"));
        if (name.isEmpty()) name = it.key;
        if (name == QLatin1String("QM-lockout") &&
            !lockoutScriptKeepsRecords(it.before.value(QStringLiteral("comment"))))
            at = i;
    }
    if (at < 0) co_return;
    std::exception_ptr failed;
    try {
        const QStringList count{QStringLiteral("/ip/firewall/address-list/print"), QStringLiteral("?list=qm-lk-state"),
                                QStringLiteral("=count-only=")};
        const RouterRows counted = co_await send(count);
        // A count that could not be read differs from zero too, so the entries are then listed
        // rather than assumed absent.
        if (CommandExecutorService::countFrom(counted) != std::optional<qint64>(0)) {
            const QStringList ids{QStringLiteral("/ip/firewall/address-list/print"),
                                  QStringLiteral("?list=qm-lk-state"), QStringLiteral("=.proplist=.id")};
            const RouterRows rows = co_await send(ids);
            for (const RouterRow& r : rows) {
                const QStringList remove{QStringLiteral("/ip/firewall/address-list/remove"),
                                         QStringLiteral("=.id=") + rowText(r, QStringLiteral(".id"))};
                co_await send(remove);
            }
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed) co_return;
    upgrade_undo_restore_detail::debug(QStringLiteral("lockout records not removed: ") + failureText(failed));
    // The script itself is back, but its clean-up is not complete, so the item moves from restored
    // to failed and the result reports it.
    const UndoItem item = result->restored.takeAt(at);
    result->failed << UndoFailure{item,
                                  noAnswer(failed) ? undo_reasons::kStoppedAnswering : enforcementFailure(failed)};
}

QCoro::Task<UndoResult> UpgradeUndoService::undo(UpgradeUndoRecord record, std::function<bool(const UndoItem&)> skip) {
    UndoResult result;
    result.notes = record.notes;
    // Applies only if both ids are known. Nothing is sent to a router other than the recorded one;
    // each item is returned as failed.
    if (!routerId_.isEmpty() && !record.routerId.isEmpty() && routerId_ != record.routerId) {
        for (const UndoItem& i : record.items) result.failed << UndoFailure{i, undo_reasons::kStoppedAnswering};
        co_return result;
    }
    QList<UndoItem> added;
    QList<UndoItem> back;
    QList<UndoItem> orders;
    QList<UndoItem> files;
    for (const UndoItem& i : record.items) {
        // Order items are not offered to `skip`; undoOrder sorts just the rows that are present,
        // so skipped rows do no harm to it.
        if (skip && i.op != UndoOp::order && skip(i)) {
            result.skipped << i;
            continue;
        }
        switch (i.op) {
        case UndoOp::added: added << i; break;
        case UndoOp::order: orders << i; break;
        case UndoOp::file: files << i; break;
        default: back << i; break;
        }
    }
    // Added rows are removed in reverse menu order and earlier rows put back in forward order:
    // indexes 0, 2, 1 run as 2, 1, 0 here and as 0, 1, 2 below. The stable sort keeps the record's
    // order within a menu.
    std::stable_sort(added.begin(), added.end(), [](const UndoItem& a, const UndoItem& b) {
        return undoMenuIndex(a.menu) > undoMenuIndex(b.menu);
    });
    std::stable_sort(back.begin(), back.end(), [](const UndoItem& a, const UndoItem& b) {
        return undoMenuIndex(a.menu) < undoMenuIndex(b.menu);
    });
    // Ordering has to follow the restorations, because a row that has not been added back yet
    // could not be moved into place.
    const QList<UndoItem> work = added + back + orders + files;

    UndoRun run;
    run.result = &result;
    bool stopped = false;
    for (const UndoItem& item : work) {
        if (stopped) {
            result.failed << UndoFailure{item, undo_reasons::kStoppedAnswering};
            continue;
        }
        std::optional<QString> reason;
        std::exception_ptr failed;
        try {
            reason = co_await undoItem(&run, item);
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            // Just a lost reply can stop the run. After another error the item fails with its
            // reason and the next one is tried.
            stopped = replyLost(failed);
            reason = stopped ? undo_reasons::kStoppedAnswering : enforcementFailure(failed);
            upgrade_undo_restore_detail::debug((item.key.isEmpty() ? item.menu : item.key) + QStringLiteral(": ") +
                                               failureText(failed));
        }
        // A write may land without its reply: the router says how far it got,
        // and the rest goes on once it answers again.
        if (failed && stopped) {
            bool answered = false;
            // The verdict replaces the provisional reason: without a reason the write did land and
            // the item counts as restored. The run resumes as soon as one read was answered.
            reason = co_await verifyAfterSilence(&run, item, &answered);
            stopped = !answered;
        }
        if (reason)
            result.failed << UndoFailure{item, *reason};
        else
            result.restored << item;
    }
    co_await undoCloseQuietly(std::move(run.store));
    // Needs a router that answers, and the complete restored list, so it comes last.
    if (!stopped) co_await dropRecordsWithOldLockout(&result);
    co_return result;
}

} // namespace qm
