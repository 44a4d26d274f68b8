/*
 * Turns a comment into a note and a list of key/value pairs, and that list back into a comment.
 * parse locates the marker, splits what follows and keeps one entry per key; the readers interpret
 * an entry when asked, so a bad value shows up as none, unknown or 0 and not as a failed parse.
 * Changes go through withRaw, which cleans the value and returns a copy, so the calls chain, as
 * renewed and paused do. The note and the customer's details share one escape scheme. BillingCycle
 * does the date arithmetic for renewals, and toComment decides last what must go to keep within
 * the length budget.
 */
#include "features/pppoe/model/subscriber_meta.h"

#include <QHashFunctions>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace qm {

namespace subscriber_meta_detail {
namespace {

const QString kMarker = QStringLiteral("qm|");

bool isBreak(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// The first "qm|" at the start of the text or right after a space, tab or line
// break; one glued to other text is no marker.
qsizetype findMarker(const QString& text) {
    // A rejected hit moves the search on by one character. In "xqm| qm|st:new" the hit at 1
    // follows "x" and is passed over; the one at 5 follows a space and is returned.
    for (qsizetype at = text.indexOf(kMarker); at >= 0; at = text.indexOf(kMarker, at + 1))
        if (at == 0 || isBreak(text.at(at - 1))) return at;
    return -1;
}

// True for an empty view, so a caller that needs at least one digit has to check the length
// itself, as tryParse does. Digits of other scripts are refused.
bool allDigits(QStringView s) {
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// Absent, unreadable and out-of-range text all come back as none, so a caller can tell them from a
// real 0.
std::optional<qint64> decimal(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The known keys, in the order a comment writes them.
const QStringList& renderOrder() {
    // Built once and kept for the life of the program, so the returned reference stays valid. A
    // key missing here is still written by render, after the known ones.
    static const QStringList order{QStringLiteral("k"),     QStringLiteral("st"), QStringLiteral("exp"),
                                   QStringLiteral("op"),    QStringLiteral("pd"), QStringLiteral("price"),
                                   QStringLiteral("cycle"), QStringLiteral("dl"), QStringLiteral("used"),
                                   QStringLiteral("ph"),    QStringLiteral("nm"), QStringLiteral("adr")};
    return order;
}

using Fields = QList<QPair<QString, QString>>;

// Known keys come out in the fixed order whatever order they are stored in; the rest follow in
// their stored order, so keys this code doesn't know survive a rewrite. Fields zz, exp, k give
// "k:…|exp:…|zz:…". The note is written as passed, so the caller must escape it first.
QString render(const QString& note, const Fields& fields) {
    QStringList pairs;
    for (const QString& key : renderOrder())
        for (const auto& [k, v] : fields)
            if (k == key) pairs << k + QLatin1Char(':') + v;
    for (const auto& [k, v] : fields)
        if (!renderOrder().contains(k)) pairs << k + QLatin1Char(':') + v;
    const QString meta = kMarker + pairs.join(QLatin1Char('|'));
    return note.isEmpty() ? meta : note + QLatin1Char(' ') + meta;
}

void removeKey(Fields& fields, const QString& key) {
    fields.removeIf([&key](const QPair<QString, QString>& f) { return f.first == key; });
}

// The words here must match those kind() compares against, or a written kind reads back as
// unknown. The unknown kind gives an empty text, which nonEmpty turns into none and withRaw into
// removal of the key.
QString kindWire(MetaKind kind) {
    switch (kind) {
    case MetaKind::subscription: return QStringLiteral("sub");
    case MetaKind::prepaid: return QStringLiteral("pre");
    case MetaKind::plan: return QStringLiteral("plan");
    case MetaKind::isolir: return QStringLiteral("isolir");
    case MetaKind::unknown: break;
    }
    return {};
}

// Counterpart of status(), with the same need to stay in step. Note that fresh is spelt "new" in
// the comment.
QString statusWire(MetaStatus status) {
    switch (status) {
    case MetaStatus::fresh: return QStringLiteral("new");
    case MetaStatus::active: return QStringLiteral("active");
    case MetaStatus::expired: return QStringLiteral("expired");
    case MetaStatus::paused: return QStringLiteral("paused");
    case MetaStatus::unknown: break;
    }
    return {};
}

std::optional<QString> nonEmpty(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); }

// The customer's keys: free text, kept escaped in the comment.
bool isFreeText(const QString& key) {
    return key == QLatin1String("nm") || key == QLatin1String("ph") || key == QLatin1String("adr");
}

// The keys the router's script looks for, each followed by ":".
bool endsInScriptKey(QStringView before) {
    for (const char* key : {"st", "exp", "dl", "used", "op"})
        if (before.endsWith(QLatin1String(key))) return true;
    return false;
}

// Near the end of the text mid returns fewer than two characters, so nothing matches. The
// comparison is case-sensitive: "%3a" is ordinary text both when escaping and when unescaping.
bool escapedAt(QStringView text, qsizetype at) {
    const QStringView code = text.mid(at + 1, 2);
    return code == QLatin1String("3A") || code == QLatin1String("7C") || code == QLatin1String("25");
}

// Free text with the marker and the script's "<key>:" words broken up: their
// ":" as "%3A", the "|" of "qm|" as "%7C", and a "%" that would read as one
// of these as "%25". unescapeFree gives the text back as typed.
QString escapeFree(const QString& text) {
    QString out;
    out.reserve(text.size());
    const QStringView t(text);
    // The tests look at the original text around i, not at the output so far. "Shop: 5" becomes
    // "Shop%3A 5", because "Shop" ends in "op", while "Name: 5" is left alone. A typed "%3A"
    // becomes "%253A", so that it reads back as "%3A" and not as ":".
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('%') && escapedAt(t, i))
            out += QLatin1String("%25");
        else if (c == QLatin1Char(':') && endsInScriptKey(t.left(i)))
            out += QLatin1String("%3A");
        else if (c == QLatin1Char('|') && t.left(i).endsWith(QLatin1String("qm")))
            out += QLatin1String("%7C");
        else
            out += c;
    }
    return out;
}

QString unescapeFree(const QString& text) {
    QString out;
    out.reserve(text.size());
    const QStringView t(text);
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t.at(i) == QLatin1Char('%') && escapedAt(t, i)) {
            const QStringView code = t.mid(i + 1, 2);
            out += code == QLatin1String("3A")   ? QLatin1Char(':')
                   : code == QLatin1String("7C") ? QLatin1Char('|')
                                                 : QLatin1Char('%');
            // Steps over the two code characters, so decoded text isn't decoded again: "%253A"
            // gives "%3A" and stops there.
            i += 2;
        } else {
            out += t.at(i);
        }
    }
    return out;
}

// A cluster boundary that also keeps a combining mark on its letter and a
// stacking virama on the consonant after it (Qt's finder splits Myanmar there).
bool cutsCleanly(const QString& note, qsizetype at) {
    // Needs `at` above 0, since the last test reads the character before the cut; cutNote's loop
    // condition ensures that.
    if (at >= note.size()) return true;
    if (note.at(at).isMark()) return false;
    return note.at(at - 1) != QChar(0x1039);
}

// The longest start of the note, ended at a character boundary (never inside
// a surrogate pair or a cluster), that takes at most `room` characters escaped.
QString cutNote(const QString& note, qsizetype room) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, note);
    qsizetype kept = 0;
    // The finder returns -1 once the boundaries run out, which ends the loop. Each candidate is
    // measured after escaping, because an escape turns one character into three: a start of 10
    // characters with one escaped ":" takes 12. If not even the first cluster fits, kept stays 0
    // and the result is empty.
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        if (!cutsCleanly(note, at)) continue;
        if (escapeFree(note.left(at)).size() > room) break;
        kept = at;
    }
    return escapeFree(note.left(kept));
}

} // namespace
} // namespace subscriber_meta_detail

std::optional<BillingCycle> BillingCycle::tryParse(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    CycleUnit unit = CycleUnit::days;
    // The suffix is taken off before the digit check, so "3m" leaves "3", whereas a lone "m"
    // leaves nothing and is refused below.
    if (t.endsWith(QLatin1Char('m')) || t.endsWith(QLatin1Char('M'))) {
        unit = CycleUnit::months;
        t.chop(1);
    }
    // Checked ahead of toInt so that signs and inner spaces are refused: "+5" and "1 m" give none.
    // A count too large for an int is caught by ok.
    if (t.isEmpty() || !subscriber_meta_detail::allDigits(t)) return std::nullopt;
    bool ok = false;
    const int count = t.toInt(&ok);
    if (!ok || count < 1) return std::nullopt;
    return BillingCycle(count, unit);
}

QString BillingCycle::wire() const {
    return unit_ == CycleUnit::months ? QString::number(count_) + QLatin1Char('m') : QString::number(count_);
}

QString BillingCycle::label() const {
    const QString word = unit_ == CycleUnit::months ? QStringLiteral("month") : QStringLiteral("day");
    return QString::number(count_) + QLatin1Char(' ') + word + (count_ == 1 ? QString() : QStringLiteral("s"));
}

QDate BillingCycle::addTo(const QDate& date) const {
    if (unit_ == CycleUnit::days) return date.addDays(count_);
    // Counts months from year 0 with January as 0, so a year's end needs no special case.
    // 2024-12-15 plus 1 month is 24288 + 11 + 1 = 24300, that is year 2025, remainder 0, January.
    const int months = date.year() * 12 + (date.month() - 1) + count_;
    const int year = months / 12;
    const int month = months % 12 + 1;
    const int last = QDate(year, month, 1).daysInMonth();
    // 2024-01-31 plus 1 month lands on 2024-02-29. The original day isn't remembered: another
    // month from there gives 2024-03-29, not the 31st.
    return QDate(year, month, std::min(date.day(), last));
}

// Hashes both fields that equality compares, so equal cycles get equal hashes.
size_t qHash(const BillingCycle& cycle, size_t seed) noexcept {
    return qHashMulti(seed, cycle.count(), int(cycle.unit()));
}

SubscriberMeta SubscriberMeta::parse(const std::optional<QString>& comment) {
    SubscriberMeta meta;
    const QString text = comment.value_or(QString());
    const qsizetype at = subscriber_meta_detail::findMarker(text);
    if (at < 0) {
        // Without a marker the note is taken literally, with no unescaping. toComment mirrors this
        // by writing a note without fields unescaped.
        meta.note_ = text.trimmed();
        return meta;
    }
    meta.note_ = subscriber_meta_detail::unescapeFree(text.left(at).trimmed());
    const QString body = text.mid(at + subscriber_meta_detail::kMarker.size());
    for (const QString& piece : body.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const qsizetype colon = piece.indexOf(QLatin1Char(':'));
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        // The earlier of ":" and "=" separates key from value, and later ones belong to the value:
        // "nm=A:B" splits at 2 into "nm" and "A:B". With neither, both are -1 and the piece is
        // skipped below, as is one that starts with a separator.
        const qsizetype sep = colon < 0 ? equals : equals < 0 ? colon : std::min(colon, equals);
        if (sep <= 0) continue;
        const QString key = piece.left(sep).trimmed();
        if (key.isEmpty()) continue;
        const QString value = piece.mid(sep + 1);
        // Keeps keys unique, which raw and withRaw rely on when they stop at the first match.
        // "st:new|exp:…|st:active" ends with st first and "active" as its value.
        auto found = std::find_if(meta.fields_.begin(), meta.fields_.end(),
                                  [&key](const QPair<QString, QString>& f) { return f.first == key; });
        if (found != meta.fields_.end())
            found->second = value;
        else
            meta.fields_.append({key, value});
    }
    return meta;
}

std::optional<QString> SubscriberMeta::text(const QString& key) const {
    const auto v = raw(key);
    return v ? std::optional<QString>(subscriber_meta_detail::unescapeFree(*v)) : std::nullopt;
}

std::optional<QString> SubscriberMeta::raw(const QString& key) const {
    for (const auto& [k, v] : fields_)
        if (k == key) return v;
    return std::nullopt;
}

// The value is compared exactly, with neither trimming nor case folding, so "Active" or "active "
// counts as unknown.
MetaStatus SubscriberMeta::status() const {
    const auto v = raw(QStringLiteral("st"));
    if (!v) return MetaStatus::unknown;
    if (*v == QLatin1String("new")) return MetaStatus::fresh;
    if (*v == QLatin1String("active")) return MetaStatus::active;
    if (*v == QLatin1String("expired")) return MetaStatus::expired;
    if (*v == QLatin1String("paused")) return MetaStatus::paused;
    return MetaStatus::unknown;
}

MetaKind SubscriberMeta::kind() const {
    const auto v = raw(QStringLiteral("k"));
    if (!v) return MetaKind::unknown;
    if (*v == QLatin1String("sub")) return MetaKind::subscription;
    if (*v == QLatin1String("pre")) return MetaKind::prepaid;
    if (*v == QLatin1String("plan")) return MetaKind::plan;
    if (*v == QLatin1String("isolir")) return MetaKind::isolir;
    return MetaKind::unknown;
}

std::optional<qint64> SubscriberMeta::price() const {
    return subscriber_meta_detail::decimal(raw(QStringLiteral("price")));
}

std::optional<QDate> SubscriberMeta::date(const QString& key) const { return parseDate(raw(key)); }

// A number too large for 64 bits also ends up as 0, which for "dl" means that hasDataLimit reports
// no limit.
qint64 SubscriberMeta::nonNegative(const QString& key) const {
    const auto v = subscriber_meta_detail::decimal(raw(key));
    return v && *v > 0 ? *v : 0;
}

std::optional<QDate> SubscriberMeta::parseDate(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    // The length test comes first because at(4) and at(7) need those positions to exist.
    if (t.size() != 10 || t.at(4) != QLatin1Char('-') || t.at(7) != QLatin1Char('-')) return std::nullopt;
    const QStringView v(t);
    // Keeps signs and spaces away from toInt, so "2024-+1-05" is refused. The validity check after
    // it catches dates such as 2023-02-30.
    if (!subscriber_meta_detail::allDigits(v.mid(0, 4)) || !subscriber_meta_detail::allDigits(v.mid(5, 2)) ||
        !subscriber_meta_detail::allDigits(v.mid(8, 2)))
        return std::nullopt;
    const QDate d(v.mid(0, 4).toInt(), v.mid(5, 2).toInt(), v.mid(8, 2).toInt());
    if (!d.isValid()) return std::nullopt;
    return d;
}

QDate SubscriberMeta::nextExpiry(const std::optional<QDate>& expiry, const BillingCycle& cycle, const QDate& today) {
    // The expiry day itself still counts as running. With expiry 2024-05-10 and a 30-day cycle,
    // renewing on the 10th gives 2024-06-09, so paying early loses no days; on the 11th the count
    // starts from that day and gives 2024-06-10.
    const QDate base = expiry && daysBetween(*expiry, today) < 1 ? *expiry : today;
    return cycle.addTo(base);
}

QString SubscriberMeta::sanitise(const QString& value) {
    QString s = value;
    // A "|" left in a value would end its pair when the comment is parsed again.
    s.replace(QLatin1Char('|'), QLatin1Char('/'));
    s.replace(QLatin1Char('='), QLatin1Char('-'));
    // Runs before the collapsing step, so control characters join the white space around them in
    // one single space.
    for (QChar& c : s)
        if (c.unicode() < 32 || c.unicode() == 127) c = QLatin1Char(' ');
    QString collapsed;
    collapsed.reserve(s.size());
    bool inSpace = false;
    for (QChar c : s) {
        if (c.isSpace()) {
            if (!inSpace) collapsed += QLatin1Char(' ');
            inSpace = true;
        } else {
            collapsed += c;
            inSpace = false;
        }
    }
    while (collapsed.contains(QLatin1String(" -"))) collapsed.replace(QLatin1String(" -"), QLatin1String("-"));
    return collapsed.trimmed();
}

SubscriberMeta SubscriberMeta::withRaw(const QString& key, const std::optional<QString>& value) const {
    SubscriberMeta copy = *this;
    QString clean = value ? sanitise(*value) : QString();
    // Escaping follows sanitising, so it sees the text that will be stored. Pass customer details
    // as typed, from name() and not from raw("nm"): an already escaped value would be escaped a
    // second time.
    if (subscriber_meta_detail::isFreeText(key)) clean = subscriber_meta_detail::escapeFree(clean);
    if (clean.isEmpty()) {
        subscriber_meta_detail::removeKey(copy.fields_, key);
        return copy;
    }
    for (auto& f : copy.fields_)
        if (f.first == key) {
            f.second = clean;
            return copy;
        }
    copy.fields_.append({key, clean});
    return copy;
}

SubscriberMeta SubscriberMeta::withStatus(MetaStatus status) const {
    return withRaw(QStringLiteral("st"), subscriber_meta_detail::nonEmpty(subscriber_meta_detail::statusWire(status)));
}

SubscriberMeta SubscriberMeta::withKind(MetaKind kind) const {
    return withRaw(QStringLiteral("k"), subscriber_meta_detail::nonEmpty(subscriber_meta_detail::kindWire(kind)));
}

SubscriberMeta SubscriberMeta::withExpiry(const QDate& date) const {
    return withRaw(QStringLiteral("exp"), formatDate(date));
}

SubscriberMeta SubscriberMeta::withPauseDate(const QDate& date) const {
    return withRaw(QStringLiteral("pd"), formatDate(date));
}

SubscriberMeta SubscriberMeta::withOriginalProfile(const QString& profile) const {
    return withRaw(QStringLiteral("op"), profile);
}

SubscriberMeta SubscriberMeta::withPrice(qint64 price) const {
    return withRaw(QStringLiteral("price"), QString::number(price));
}

SubscriberMeta SubscriberMeta::withCycle(const BillingCycle& cycle) const {
    return withRaw(QStringLiteral("cycle"), cycle.wire());
}

SubscriberMeta SubscriberMeta::withDataLimitMb(std::optional<qint64> mb) const {
    // A limit below 1 becomes none and so removes the key; plan relies on this to leave "dl" out
    // for a plan without a limit.
    return withRaw(QStringLiteral("dl"), mb && *mb >= 1 ? std::optional<QString>(QString::number(*mb)) : std::nullopt);
}

SubscriberMeta SubscriberMeta::withUsedMb(std::optional<qint64> mb) const {
    return withRaw(QStringLiteral("used"),
                   mb && *mb >= 0 ? std::optional<QString>(QString::number(*mb)) : std::nullopt);
}

SubscriberMeta SubscriberMeta::withName(const QString& name) const { return withRaw(QStringLiteral("nm"), name); }
SubscriberMeta SubscriberMeta::withPhone(const QString& phone) const { return withRaw(QStringLiteral("ph"), phone); }
SubscriberMeta SubscriberMeta::withAddress(const QString& address) const {
    return withRaw(QStringLiteral("adr"), address);
}

SubscriberMeta SubscriberMeta::withDataAllowance(qint64 mb) const {
    if (mb > 0) return withDataLimitMb(mb).withUsedMb(0);
    return without(QStringLiteral("dl")).without(QStringLiteral("used"));
}

SubscriberMeta SubscriberMeta::renewed(const BillingCycle& cycle, qint64 dataLimitMb, const QDate& today) const {
    // The expiry is read from this object before any change, so the new date builds on the old
    // one.
    return withExpiry(nextExpiry(expiry(), cycle, today))
        .withStatus(MetaStatus::active)
        .without(QStringLiteral("op"))
        .withDataAllowance(dataLimitMb);
}

SubscriberMeta SubscriberMeta::paused(const QString& currentProfile, const QDate& today) const {
    SubscriberMeta next = withStatus(MetaStatus::paused).withPauseDate(today);
    // An "op" already present holds the plan from before an earlier change, and overwriting it
    // with the current profile would lose that.
    if (!next.raw(QStringLiteral("op"))) next = next.withOriginalProfile(currentProfile);
    return next;
}

SubscriberMeta SubscriberMeta::resumed(const QDate& today) const {
    SubscriberMeta next = *this;
    const auto pd = pauseDate();
    const auto exp = expiry();
    if (pd && exp) {
        const qint64 days = daysBetween(*pd, today);
        // Paused on 2024-05-10 with expiry 2024-05-20 and resumed on 2024-05-15, the expiry moves
        // 5 days to 2024-05-25. A pause date of today or later leaves it as it is. Removing "pd"
        // afterwards keeps a second resume from adding the days again.
        if (days > 0) next = next.withExpiry(exp->addDays(days));
    }
    return next.withStatus(MetaStatus::active).without(QStringLiteral("pd"));
}

SubscriberMeta SubscriberMeta::plan(const BillingCycle& cycle, qint64 dataLimitMb, qint64 price) {
    return SubscriberMeta().withKind(MetaKind::plan).withPrice(price).withCycle(cycle).withDataLimitMb(dataLimitMb);
}

qsizetype SubscriberMeta::meteringHeadroom() const {
    const auto dl = raw(QStringLiteral("dl"));
    if (!dl || dl->isEmpty()) return 0;
    const auto used = raw(QStringLiteral("used"));
    // Room for "used" to grow to as many digits as "dl"; 6 is the length of "|used:". With dl
    // 10240 and used 0 that is (5 + 6) - (1 + 6) = 4, and with no "used" yet it is the full 11.
    const qsizetype room = (dl->size() + 6) - (used ? used->size() + 6 : 0);
    return std::max<qsizetype>(room, 0);
}

QString SubscriberMeta::toComment() const {
    using subscriber_meta_detail::render;
    if (fields_.isEmpty()) return note_;
    // With the 4 characters of headroom from dl 10240 and used 0, the budget is 251.
    const qsizetype budget = 255 - meteringHeadroom();
    const QString note = subscriber_meta_detail::escapeFree(note_);
    const QString full = render(note, fields_);
    if (full.size() <= budget) return full;
    subscriber_meta_detail::Fields fewer = fields_;
    // Customer details go one at a time, address first and phone last, and the first version that
    // fits is returned. The drops add up in fewer, while fields_ stays untouched. Only when all
    // three are gone is the note shortened.
    for (const char* key : {"adr", "nm", "ph"}) {
        const QString k = QString::fromLatin1(key);
        if (!raw(k)) continue;
        subscriber_meta_detail::removeKey(fewer, k);
        const QString shorter = render(note, fewer);
        if (shorter.size() <= budget) return shorter;
    }
    const QString keys = render(QString(), fewer);
    // The remaining keys outrank the note: when they fill the budget by themselves, they are
    // returned whole and the note is left out.
    if (keys.size() >= budget) return keys;
    // The 1 taken off is the space between note and keys. cutNote gets the unescaped note and
    // escapes the part it keeps, so a cut can't fall inside an escape code.
    const QString cut = subscriber_meta_detail::cutNote(note_, budget - keys.size() - 1);
    return cut.isEmpty() ? keys : cut + QLatin1Char(' ') + keys;
}

qsizetype SubscriberMeta::markerAt(const QString& comment) { return subscriber_meta_detail::findMarker(comment); }

const QStringList& SubscriberMeta::keyOrder() { return subscriber_meta_detail::renderOrder(); }

// Zero padding gives the ten characters that parseDate insists on: 3 May 2024 becomes
// "2024-05-03".
QString SubscriberMeta::formatDate(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace qm
