#pragma once

#include <QString>

namespace qm {

// Writes one compact JSON object with its keys in the order they are added
// (QJsonObject sorts its keys).
class OrderedJsonObject {
public:
    OrderedJsonObject& add(const QString& key, int value);
    OrderedJsonObject& add(const QString& key, bool value);
    OrderedJsonObject& add(const QString& key, const QString& value);
    OrderedJsonObject& add(const QString& key, const char* value) { return add(key, QString::fromUtf8(value)); }
    // A value that is already JSON text (an object or an array).
    OrderedJsonObject& addRaw(const QString& key, const QString& json);
    QString text() const { return QStringLiteral("{") + body_ + QStringLiteral("}"); }

    // The JSON string literal of a text.
    static QString quoted(const QString& text);

private:
    void key(const QString& k);
    QString body_;
};

} // namespace qm
