#pragma once

#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace qm {

namespace catalogue_table {
struct Language;
}

// The English and Myanmar text catalogue. Entries are read by key; a plain entry
// gives a fixed text, a parameterised one fills {1}..{n}, a counted one picks its
// plural form and fills {n}.
class AppLocalizations {
public:
    // The catalogue of a supported locale ("en" or "my"); any other falls back to English.
    static const AppLocalizations& lookup(const QString& locale);
    // The catalogue of the active language.
    static const AppLocalizations& current();
    // True when the language code (country and script ignored, deprecated codes
    // replaced) is "en" or "my".
    static bool isSupported(const QString& locale);
    // "en" or "my" for a supported locale; "en" otherwise.
    static QString canonicalLanguage(const QString& locale);

    QString localeName() const { return locale_; }
    bool isMyanmar() const { return locale_.startsWith(QLatin1String("my")); }

    QString text(const char* key) const;
    QString format(const char* key, std::initializer_list<QString> args) const;
    QString plural(const char* key, qint64 count, std::initializer_list<QString> args = {}) const;

    // Every key of the catalogue (both languages hold the same keys).
    QStringList keys() const;
    bool has(const QString& key) const;

    // Where the catalogue failed its own checks: empty when sound.
    static QStringList catalogueProblems();

private:
    AppLocalizations(QString locale, const catalogue_table::Language& table);
    QString fill(QString text, std::initializer_list<QString> args) const;

    QString locale_;
    const catalogue_table::Language* table_;
};

// Writes the digits 0-9 as Myanmar digits.
QString myanmarDigits(const QString& text);
// The digits in the form of the catalogue's language.
QString localizedDigits(const AppLocalizations& l10n, const QString& text);
// The month's name and the year in the catalogue's language ("December 2026").
QString monthYearText(const AppLocalizations& l10n, const QDate& date);

// The active language and its change signal.
class LocaleController : public QObject {
    Q_OBJECT
public:
    static LocaleController& instance();
    QString locale() const { return locale_; }
    // Sets the active language; unsupported codes fall back to "en".
    void setLocale(const QString& code);

signals:
    void localeChanged(const QString& locale);

private:
    QString locale_ = QStringLiteral("en");
};

} // namespace qm
