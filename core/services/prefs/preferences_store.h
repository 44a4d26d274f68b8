#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <optional>

namespace qm {

// A typed key-value store kept as one JSON file, written atomically. Reads come
// from the in-memory copy; writes change it at once and finish once on disk.
// Each value keeps its kind: bool, 64-bit integer, double, text or text list.
class PreferencesStore {
public:
    // Loads the file; a missing file is an empty store, a corrupt one is an empty
    // store with a log line (the file is replaced at the next write).
    explicit PreferencesStore(QString filePath);

    const QString& filePath() const { return path_; }
    bool loadedCorrupt() const { return loadedCorrupt_; }

    bool contains(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    QStringList keys() const;

    QCoro::Task<> setBool(QString key, bool value);
    QCoro::Task<> setInt(QString key, qint64 value);
    QCoro::Task<> setDouble(QString key, double value);
    QCoro::Task<> setString(QString key, QString value);
    QCoro::Task<> setStringList(QString key, QStringList value);
    QCoro::Task<> remove(QString key);
    QCoro::Task<> clear();

private:
    enum class Kind { Bool, Int, Double, String, StringList };
    struct Value {
        Kind kind;
        QVariant v;
    };
    QCoro::Task<> put(QString key, Value value);
    // Throws AppException when the file cannot be written.
    void save() const;

    QString path_;
    std::map<QString, Value> values_;
    bool loadedCorrupt_ = false;
};

} // namespace qm
