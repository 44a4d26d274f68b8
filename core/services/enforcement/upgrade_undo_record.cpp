/*
 * Describes the router tables an undo snapshot reads, turns reply rows into recorded rows, and
 * gives rows and record files stable texts to compare and sort by. The table list from undoMenus
 * drives it: printWords builds a request from an entry, undoRowOf filters the reply with that same
 * entry, and undoRecordedRow stores the result as an UndoRow. From such a row undoCanon makes a
 * text of its content and undoKeyOf a readable label. The file hash and the record names stand
 * apart from that path.
 */
#include "core/services/enforcement/upgrade_undo_record.h"

#include "core/scripts/lockout_script.h"
#include "core/scripts/port_limit_script.h"
#include "core/scripts/rent_network.h"
#include "core/utils/ordered_json.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm::upgrade_undo_record_detail {
namespace {

// Nothing is trimmed, so a space after a comma would become part of a field name and that name
// would then match no property.
QStringList split(const char* fields) { return QString::fromLatin1(fields).split(QLatin1Char(',')); }

UndoMenu menu(const char* path, std::optional<QStringList> fields) {
    UndoMenu m;
    m.path = QString::fromLatin1(path);
    m.fields = std::move(fields);
    return m;
}

// Anything other than true or yes, empty text included, counts as off.
bool flagOn(const QString& text) {
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

} // namespace
} // namespace qm::upgrade_undo_record_detail

namespace qm {

// The fallback stands in only for an absent key; a property stored with empty text returns that
// empty text.
QString UndoRow::value(const QString& key, const QString& fallback) const {
    const qsizetype i = indexOf(key);
    return i < 0 ? fallback : properties_.at(i).second;
}

// Going through indexOf keeps each name unique, which operator== relies on.
void UndoRow::insert(const QString& key, const QString& value) {
    const qsizetype i = indexOf(key);
    if (i < 0)
        properties_.append({key, value});
    else
        properties_[i].second = value;
}

// The reference points into the list, so use it before the next insert or remove on this row,
// which may move the elements.
QString& UndoRow::operator[](const QString& key) {
    qsizetype i = indexOf(key);
    if (i < 0) {
        properties_.append({key, QString()});
        i = properties_.size() - 1;
    }
    return properties_[i].second;
}

void UndoRow::remove(const QString& key) {
    if (const qsizetype i = indexOf(key); i >= 0) properties_.removeAt(i);
}

QStringList UndoRow::keys() const {
    QStringList out;
    out.reserve(properties_.size());
    for (const Property& p : properties_) out << p.first;
    return out;
}

// Names are unique within a row, so equal sizes plus a match for each property here prove that the
// other row holds nothing extra.
bool UndoRow::operator==(const UndoRow& other) const {
    if (size() != other.size()) return false;
    for (const Property& p : properties_) {
        const qsizetype i = other.indexOf(p.first);
        if (i < 0 || other.properties_.at(i).second != p.second) return false;
    }
    return true;
}

qsizetype UndoRow::indexOf(const QString& key) const {
    for (qsizetype i = 0; i < properties_.size(); ++i)
        if (properties_.at(i).first == key) return i;
    return -1;
}

QStringList UndoMenu::printWords() const {
    QStringList words{path + QStringLiteral("/print")};
    words << query;
    // A proplist limits the reply to the names in it, so .id has to be asked for explicitly. For
    // /interface/list the word is "=.proplist=.id,name,comment". With readAll the router sends
    // every property and undoRowOf still cuts the row down to the listed fields.
    if (fields && !readAll) words << QStringLiteral("=.proplist=.id,") + fields->join(QLatin1Char(','));
    return words;
}

const QList<UndoMenu>& undoMenus() {
    using namespace upgrade_undo_record_detail;
    // Built once on first use and constant afterwards, so the returned reference stays valid for
    // the rest of the program.
    static const QList<UndoMenu> kMenus = [] {
        QList<UndoMenu> out;
        const auto add = [&out](UndoMenu m, auto&& flags) {
            flags(m);
            out << m;
        };
        add(menu("/interface/list", split("name,comment")), [](UndoMenu& m) { m.byName = true; });
        // Listing dynamic here makes the router send it, so that undoRowOf can drop dynamic rows;
        // the property itself is not recorded.
        add(menu("/interface/list/member", split("list,interface,comment,disabled,dynamic")), [](UndoMenu&) {});
        add(menu("/system/logging/action", split("name,target,memory-lines")), [](UndoMenu& m) { m.byName = true; });
        add(menu("/system/logging", split("topics,action,prefix,disabled")), [](UndoMenu&) {});
        add(menu("/system/script", split("name,source,policy,comment,dont-require-permissions")), [](UndoMenu& m) {
            m.byName = true;
            m.readAll = true;
        });
        add(menu("/system/scheduler", split("name,on-event,interval,start-date,start-time,policy,disabled,comment")),
            [](UndoMenu& m) {
                m.byName = true;
                m.readAll = true;
            });
        add(menu("/ip/hotspot/user/profile",
                 split("name,on-login,on-logout,keepalive-timeout,idle-timeout,session-timeout,status-autorefresh,"
                       "add-mac-cookie,mac-cookie-timeout,open-status-page")),
            [](UndoMenu& m) {
                m.byName = true;
                m.mustExist = true;
                m.readAll = true;
            });
        add(menu("/ip/hotspot", split("name,idle-timeout")), [](UndoMenu& m) {
            m.byName = true;
            m.mustExist = true;
        });
        add(menu("/ip/pool", split("name,ranges")), [](UndoMenu& m) {
            m.byName = true;
            m.mustExist = true;
            m.readAll = true;
        });
        add(menu("/ip/dhcp-server", split("name,lease-script")), [](UndoMenu& m) {
            m.byName = true;
            m.mustExist = true;
            m.readAll = true;
        });
        add(menu("/ip/hotspot/profile", split("name,login-by,html-directory")), [](UndoMenu& m) {
            m.byName = true;
            m.mustExist = true;
        });
        add(menu("/queue/type", split("name,kind,pfifo-limit")), [](UndoMenu& m) {
            m.byName = true;
            m.mustExist = true;
        });
        add(menu("/queue/simple",
                 split("name,target,dst,max-limit,limit-at,parent,packet-marks,queue,comment,disabled,dynamic")),
            [](UndoMenu& m) { m.byName = true; });
        // Without a field list, printWords asks for everything and undoRowOf keeps each non-empty
        // property except kCounters and dotted names other than .id.
        for (const char* p : {"/ip/firewall/filter", "/ip/firewall/raw", "/ip/firewall/nat", "/ip/firewall/mangle"})
            add(menu(p, std::nullopt), [](UndoMenu& m) { m.ordered = true; });
        add(menu("/ip/proxy",
                 split("enabled,port,anonymous,parent-proxy,parent-proxy-port,max-cache-size,cache-on-disk")),
            [](UndoMenu& m) {
                m.mustExist = true;
                m.readAll = true;
                // A settings menu has no row name to show, so undoKeyOf labels it with its path.
                m.settings = true;
                m.optional = true;
            });
        add(menu("/ip/proxy/access", split("src-address,dst-address,dst-port,dst-host,path,method,local-port,src-port,"
                                           "action,action-data,redirect-to,comment,disabled")),
            [](UndoMenu& m) {
                m.ordered = true;
                m.readAll = true;
                m.optional = true;
            });
        add(menu("/ip/dns/static", split("name,regexp,address,type,forward-to,comment,disabled,dynamic")),
            [](UndoMenu&) {});
        // The comment field must stay in this list, because undoRowOf decides by it which bindings
        // belong to the lockout.
        add(menu("/ip/hotspot/ip-binding", split("mac-address,address,to-address,server,type,comment,disabled")),
            [](UndoMenu& m) { m.lockoutBindingsOnly = true; });
        return out;
    }();
    return kMenus;
}

std::optional<UndoMenu> undoMenuOf(const QString& path) {
    for (const UndoMenu& m : undoMenus())
        if (m.path == path) return m;
    return std::nullopt;
}

// The row tests come first and reject the whole row; after them properties are dropped one by one,
// so a row can also come back as an empty list, which differs from none.
std::optional<QList<QPair<QString, QString>>> undoRowOf(const UndoMenu& menu, const RouterRow& row) {
    if (upgrade_undo_record_detail::flagOn(row.text(QStringLiteral("dynamic")))) return std::nullopt;
    const QString comment = row.text(QStringLiteral("comment"));
    if (isRentComment(comment)) return std::nullopt;
    if (menu.lockoutBindingsOnly && !isLockoutBindingComment(comment)) return std::nullopt;
    static const QStringList kCounters = {QStringLiteral("bytes"), QStringLiteral("packets"), QStringLiteral("dynamic"),
                                          QStringLiteral("invalid")};
    QList<QPair<QString, QString>> out;
    for (const QString& name : row.keysAsGiven()) {
        const QString value = row.text(name);
        // Skipping empty values makes a property sent empty and one not sent at all record the
        // same way.
        if (value.isEmpty()) continue;
        bool keep = false;
        if (name == QLatin1String(".id"))
            keep = true;
        else if (!name.startsWith(QLatin1Char('.')) && name != QLatin1String("dynamic"))
            keep = menu.fields ? menu.fields->contains(name) : !kCounters.contains(name);
        if (keep) out.append({name, value});
    }
    return out;
}

std::optional<UndoRow> undoRecordedRow(const UndoMenu& menu, const RouterRow& row) {
    const auto kept = undoRowOf(menu, row);
    if (!kept) return std::nullopt;
    UndoRow out;
    // Should a name occur twice, insert keeps its first position and its last value.
    for (const auto& [name, value] : *kept) out.insert(name, value);
    return out;
}

bool undoIsPortLimitRow(const UndoRow& row) { return isPortLimitComment(row.value(QStringLiteral("comment"))); }

// Properties left out here cannot make two rows differ. For example, a row with .id *5, name a and
// comment x gives ["comment=x","name=a"], and so does the same row under another .id.
QString undoCanon(const QString& path, const UndoRow& row) {
    QStringList names = row.keys();
    names.removeAll(QStringLiteral(".id"));
    // The comment of this one scheduler entry is left out, so a change in it alone does not count
    // as different content.
    if (path == QLatin1String("/system/scheduler") && row.value(QStringLiteral("name")) == QLatin1String("QM-lockout"))
        names.removeAll(QStringLiteral("comment"));
    if (undoIsPortLimitRow(row)) {
        names.removeAll(QStringLiteral("comment"));
        names.removeAll(QStringLiteral("disabled"));
    }
    // By UTF-16 code unit, as QString compares.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    QStringList parts;
    for (const QString& n : names) parts << OrderedJsonObject::quoted(n + QLatin1Char('=') + row.value(n));
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The label is not unique: two filter rules without comments, both with chain forward and action
// drop, are each called "forward drop".
QString undoKeyOf(const UndoMenu& menu, const UndoRow& row) {
    if (menu.settings) return menu.path;
    if (!row.value(QStringLiteral("name")).isEmpty()) return row.value(QStringLiteral("name"));
    if (!row.value(QStringLiteral("comment")).isEmpty()) return row.value(QStringLiteral("comment"));
    const QString mac = row.value(QStringLiteral("mac-address")).trimmed();
    if (!mac.isEmpty()) return mac;
    QString first = row.value(QStringLiteral("chain"));
    if (first.isEmpty()) first = row.value(QStringLiteral("list"));
    if (first.isEmpty()) first = menu.path;
    QString second = row.value(QStringLiteral("action"));
    if (second.isEmpty()) second = row.value(QStringLiteral("address"));
    // Trimming removes the trailing space when there is neither an action nor an address.
    return (first + QLatin1Char(' ') + second).trimmed();
}

QString undoFileHash(const QByteArray& bytes) {
    quint64 h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= quint64(quint8(c));
        // Masking each round keeps the top bit clear, so any non-empty input gives a non-negative
        // number.
        h = (h * 0x100000001b3ULL) & 0x7fffffffffffffffULL;
    }
    const qint64 v = qint64(h);
    const QString hex =
        v < 0 ? QLatin1Char('-') + QString::number(-(v + 1) + quint64(1), 16) : QString::number(quint64(v), 16);
    return QString::number(bytes.size()) + QLatin1Char('-') + hex;
}

std::optional<qint64> undoRecordStamp(const QString& fileName) {
    // At most 18 digits always fit in a qint64, so the conversion below cannot overflow.
    static const QRegularExpression kName(QStringLiteral("^u-(\\d{1,18})\\.json$"));
    const QRegularExpressionMatch m = kName.match(fileName);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toLongLong();
}

QStringList undoRecordNames(const QStringList& fileNames) {
    QList<QPair<qint64, QString>> named;
    for (const QString& n : fileNames)
        if (const auto stamp = undoRecordStamp(n)) named.append({*stamp, n});
    // Sorting by number puts u-10.json ahead of u-9.json, which a text sort would not. Names with
    // equal numbers, such as u-7.json and u-07.json, keep their input order.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList out;
    for (const auto& [stamp, name] : named) out << name;
    return out;
}

} // namespace qm
