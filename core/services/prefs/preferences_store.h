#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

// A typed key-value store kept as one JSON file, written whole (a temporary
// file renamed over it: a cut during a save leaves the last good file). Reads
// come from the in-memory copy; writes change it at once and finish once on
// disk. Each value keeps its kind: bool, 64-bit integer, double, text or text
// list.
class PreferencesStore {
public:
    // What the opening found of the file.
    enum class FileState {
        missing, // an empty store
        sound,
        damaged,    // read back as far as it is whole; its bytes kept aside
        unreadable, // not read: never written until it can be read
    };
    struct Opening {
        FileState state = FileState::missing;
        // Why it is damaged or cannot be read (the system's words).
        QString reason;
        // Where a damaged file's bytes are kept: "<file>.corrupt-<time>".
        QString asidePath;
        // The settings read back from a damaged file.
        int recovered = 0;
    };

    // Loads the file. A damaged one is copied aside and replaced by the
    // settings that could be read of it; one that cannot be read (or copied
    // aside) is left untouched, and every write is refused until it reads.
    explicit PreferencesStore(QString filePath);

    // A text value of the file at `path` as far as it can be read, without
    // opening it as a store (nothing is written or set aside).
    static std::optional<QString> peekString(const QString& path, const QString& key);

    const QString& filePath() const { return path_; }
    const Opening& opening() const { return opening_; }
    bool loadedCorrupt() const {
        return opening_.state == FileState::damaged || opening_.state == FileState::unreadable;
    }
    // False while the file is one that could not be read.
    bool writable() const { return !unreadable_; }
    // Reads a file that could not be read again; when it reads now, its
    // settings are taken, with this run's changes over them. True when
    // the store can be written.
    bool readAgain();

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
    using Values = std::map<QString, Value>;
    // One of this run's changes, kept while the file cannot be read: a key
    // set (a value) or removed (none), or every key cleared.
    struct Change {
        bool clearAll = false;
        QString key;
        std::optional<Value> value;
    };
    static void apply(const Change& c, Values& values);

    // The file's bytes read in whole, or why they could not be.
    static std::optional<QByteArray> readBytes(const QString& path, QString* why);
    static std::optional<Values> parse(const QByteArray& bytes, QString* why);
    // The entries of a cut or torn file that are whole.
    static Values readBack(const QByteArray& bytes);
    void takeDamaged(const QByteArray& bytes, const QString& why);
    void change(Change c);
    QCoro::Task<> put(QString key, Value value);
    // Throws AppException when the file cannot be written or was not read.
    void save();

    QString path_;
    Values values_;
    Opening opening_;
    bool unreadable_ = false;
    std::vector<Change> changes_;
};

} // namespace qm
