#include "core/routeros/menus/guarded_set.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/system_menus.h"
#include "core/utils/app_exception.h"
#include "core/utils/routeros_quote.h"
#include "core/utils/text_guards.h"

#include <QRandomGenerator>

#include <optional>

namespace qm {

namespace guarded_set_detail {
namespace {

bool plainKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (const QChar c : key)
        if (!(c.isLower() || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.'))) return false;
    return true;
}

// "/ip/hotspot/user/profile" as a script writes it: "/ip hotspot user profile".
QString scriptMenu(const QString& path) {
    QString out = path;
    for (qsizetype i = 1; i < out.size(); ++i)
        if (out.at(i) == QLatin1Char('/')) out[i] = QLatin1Char(' ');
    return out;
}

bool asciiOnly(const QString& id, const MenuAttributes& held, const MenuAttributes& written) {
    QString all = id;
    for (const auto& [key, value] : held) all += value;
    for (const auto& [key, value] : written) all += value;
    return !containsNonAscii(all);
}

// The properties a guarded set reads: the id, those compared and those written.
QStringList readKeys(const GuardedSet& set) {
    QStringList keys{QStringLiteral(".id")};
    for (const QString& key : set.compared)
        if (!keys.contains(key)) keys << key;
    for (const auto& [key, value] : set.written)
        if (!keys.contains(key)) keys << key;
    return keys;
}

// The record as the router holds it now; none when it is gone.
QCoro::Task<std::optional<RouterRow>> recordNow(CommandExecutorService& channel, QString path, QString id,
                                                QStringList keys) {
    const QStringList words =
        MenuSentences(path).printWords(MenuQuery{}.where(QStringLiteral(".id"), id).only(std::move(keys)));
    const RouterRows rows = co_await channel.execute(words);
    for (const RouterRow& row : rows)
        if (rowText(row, QStringLiteral(".id")) == id) co_return row;
    co_return std::nullopt;
}

QString randomPart() { return QString::number(QRandomGenerator::global()->generate(), 16); }

} // namespace
} // namespace guarded_set_detail

namespace gsd = guarded_set_detail;

bool rowHolds(const RouterRow& row, const MenuAttributes& attributes) {
    for (const auto& [key, value] : attributes)
        if (rowText(row, key) != value) return false;
    return true;
}

QString guardedSetScript(const QString& path, const QString& id, const MenuAttributes& held,
                         const MenuAttributes& written) {
    const QString menu = gsd::scriptMenu(path);
    QStringList checks;
    for (const auto& [key, value] : held) {
        if (!gsd::plainKey(key)) return {};
        checks << QStringLiteral("([:tostr [%1 get $qmR %2]] = %3)").arg(menu, key, rosQuote(value));
    }
    QString write = menu + QStringLiteral(" set $qmR");
    for (const auto& [key, value] : written) {
        if (!gsd::plainKey(key)) return {};
        write += QLatin1Char(' ') + key + QLatin1Char('=') + rosQuote(value);
    }
    const bool narrowed = !held.isEmpty() && !held.first().second.isEmpty();
    const QString find =
        narrowed ? QStringLiteral("[%1 find where %2=%3]").arg(menu, held.first().first, rosQuote(held.first().second))
                 : QStringLiteral("[%1 find]").arg(menu);
    const QString body = checks.isEmpty() ? QStringLiteral("    ") + write + QStringLiteral("\n    :set qmDone true\n")
                                          : QStringLiteral("    :if (") + checks.join(QStringLiteral(" && ")) +
                                                QStringLiteral(") do={\n      ") + write +
                                                QStringLiteral("\n      :set qmDone true\n    }\n");
    return QStringLiteral("# Quillmeade guarded set: written only over what was read just before\n"
                          ":local qmId %1\n"
                          ":local qmDone false\n"
                          ":foreach qmR in=%2 do={\n"
                          "  :if ([:tostr $qmR] = $qmId) do={\n"
                          "%3"
                          "  }\n"
                          "}\n"
                          ":if (!$qmDone) do={ :error \"Quillmeade: the record changed since it was read\" }\n")
        .arg(rosQuote(id), find, body);
}

QCoro::Task<GuardedSetEnd> runGuardedSet(CommandExecutorService& channel, QString namePrefix, GuardedSet set,
                                         CommandExecutorService* finishing) {
    const std::function<bool(const RouterRow&)> holdsWrite =
        set.holdsWrite ? set.holdsWrite
                       : [written = set.written](const RouterRow& row) { return rowHolds(row, written); };
    const QStringList keys = gsd::readKeys(set);
    const std::optional<RouterRow> before = co_await gsd::recordNow(channel, set.path, set.id, keys);
    if (!before) co_return GuardedSetEnd::gone;
    if (set.asOpened && !set.asOpened(*before)) co_return GuardedSetEnd::changed;
    MenuAttributes held;
    for (const QString& key : set.compared) held.append({key, rowText(*before, key)});
    const QString source = guardedSetScript(set.path, set.id, held, set.written);
    if (source.isEmpty())
        throw AppException(QStringLiteral("A property name of the save cannot be written."), FailureKind::invalidInput);
    const bool script = gsd::asciiOnly(set.id, held, set.written);
    std::exception_ptr failed;
    try {
        if (script)
            co_await runTemporaryScript(channel, namePrefix + QLatin1Char('_') + gsd::randomPart(), source, finishing);
        else
            // Text a script would carry changed goes as a plain set, right after the read.
            co_await channel.execute(MenuSentences(set.path).setWords(set.id, set.written));
        co_return GuardedSetEnd::written;
    } catch (...) {
        // A refusal or a lost reply is judged by the record read back.
        failed = std::current_exception();
    }
    // Another router was selected: nothing more is sent, not even the read.
    if (failureKindOf(failed) == FailureKind::routerSwitched) std::rethrow_exception(failed);
    // A plain set refused outright did not land.
    if (!script && !writeMayHaveLanded(failed)) std::rethrow_exception(failed);
    std::optional<RouterRow> now;
    bool read = false;
    try {
        now = co_await gsd::recordNow(script && finishing ? *finishing : channel, set.path, set.id, keys);
        read = true;
    } catch (...) {
        // Unread: the write's own failure is the answer.
    }
    if (!read) std::rethrow_exception(failed);
    if (!now) co_return GuardedSetEnd::gone;
    if (holdsWrite(*now)) co_return GuardedSetEnd::written;
    if (!rowHolds(*now, held)) co_return GuardedSetEnd::changed;
    std::rethrow_exception(failed);
}

} // namespace qm
