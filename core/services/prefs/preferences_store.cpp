#include "core/services/prefs/preferences_store.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/app_exception.h"
#include "core/services/prefs/prefs_log.h"
#include "core/utils/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace qm {

// File form: {"version":1,"values":{"key":{"b":true}|{"i":"42"}|{"d":1.5}|{"s":"x"}|{"l":["a"]}}}
// Integers are written as text so 64-bit values survive exactly.

PreferencesStore::PreferencesStore(QString filePath) : path_(std::move(filePath)) {
    QFile f(path_);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        loadedCorrupt_ = true;
        DesktopLog::write(QStringLiteral("[Prefs] cannot read ") + path_ + QStringLiteral("; starting empty"));
        return;
    }
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
    const auto values = doc.object().value(QStringLiteral("values"));
    if (!doc.isObject() || !values.isObject()) {
        loadedCorrupt_ = true;
        const QString why = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("no values");
        qCDebug(lcPrefs).noquote() << "[Prefs] corrupt preferences file" << path_ << ":" << why;
        DesktopLog::write(QStringLiteral("[Prefs] corrupt preferences file (") + why +
                          QStringLiteral("); starting empty"));
        return;
    }
    const auto obj = values.toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const auto entry = it.value().toObject();
        if (entry.size() != 1) continue;
        const QString tag = entry.begin().key();
        const auto v = entry.begin().value();
        if (tag == QLatin1String("b") && v.isBool()) {
            values_[it.key()] = {Kind::Bool, v.toBool()};
        } else if (tag == QLatin1String("i") && v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            if (ok) values_[it.key()] = {Kind::Int, n};
        } else if (tag == QLatin1String("d") && v.isDouble()) {
            values_[it.key()] = {Kind::Double, v.toDouble()};
        } else if (tag == QLatin1String("s") && v.isString()) {
            values_[it.key()] = {Kind::String, v.toString()};
        } else if (tag == QLatin1String("l") && v.isArray()) {
            QStringList list;
            for (const auto& item : v.toArray()) list << item.toString();
            values_[it.key()] = {Kind::StringList, list};
        }
    }
}

bool PreferencesStore::contains(const QString& key) const { return values_.count(key) != 0; }

std::optional<bool> PreferencesStore::getBool(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.kind != Kind::Bool) return std::nullopt;
    return it->second.v.toBool();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.kind != Kind::Int) return std::nullopt;
    return it->second.v.toLongLong();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.kind != Kind::Double) return std::nullopt;
    return it->second.v.toDouble();
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.kind != Kind::String) return std::nullopt;
    return it->second.v.toString();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.kind != Kind::StringList) return std::nullopt;
    return it->second.v.toStringList();
}

QStringList PreferencesStore::keys() const {
    QStringList out;
    for (const auto& [k, v] : values_) out << k;
    return out;
}

QCoro::Task<> PreferencesStore::put(QString key, Value value) {
    values_[key] = std::move(value);
    save();
    co_return;
}

QCoro::Task<> PreferencesStore::setBool(QString key, bool value) { return put(std::move(key), {Kind::Bool, value}); }
QCoro::Task<> PreferencesStore::setInt(QString key, qint64 value) { return put(std::move(key), {Kind::Int, value}); }
QCoro::Task<> PreferencesStore::setDouble(QString key, double value) {
    return put(std::move(key), {Kind::Double, value});
}
QCoro::Task<> PreferencesStore::setString(QString key, QString value) {
    return put(std::move(key), {Kind::String, std::move(value)});
}
QCoro::Task<> PreferencesStore::setStringList(QString key, QStringList value) {
    return put(std::move(key), {Kind::StringList, std::move(value)});
}

QCoro::Task<> PreferencesStore::remove(QString key) {
    if (values_.erase(key) != 0) save();
    co_return;
}

QCoro::Task<> PreferencesStore::clear() {
    values_.clear();
    save();
    co_return;
}

void PreferencesStore::save() const {
    QJsonObject values;
    for (const auto& [k, v] : values_) {
        QJsonObject entry;
        switch (v.kind) {
        case Kind::Bool: entry.insert(QStringLiteral("b"), v.v.toBool()); break;
        case Kind::Int: entry.insert(QStringLiteral("i"), QString::number(v.v.toLongLong())); break;
        case Kind::Double: entry.insert(QStringLiteral("d"), v.v.toDouble()); break;
        case Kind::String: entry.insert(QStringLiteral("s"), v.v.toString()); break;
        case Kind::StringList: entry.insert(QStringLiteral("l"), QJsonArray::fromStringList(v.v.toStringList())); break;
        }
        values.insert(k, entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("values"), values);

    makePrivateFolder(QFileInfo(path_).absolutePath());
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) {
        throw AppException(QStringLiteral("Preferences could not be saved: ") + f.errorString());
    }
    // The preferences are the user's alone, whatever mode an older file had.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!f.commit()) throw AppException(QStringLiteral("Preferences could not be saved: ") + f.errorString());
}

} // namespace qm
