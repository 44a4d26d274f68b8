#include "core/services/router/router_model.h"

#include "core/utils/app_exception.h"

#include <QRegularExpression>

namespace qm {

namespace {

[[noreturn]] void badField(const QString& key, const char* expected) {
    throw AppException(QStringLiteral("FormatException: router field ") + key + QStringLiteral(" is not ") +
                       QLatin1String(expected));
}

bool absent(const QVariantMap& m, const QString& key) {
    const auto it = m.constFind(key);
    return it == m.constEnd() || it->isNull();
}

QString textField(const QVariantMap& m, const QString& key) {
    if (absent(m, key)) return {};
    const QVariant v = m.value(key);
    if (v.typeId() != QMetaType::QString) badField(key, "text");
    return v.toString();
}

std::optional<QString> optionalText(const QVariantMap& m, const QString& key) {
    if (absent(m, key)) return std::nullopt;
    return textField(m, key);
}

QString valueText(const QVariant& v) {
    if (v.isNull()) return {};
    if (v.typeId() == QMetaType::QDateTime) return RouterModel::isoText(v.toDateTime());
    return v.toString();
}

std::optional<QDateTime> parseIso(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) {
        // Microseconds: keep the first three fraction digits.
        static const QRegularExpression micro(QStringLiteral("^(.*\\.\\d{3})\\d+(Z|[+-]\\d{2}:?\\d{2})?$"));
        const auto m = micro.match(t);
        if (m.hasMatch()) dt = QDateTime::fromString(m.captured(1) + m.captured(2), Qt::ISODateWithMs);
    }
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

QDateTime readCreatedAt(const QVariantMap& m, const QDateTime& readAt) {
    const QVariant v = m.value(QStringLiteral("created_at"));
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid()) return v.toDateTime();
    if (v.typeId() == QMetaType::QString) {
        if (auto dt = parseIso(v.toString())) return *dt;
    }
    return readAt;
}

QString readModel(const QVariantMap& m) {
    const QString t = valueText(m.value(QStringLiteral("hardware_model"))).trimmed();
    return t.isEmpty() ? QStringLiteral("unknown") : t;
}

RouterModel readCommon(const QVariantMap& m, const QDateTime& readAt) {
    RouterModel r;
    r.shopId = textField(m, QStringLiteral("shop_id"));
    r.name = textField(m, QStringLiteral("name"));
    r.routerIp = textField(m, QStringLiteral("router_ip"));
    r.remoteIp = optionalText(m, QStringLiteral("remote_ip"));
    r.allowedIp = textField(m, QStringLiteral("allowed_ip"));
    r.username = textField(m, QStringLiteral("username"));
    r.password = textField(m, QStringLiteral("password"));
    r.serialNumber = textField(m, QStringLiteral("serial_number"));
    r.hardwareSerial = optionalText(m, QStringLiteral("hardware_serial"));
    r.hardwareModel = readModel(m);
    r.routerOsVersion = RouterModel::cleanShopName(m.value(QStringLiteral("routeros_version")));
    if (!absent(m, QStringLiteral("is_active"))) {
        const QVariant v = m.value(QStringLiteral("is_active"));
        if (v.typeId() != QMetaType::Bool) badField(QStringLiteral("is_active"), "a boolean");
        r.isActive = v.toBool();
    }
    const QVariant sharing = m.value(QStringLiteral("block_router_sharing"));
    r.blockRouterSharing = sharing.typeId() == QMetaType::Bool && sharing.toBool();
    const QVariant lockout = m.value(QStringLiteral("lockout_enabled"));
    r.lockoutEnabled = !(lockout.typeId() == QMetaType::Bool && !lockout.toBool());
    r.upgradeHold = UpgradeHold::fromMap(m.value(QStringLiteral("upgrade_hold")));
    r.entryChecked = EntryChecked::fromMap(m.value(QStringLiteral("entry_checked")));
    const QVariant interval = m.value(QStringLiteral("auto_delete_interval"));
    r.autoDeleteInterval = AutoDeleteInterval::fromWire(
        interval.typeId() == QMetaType::QString ? std::optional<QString>(interval.toString()) : std::nullopt);
    const QVariant status = m.value(QStringLiteral("status_page"));
    r.statusPage = status.typeId() == QMetaType::Bool && status.toBool();
    r.statusPageContact = RouterModel::cleanShopName(m.value(QStringLiteral("status_page_contact")));
    r.shopName = RouterModel::cleanShopName(m.value(QStringLiteral("shop_name")));
    r.createdAt = readCreatedAt(m, readAt);
    r.publicKey = optionalText(m, QStringLiteral("public_key"));
    r.privateKey = optionalText(m, QStringLiteral("private_key"));
    r.sshHostKey = optionalText(m, QStringLiteral("ssh_host_key"));
    return r;
}

QVariant orNull(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }

// A text field written cleaned: trimmed, and left out when blank.
void insertCleaned(QVariantMap& m, const QString& key, const std::optional<QString>& v) {
    if (const auto cleaned = RouterModel::cleanShopName(orNull(v))) m.insert(key, *cleaned);
}

} // namespace

std::optional<UpgradeHold> UpgradeHold::fromMap(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = value.toMap();
    return UpgradeHold{valueText(m.value(QStringLiteral("since"))), valueText(m.value(QStringLiteral("by"))),
                       valueText(m.value(QStringLiteral("app_version")))};
}

QVariantMap UpgradeHold::toMap() const {
    return {{QStringLiteral("since"), since}, {QStringLiteral("by"), by}, {QStringLiteral("app_version"), appVersion}};
}

UpgradeHold UpgradeHold::now(const QString& appVersion, const QString& by, const QDateTime& localNow) {
    return UpgradeHold{RouterModel::isoText(localNow), by, appVersion};
}

std::optional<EntryChecked> EntryChecked::fromMap(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = value.toMap();
    const QString app = valueText(m.value(QStringLiteral("app"))).trimmed();
    if (app.isEmpty()) return std::nullopt;
    EntryChecked e;
    e.app = app;
    const QVariant at = m.value(QStringLiteral("at"));
    if (at.typeId() == QMetaType::QDateTime && at.toDateTime().isValid())
        e.at = at.toDateTime();
    else if (at.typeId() == QMetaType::QString)
        e.at = parseIso(at.toString());
    e.by = valueText(m.value(QStringLiteral("by")));
    return e;
}

QVariantMap EntryChecked::toLocalMap() const {
    QVariantMap m{{QStringLiteral("app"), app}, {QStringLiteral("by"), by}};
    if (at) m.insert(QStringLiteral("at"), RouterModel::isoText(*at));
    return m;
}

QString RouterModel::isoText(const QDateTime& t) {
    QString s = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (t.timeSpec() == Qt::UTC) s += QLatin1Char('Z');
    return s;
}

QString RouterModel::shownName() const {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) return trimmed;
    // An address stored with a prefix length shows without it.
    const QString local = routerIp.section(QLatin1Char('/'), 0, 0).trimmed();
    if (!local.isEmpty() || !remoteIp) return local;
    return remoteIp->section(QLatin1Char('/'), 0, 0).trimmed();
}

std::optional<QString> RouterModel::cleanShopName(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return std::nullopt;
    const QString t = valueText(value).trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

RouterModel RouterModel::fromMap(const QString& documentId, const QVariantMap& map, const QDateTime& readAt) {
    RouterModel r = readCommon(map, readAt);
    r.id = documentId;
    return r;
}

RouterModel RouterModel::fromLocalMap(const QVariantMap& map, const QDateTime& readAt) {
    RouterModel r = readCommon(map, readAt);
    r.id = textField(map, QStringLiteral("id"));
    // "local" or "remote"; any other text counts as no choice (local).
    if (const auto text = optionalText(map, QStringLiteral("mode"))) r.mode = channelModeFrom(*text);
    return r;
}

QVariantMap RouterModel::toMap() const {
    QVariantMap m{
        {QStringLiteral("shop_id"), shopId},
        {QStringLiteral("name"), name},
        {QStringLiteral("router_ip"), routerIp},
        {QStringLiteral("remote_ip"), orNull(remoteIp)},
        {QStringLiteral("allowed_ip"), allowedIp},
        {QStringLiteral("username"), username},
        {QStringLiteral("password"), password},
        {QStringLiteral("serial_number"), serialNumber},
        {QStringLiteral("hardware_model"), hardwareModel},
        {QStringLiteral("is_active"), isActive},
        {QStringLiteral("block_router_sharing"), blockRouterSharing},
        {QStringLiteral("auto_delete_interval"), autoDeleteInterval.wire()},
        {QStringLiteral("created_at"), isoText(createdAt)},
        {QStringLiteral("public_key"), orNull(publicKey)},
        {QStringLiteral("private_key"), orNull(privateKey)},
    };
    if (hardwareSerial) m.insert(QStringLiteral("hardware_serial"), *hardwareSerial);
    insertCleaned(m, QStringLiteral("shop_name"), shopName);
    if (sshHostKey) m.insert(QStringLiteral("ssh_host_key"), *sshHostKey);
    return m;
}

QVariantMap RouterModel::toLocalMap() const {
    QVariantMap m = toMap();
    m.insert(QStringLiteral("id"), id);
    m.insert(QStringLiteral("mode"), mode ? QVariant(channelModeName(*mode)) : QVariant());
    insertCleaned(m, QStringLiteral("routeros_version"), routerOsVersion);
    if (!lockoutEnabled) m.insert(QStringLiteral("lockout_enabled"), false);
    if (upgradeHold) m.insert(QStringLiteral("upgrade_hold"), upgradeHold->toMap());
    if (entryChecked) m.insert(QStringLiteral("entry_checked"), entryChecked->toLocalMap());
    if (statusPage) m.insert(QStringLiteral("status_page"), true);
    insertCleaned(m, QStringLiteral("status_page_contact"), statusPageContact);
    return m;
}

RouterModel RouterModel::copyWith(const Changes& c) const {
    RouterModel r = *this;
    if (c.name) r.name = *c.name;
    if (c.routerIp) r.routerIp = *c.routerIp;
    if (c.username) r.username = *c.username;
    if (c.password) r.password = *c.password;
    if (c.hardwareModel) r.hardwareModel = *c.hardwareModel;
    if (c.routerOsVersion) r.routerOsVersion = *c.routerOsVersion;
    if (c.isActive) r.isActive = *c.isActive;
    if (c.blockRouterSharing) r.blockRouterSharing = *c.blockRouterSharing;
    if (c.lockoutEnabled) r.lockoutEnabled = *c.lockoutEnabled;
    if (c.upgradeHold) r.upgradeHold = c.upgradeHold;
    if (c.entryChecked) r.entryChecked = c.entryChecked;
    if (c.autoDeleteInterval) r.autoDeleteInterval = *c.autoDeleteInterval;
    if (c.statusPage) r.statusPage = *c.statusPage;
    if (c.statusPageContact) r.statusPageContact = c.statusPageContact;
    if (c.shopName) r.shopName = c.shopName;
    if (c.mode) r.mode = c.mode;
    if (c.sshHostKey) r.sshHostKey = c.sshHostKey;
    if (c.clearUpgradeHold) r.upgradeHold.reset();
    if (c.clearEntryChecked) r.entryChecked.reset();
    if (c.clearShopName) r.shopName.reset();
    return r;
}

} // namespace qm
