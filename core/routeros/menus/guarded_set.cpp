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

bool asciiOnly(const GuardedSet& set) {
    QString all = set.id;
    for (const auto& [key, value] : set.opened) all += value;
    for (const auto& [key, value] : set.written) all += value;
    return !containsNonAscii(all);
}

// The record as the router holds it now; none when it is gone.
QCoro::Task<std::optional<RouterRow>> recordNow(CommandExecutorService& channel, GuardedSet set) {
    const QStringList words = MenuSentences(set.path).printWords(MenuQuery{}.where(QStringLiteral(".id"), set.id));
    const RouterRows rows = co_await channel.execute(words);
    for (const RouterRow& row : rows)
        if (rowText(row, QStringLiteral(".id")) == set.id) co_return row;
    co_return std::nullopt;
}

QString randomPart() { return QString::number(QRandomGenerator::global()->generate(), 16); }

// Read and compared just before a plain set: for values a script cannot carry.
QCoro::Task<GuardedSetEnd> setAfterRead(CommandExecutorService& channel, GuardedSet set,
                                        std::function<bool(const RouterRow&)> holdsWrite) {
    const std::optional<RouterRow> before = co_await recordNow(channel, set);
    if (!before) co_return GuardedSetEnd::gone;
    if (!rowHolds(*before, set.opened)) co_return GuardedSetEnd::changed;
    std::exception_ptr failed;
    try {
        co_await channel.execute(MenuSentences(set.path).setWords(set.id, set.written));
        co_return GuardedSetEnd::written;
    } catch (...) {
        // A reply lost after the set left is judged by the record read back.
        failed = std::current_exception();
    }
    if (!writeMayHaveLanded(failed)) std::rethrow_exception(failed);
    std::optional<RouterRow> after;
    try {
        after = co_await recordNow(channel, set);
    } catch (...) {
        // Unread: the set's own failure is the answer.
    }
    if (after && holdsWrite(*after)) co_return GuardedSetEnd::written;
    std::rethrow_exception(failed);
}

} // namespace
} // namespace guarded_set_detail

namespace gsd = guarded_set_detail;

bool rowHolds(const RouterRow& row, const MenuAttributes& attributes) {
    for (const auto& [key, value] : attributes)
        if (rowText(row, key) != value) return false;
    return true;
}

QString guardedSetScript(const GuardedSet& set) {
    const QString menu = gsd::scriptMenu(set.path);
    QStringList held;
    for (const auto& [key, value] : set.opened) {
        if (!gsd::plainKey(key)) return {};
        held << QStringLiteral("([:tostr [%1 get $qmR %2]] = %3)").arg(menu, key, rosQuote(value));
    }
    QString write = menu + QStringLiteral(" set $qmR");
    for (const auto& [key, value] : set.written) {
        if (!gsd::plainKey(key)) return {};
        write += QLatin1Char(' ') + key + QLatin1Char('=') + rosQuote(value);
    }
    const bool narrowed = !set.opened.isEmpty() && !set.opened.first().second.isEmpty();
    const QString find = narrowed ? QStringLiteral("[%1 find where %2=%3]")
                                        .arg(menu, set.opened.first().first, rosQuote(set.opened.first().second))
                                  : QStringLiteral("[%1 find]").arg(menu);
    QString body = QStringLiteral("      ") + write + QStringLiteral("\n      :set qmDone true\n");
    if (!held.isEmpty())
        body = QStringLiteral("    :if (") + held.join(QStringLiteral(" && ")) + QStringLiteral(") do={\n") + body +
               QStringLiteral("    }\n");
    else
        body = body.mid(2);
    return QStringLiteral("# Quillmeade guarded set: written only over what the form was opened on\n"
                          ":local qmId %1\n"
                          ":local qmDone false\n"
                          ":foreach qmR in=%2 do={\n"
                          "  :if ([:tostr $qmR] = $qmId) do={\n"
                          "%3"
                          "  }\n"
                          "}\n"
                          ":if (!$qmDone) do={ :error \"Quillmeade: the record changed since it was read\" }\n")
        .arg(rosQuote(set.id), find, body);
}

QCoro::Task<GuardedSetEnd> runGuardedSet(CommandExecutorService& channel, QString namePrefix, GuardedSet set,
                                         std::function<bool(const RouterRow&)> holdsWrite,
                                         CommandExecutorService* finishing) {
    if (!holdsWrite) holdsWrite = [written = set.written](const RouterRow& row) { return rowHolds(row, written); };
    const QString source = guardedSetScript(set);
    if (source.isEmpty())
        throw AppException(QStringLiteral("A property name of the save cannot be written."), FailureKind::invalidInput);
    if (!gsd::asciiOnly(set)) co_return co_await gsd::setAfterRead(channel, set, holdsWrite);
    std::exception_ptr failed;
    try {
        co_await runTemporaryScript(channel, namePrefix + QLatin1Char('_') + gsd::randomPart(), source, finishing);
        co_return GuardedSetEnd::written;
    } catch (...) {
        // A refusal of the script or a lost reply is judged by the record read back.
        failed = std::current_exception();
    }
    // Another router was selected: nothing more is sent, not even the read.
    if (failureKindOf(failed) == FailureKind::routerSwitched) std::rethrow_exception(failed);
    std::optional<RouterRow> now;
    bool read = false;
    try {
        now = co_await gsd::recordNow(finishing ? *finishing : channel, set);
        read = true;
    } catch (...) {
        // Unread: the run's own failure is the answer.
    }
    if (!read) std::rethrow_exception(failed);
    if (!now) co_return GuardedSetEnd::gone;
    if (holdsWrite(*now)) co_return GuardedSetEnd::written;
    if (!rowHolds(*now, set.opened)) co_return GuardedSetEnd::changed;
    std::rethrow_exception(failed);
}

} // namespace qm
