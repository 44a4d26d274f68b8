/*
 * Gives the simulated router handlers for log lines and hotspot counter resets, and filters that
 * make chosen sentences go wrong. A filter gets the sentence and next(), which runs the rest of
 * the chain: throwing before next() keeps the command from taking effect, while work after it sees
 * the finished reply. Filters that act on removals resolve the named rows through targetsOf before
 * calling next(), while the rows are still in the table. Counters and scripts live behind shared
 * pointers, so their state carries over from one sentence to the next.
 */
#include "tools/routersim/sim_voucher_lists.h"

namespace qm::sim {

namespace sim_voucher_lists_detail {
namespace {

const QString kId = QStringLiteral(".id");

// The rows a "=.id=" or "=numbers=" list names (ids or key values), in list order.
QList<SimItem> targetsOf(const SimRouter& router, const QString& path, const SimRequest& req) {
    QString list = req.attribute(kId).value_or(QString());
    if (list.isEmpty()) list = req.attribute(QStringLiteral("numbers")).value_or(QString());
    const QString key = router.menuSpec(path).keyField;
    const QList<SimItem> rows = router.items(path);
    QList<SimItem> out;
    for (const QString& ref : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        for (const SimItem& row : rows) {
            // A row without the key field matches by id only. Each reference takes the first
            // fitting row, an unknown one is dropped silently, and one named twice gives its row
            // twice.
            if (row.value(kId) == ref || (!key.isEmpty() && row.contains(key) && row.value(key) == ref)) {
                out << row;
                break;
            }
        }
    }
    return out;
}

SimReply logLine(SimRouter& router, const SimRequest& req, const QString& level) {
    const auto message = req.attribute(QStringLiteral("message"));
    if (!message) throw SimTrap(QStringLiteral("missing value for message"));
    router.addItem(QStringLiteral("/log"), {{QStringLiteral("topics"), QStringLiteral("script,") + level},
                                            {QStringLiteral("message"), *message}});
    return SimRouter::doneReply();
}

SimReply resetUserCounters(SimRouter& router, const SimRequest& req) {
    const QString path = QStringLiteral("/ip/hotspot/user");
    const QList<SimItem> targets = targetsOf(router, path, req);
    // Traps only when no reference matched; with some unknown ones among them, the rows found are
    // still reset.
    if (targets.isEmpty()) throw SimTrap(QStringLiteral("no such item"));
    for (const SimItem& t : targets) {
        SimItem zero;
        for (const char* counter : {"bytes-in", "bytes-out", "packets-in", "packets-out"})
            zero.insert(QString::fromLatin1(counter), QStringLiteral("0"));
        zero.insert(QStringLiteral("uptime"), QStringLiteral("0s"));
        router.updateItem(path, t.value(kId), zero);
    }
    return SimRouter::doneReply();
}

bool holdsWord(const SimRequest& req, const QString& word) {
    if (word.isEmpty()) return true;
    // Index 0 is left out because it holds the command, which the caller compares on its own.
    for (qsizetype i = 1; i < req.words.size(); ++i)
        if (req.words.at(i) == word) return true;
    return false;
}

QString upperMac(const QString& mac) { return mac.trimmed().toUpper(); }

} // namespace
} // namespace sim_voucher_lists_detail

void installVoucherListHandlers(SimRouter& router) {
    for (const char* level : {"info", "warning", "error", "debug"}) {
        const QString name = QString::fromLatin1(level);
        router.setHandler(QStringLiteral("/log/") + name, [name](SimRouter& r, const SimRequest& req) {
            return sim_voucher_lists_detail::logLine(r, req, name);
        });
    }
    router.setHandler(QStringLiteral("/ip/hotspot/user/reset-counters"), &sim_voucher_lists_detail::resetUserCounters);
}

QStringList simLogMessages(const SimRouter& router, const QString& level) {
    QStringList out;
    for (const SimItem& row : router.items(QStringLiteral("/log"))) {
        // Topics are compared as whole comma-separated parts, so "error" finds "script,error" but
        // not a topic that merely contains the word.
        if (!level.isEmpty() && !row.value(QStringLiteral("topics")).split(QLatin1Char(',')).contains(level)) continue;
        out << row.value(QStringLiteral("message"));
    }
    return out;
}

int trapNthSentence(SimRouter& router, QString command, QString word, int nth, QString message) {
    auto seen = std::make_shared<int>(0);
    return router.addFilter([=](SimRouter&, const SimRequest& req, const std::function<SimReply()>& next) {
        // The count goes up only when command and word both fit, thanks to the short circuit. With
        // nth 2 the first match runs, the second traps, and the third counts 3 and runs again.
        if (req.command == command && sim_voucher_lists_detail::holdsWord(req, word) && ++*seen == nth)
            throw SimTrap(message);
        return next();
    });
}

int limitPrintedRows(SimRouter& router, QString path, std::function<int(int nth, int total)> rows) {
    auto prints = std::make_shared<int>(0);
    return router.addFilter([=](SimRouter&, const SimRequest& req, const std::function<SimReply()>& next) {
        SimReply reply = next();
        if (req.path != path || req.verb != QLatin1String("print") || req.countOnly) return reply;
        // The reply is its "!re" sentences, then "!done".
        qsizetype total = 0;
        while (total < reply.size() && reply.at(total).value(0) == QLatin1String("!re")) ++total;
        // The callback's number is held within 0 and total. Of 5 rows with 2 to keep, indices 2 to
        // 4 go and "!done" stays; an answer of 9 keeps all 5.
        const int keep = std::clamp(rows(++*prints, int(total)), 0, int(total));
        reply.erase(reply.begin() + keep, reply.begin() + total);
        return reply;
    });
}

int refuseRemoval(SimRouter& router, QString path, QString field, QString value) {
    return router.addFilter([=](SimRouter& r, const SimRequest& req, const std::function<SimReply()>& next) {
        if (req.path == path && req.verb == QLatin1String("remove")) {
            for (const SimItem& row : sim_voucher_lists_detail::targetsOf(r, path, req))
                if (row.value(field) == value) throw SimTrap(kSimRemoveRefusal);
        }
        return next();
    });
}

int keepLoggingBackIn(SimRouter& router, QString user, QString mac, QString address) {
    const QString path = QStringLiteral("/ip/hotspot/active");
    return router.addFilter([=](SimRouter& r, const SimRequest& req, const std::function<SimReply()>& next) {
        if (req.path != path || req.verb != QLatin1String("remove")) return next();
        // Taken before next(), since the sessions can no longer be found once they are removed. If
        // the removal traps, the exception leaves here and no new session is added.
        const QList<SimItem> leaving = sim_voucher_lists_detail::targetsOf(r, path, req);
        SimReply reply = next();
        for (const SimItem& s : leaving) {
            if (s.value(QStringLiteral("user")) != user ||
                sim_voucher_lists_detail::upperMac(s.value(QStringLiteral("mac-address"))) !=
                    sim_voucher_lists_detail::upperMac(mac))
                continue;
            r.addItem(path, {{QStringLiteral("user"), user},
                             {QStringLiteral("mac-address"), mac},
                             {QStringLiteral("address"), address},
                             {QStringLiteral("uptime"), QStringLiteral("0s")},
                             {QStringLiteral("bytes-in"), QStringLiteral("0")},
                             {QStringLiteral("bytes-out"), QStringLiteral("0")},
                             {QStringLiteral("server"), QStringLiteral("hotspot1")}});
            r.addItem(QStringLiteral("/ip/hotspot/cookie"),
                      {{QStringLiteral("user"), user}, {QStringLiteral("mac-address"), mac}});
        }
        return reply;
    });
}

std::shared_ptr<SimFetchScript> scriptFetches(SimRouter& router, QList<SimFetchAnswer> answers) {
    auto script = std::make_shared<SimFetchScript>();
    script->answers = std::move(answers);
    // The filter holds only a weak pointer, so the caller owns the script; once it is dropped,
    // lock() gives null and fetches pass to next().
    std::weak_ptr<SimFetchScript> weak = script;
    script->filterId =
        router.addFilter([weak](SimRouter&, const SimRequest& req, const std::function<SimReply()>& next) {
            auto s = weak.lock();
            if (!s || req.command != QLatin1String("/tool/fetch") ||
                req.attribute(QStringLiteral("output")) != QStringLiteral("user"))
                return next();
            SimItem request;
            for (const auto& [k, v] : req.attributes) request.insert(k, v);
            // Recorded before an answer is chosen, so trapped and unanswered fetches are listed
            // too.
            s->requests << request;
            if (s->answers.isEmpty()) return SimReply{};
            // With answers A and B the fetches get A, B, B and so on, because the last entry is
            // copied rather than taken.
            const SimFetchAnswer a = s->answers.size() > 1 ? s->answers.takeFirst() : s->answers.first();
            switch (a.kind) {
            case SimFetchAnswer::Kind::silence: return SimReply{};
            case SimFetchAnswer::Kind::trap: throw SimTrap(a.text);
            case SimFetchAnswer::Kind::body: break;
            }
            SimReply reply{{QStringLiteral("!re"), QStringLiteral("=status=connecting")}};
            const int pieces = std::max(1, a.pieces);
            // Rounded up so that the pieces cover the whole text: 10 characters in 3 pieces give a
            // step of 4 and parts of 4, 4 and 2. For 2 characters in 5 pieces the step is 1 and
            // the last three parts are empty, yet each row is still sent.
            const qsizetype step = (a.text.size() + pieces - 1) / pieces;
            for (int i = 0; i < pieces; ++i) {
                const QString part = a.text.mid(i * step, step);
                QStringList row{QStringLiteral("!re")};
                if (i == pieces - 1) row << QStringLiteral("=status=finished");
                row << QStringLiteral("=data=") + part;
                reply << row;
            }
            reply << QStringList{QStringLiteral("!done")};
            return reply;
        });
    return script;
}

} // namespace qm::sim
