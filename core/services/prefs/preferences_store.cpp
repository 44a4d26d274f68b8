#include "core/services/prefs/preferences_store.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/app_exception.h"
#include "core/services/prefs/prefs_log.h"
#include "core/utils/private_file.h"

#include <QDateTime>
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

namespace preferences_store_detail {
namespace {

// Where each entry of "values" ends in a file cut short: just after the
// bracket that closes it (the root is the first level, "values" the second).
std::vector<qsizetype> entryEnds(const QByteArray& bytes) {
    std::vector<qsizetype> ends;
    int depth = 0;
    bool inText = false;
    bool escaped = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inText) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 2) ends.push_back(i + 1);
        }
    }
    return ends;
}

QString asideName(const QString& path) {
    const QString base =
        path + QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = base + QLatin1Char('-') + QString::number(n);
    return aside;
}

} // namespace
} // namespace preferences_store_detail

PreferencesStore::PreferencesStore(QString filePath) : path_(std::move(filePath)) {
    if (!QFileInfo::exists(path_) && !QFileInfo(path_).isSymLink()) return;
    QString why;
    const auto bytes = readBytes(path_, &why);
    if (!bytes) {
        unreadable_ = true;
        opening_ = {FileState::unreadable, why, {}, 0};
        qCWarning(lcPrefs).noquote() << "[Prefs] cannot read" << path_ << ":" << why;
        DesktopLog::write(QStringLiteral("[Prefs] cannot read ") + path_ + QStringLiteral(" (") + why +
                          QStringLiteral("); nothing is written to it until it can be read"));
        return;
    }
    if (auto values = parse(*bytes, &why)) {
        values_ = std::move(*values);
        opening_.state = FileState::sound;
        return;
    }
    takeDamaged(*bytes, why);
}

std::optional<QString> PreferencesStore::peekString(const QString& path, const QString& key) {
    QString why;
    const auto bytes = readBytes(path, &why);
    if (!bytes) return std::nullopt;
    auto values = parse(*bytes, &why);
    const Values found = values ? std::move(*values) : readBack(*bytes);
    const auto it = found.find(key);
    if (it == found.end() || it->second.kind != Kind::String) return std::nullopt;
    return it->second.v.toString();
}

std::optional<QByteArray> PreferencesStore::readBytes(const QString& path, QString* why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return std::nullopt;
    }
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *why = f.errorString();
        return std::nullopt;
    }
    return bytes;
}

std::optional<PreferencesStore::Values> PreferencesStore::parse(const QByteArray& bytes, QString* why) {
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    const auto values = doc.object().value(QStringLiteral("values"));
    if (!doc.isObject() || !values.isObject()) {
        *why = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("no values");
        return std::nullopt;
    }
    Values out;
    const auto obj = values.toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const auto entry = it.value().toObject();
        if (entry.size() != 1) continue;
        const QString tag = entry.begin().key();
        const auto v = entry.begin().value();
        if (tag == QLatin1String("b") && v.isBool()) {
            out[it.key()] = {Kind::Bool, v.toBool()};
        } else if (tag == QLatin1String("i") && v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            if (ok) out[it.key()] = {Kind::Int, n};
        } else if (tag == QLatin1String("d") && v.isDouble()) {
            out[it.key()] = {Kind::Double, v.toDouble()};
        } else if (tag == QLatin1String("s") && v.isString()) {
            out[it.key()] = {Kind::String, v.toString()};
        } else if (tag == QLatin1String("l") && v.isArray()) {
            QStringList list;
            for (const auto& item : v.toArray()) list << item.toString();
            out[it.key()] = {Kind::StringList, list};
        }
    }
    return out;
}

PreferencesStore::Values PreferencesStore::readBack(const QByteArray& bytes) {
    // The longest start of the file that closes as a whole store.
    const auto ends = preferences_store_detail::entryEnds(bytes);
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        QString why;
        if (auto values = parse(bytes.left(*it) + QByteArrayLiteral("}}"), &why)) return std::move(*values);
    }
    return {};
}

void PreferencesStore::takeDamaged(const QByteArray& bytes, const QString& why) {
    qCDebug(lcPrefs).noquote() << "[Prefs] corrupt preferences file" << path_ << ":" << why;
    values_ = readBack(bytes);
    opening_ = {FileState::damaged, why, {}, int(values_.size())};
    // The damaged bytes are kept before anything replaces them; where they
    // cannot be, the file stays as it is and is not written.
    const QString aside = preferences_store_detail::asideName(path_);
    QFile copy(aside);
    const bool kept = openPrivateFile(copy, QIODevice::WriteOnly) && copy.write(bytes) == bytes.size() && copy.flush();
    if (!kept) {
        const QString error = copy.errorString();
        copy.close();
        QFile::remove(aside);
        unreadable_ = true;
        opening_.reason = why + QStringLiteral("; its bytes could not be kept aside: ") + error;
        DesktopLog::write(QStringLiteral("[Prefs] corrupt preferences file (") + opening_.reason +
                          QStringLiteral("); it is left as it is and not written"));
        return;
    }
    copy.close();
    opening_.asidePath = aside;
    DesktopLog::write(QStringLiteral("[Prefs] corrupt preferences file (") + why + QStringLiteral("); kept as ") +
                      aside + QStringLiteral(", %1 settings read back").arg(opening_.recovered));
    try {
        save();
    } catch (const AppException& e) {
        // The damaged file stays in place and is found again at the next start.
        DesktopLog::write(QStringLiteral("[Prefs] the settings read back could not be written: ") + e.message());
    }
}

bool PreferencesStore::readAgain() {
    if (!unreadable_) return true;
    Values base;
    if (QFileInfo::exists(path_) || QFileInfo(path_).isSymLink()) {
        QString why;
        const auto bytes = readBytes(path_, &why);
        if (!bytes) {
            opening_.reason = why;
            return false;
        }
        if (auto values = parse(*bytes, &why)) {
            base = std::move(*values);
        } else {
            // Damaged now that it reads: kept aside like a damaged file at the opening.
            const auto changes = std::move(changes_);
            takeDamaged(*bytes, why);
            changes_ = changes;
            if (unreadable_) return false;
            base = values_;
        }
    }
    // This run's changes over what the file holds.
    for (const auto& c : changes_) apply(c, base);
    values_ = std::move(base);
    changes_.clear();
    unreadable_ = false;
    DesktopLog::write(QStringLiteral("[Prefs] ") + path_ + QStringLiteral(" reads again"));
    return true;
}

void PreferencesStore::apply(const Change& c, Values& values) {
    if (c.clearAll)
        values.clear();
    else if (c.value)
        values[c.key] = *c.value;
    else
        values.erase(c.key);
}

void PreferencesStore::change(Change c) {
    apply(c, values_);
    if (unreadable_) changes_.push_back(std::move(c));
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
    change({false, std::move(key), std::move(value)});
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
    if (values_.count(key) == 0) co_return;
    change({false, std::move(key), std::nullopt});
    save();
}

QCoro::Task<> PreferencesStore::clear() {
    change({true, QString(), std::nullopt});
    save();
    co_return;
}

void PreferencesStore::save() {
    // A file that could not be read is never replaced: what it holds would be lost.
    if (unreadable_ && !readAgain()) {
        throw AppException(QStringLiteral("Preferences could not be saved: the settings file ") + path_ +
                               QStringLiteral(" could not be read (") + opening_.reason +
                               QStringLiteral("), and nothing is written to it until it can be read"),
                           FailureKind::storage);
    }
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
