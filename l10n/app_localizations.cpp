/*
 * Looks up English and Myanmar texts in the compiled catalogue tables and fills in their values. A
 * key is found by binary search in the shared key list, and its index then selects the text in the
 * table of the chosen language. Plain texts are read directly by that index, while counted ones
 * need a second search and a choice of form. LocaleController holds the active language, which
 * current() reads afresh on each call, so a reference kept across a language change still gives
 * the old language.
 */
#include "l10n/app_localizations.h"
#include "l10n/l10n_log.h"

#include "l10n/catalogue_table.h"

#include <algorithm>
#include <string_view>

namespace qm {

namespace {

namespace table = catalogue_table;

std::string_view keyAt(quint32 index) {
    const table::Span& k = table::keys[index];
    return {table::keyChars + k.offset, std::size_t(k.size)};
}

// The index of `key` in the compiled catalogue, or -1.
qint64 keyIndex(std::string_view key) {
    // The search relies on `keys` being in byte order, which is also how string_view compares
    // ASCII keys. lower_bound gives the first key not less than the wanted one, so equality still
    // has to be tested.
    const auto end = table::keys + table::keyCount;
    const auto it = std::lower_bound(table::keys, end, key, [](const table::Span& k, std::string_view key) {
        return std::string_view(table::keyChars + k.offset, std::size_t(k.size)) < key;
    });
    if (it == end || keyAt(quint32(it - table::keys)) != key) return -1;
    return it - table::keys;
}

// The compiled text: no copy, the characters stay in the table.
QString textOf(const table::Language& language, const table::Span& span) {
    // A size of -1 marks an absent text and gives a null string, while size 0 is a text that is
    // present but empty.
    if (span.size < 0) return {};
    // The string borrows the table's characters, which is sound because the tables are constants
    // that last as long as the program. Changing such a string makes Qt copy it first.
    return QString::fromRawData(reinterpret_cast<const QChar*>(language.chars + span.offset), span.size);
}

const table::Counted* countedEntry(const table::Language& language, qint64 index) {
    const auto end = language.counted + language.countedSize;
    // An index of -1 from keyIndex turns into 4294967295 here, which matches no entry, so callers
    // can pass a failed lookup straight in.
    const auto it = std::lower_bound(language.counted, end, quint32(index),
                                     [](const table::Counted& c, quint32 key) { return c.key < key; });
    return it != end && it->key == quint32(index) ? it : nullptr;
}

} // namespace

AppLocalizations::AppLocalizations(QString locale, const catalogue_table::Language& table)
    : locale_(std::move(locale)), table_(&table) {}

const AppLocalizations& AppLocalizations::lookup(const QString& locale) {
    // Each language's table is built the first time that language is asked for.
    if (canonicalLanguage(locale) == QLatin1String("my")) {
        // A function-local static is built once, even when threads race to it, and the reference
        // stays valid until the program shuts down.
        static const AppLocalizations my(QStringLiteral("my"), table::myanmar);
        return my;
    }
    static const AppLocalizations en(QStringLiteral("en"), table::english);
    return en;
}

const AppLocalizations& AppLocalizations::current() { return lookup(LocaleController::instance().locale()); }

namespace {

// The language code of a locale name, country and script dropped, older codes replaced.
QString languageCode(const QString& locale) {
    qsizetype end = 0;
    while (end < locale.size() && locale.at(end) != QLatin1Char('-') && locale.at(end) != QLatin1Char('_')) ++end;
    // "my-MM" and "MY_mm" both give "my", and "bur" is mapped to it below. An empty name gives an
    // empty code, which counts as unsupported.
    QString lang = locale.left(end).toLower();
    if (lang == QLatin1String("bur") || lang == QLatin1String("mya")) lang = QStringLiteral("my");
    return lang;
}

} // namespace

QString AppLocalizations::canonicalLanguage(const QString& locale) {
    return languageCode(locale) == QLatin1String("my") ? QStringLiteral("my") : QStringLiteral("en");
}

bool AppLocalizations::isSupported(const QString& locale) {
    const QString lang = languageCode(locale);
    return lang == QLatin1String("en") || lang == QLatin1String("my");
}

QString AppLocalizations::fill(QString text, std::initializer_list<QString> args) const {
    // One pass over the text: a value holding "{2}" stays as it is.
    const QList<QString> values(args);
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('}'), open + 1);
        // Without a closing brace no placeholder can follow, so the rest is copied unchanged after
        // the loop.
        if (close < 0) break;
        bool ok = false;
        const int index = QStringView(text).sliced(open + 1, close - open - 1).toInt(&ok);
        out += QStringView(text).sliced(at, open - at);
        // Placeholders count from 1: with the values A and B, "{2} of {1}" becomes "B of A". A
        // number out of range, or a name such as "{n}", is copied with its braces.
        if (ok && index >= 1 && index <= values.size())
            out += values.at(index - 1);
        else
            out += QStringView(text).sliced(open, close - open + 1);
        at = close + 1;
    }
    out += QStringView(text).sliced(at);
    return out;
}

QString AppLocalizations::text(const char* key) const {
    const qint64 index = keyIndex(key);
    if (index < 0) {
        qCWarning(lcL10n).noquote() << "[L10n] missing entry" << key;
        // An unknown key is shown as its own name, so the gap is visible on screen as well as in
        // the log.
        return QString::fromLatin1(key);
    }
    return textOf(*table_, table_->plain[index]);
}

QString AppLocalizations::format(const char* key, std::initializer_list<QString> args) const {
    return fill(text(key), args);
}

QString AppLocalizations::plural(const char* key, qint64 count, std::initializer_list<QString> args) const {
    const table::Counted* entry = countedEntry(*table_, keyIndex(key));
    if (!entry) {
        qCWarning(lcL10n).noquote() << "[L10n] missing counted entry" << key;
        return QString::fromLatin1(key);
    }
    QString form;
    if (count == 0 && entry->zero.size >= 0) {
        // The zero form is optional: without it a count of 0 falls through to `other`.
        form = textOf(*table_, entry->zero);
    } else if (!isMyanmar() && count == 1 && entry->one.size >= 0) {
        // Myanmar skips this branch, so a count of 1 takes `one` in English and `other` in
        // Myanmar.
        form = textOf(*table_, entry->one);
    } else {
        form = textOf(*table_, entry->other);
    }
    // The count goes in before fill() runs, so an argument that itself contains "{n}" is left
    // alone.
    form.replace(QStringLiteral("{n}"), QString::number(count));
    return fill(form, args);
}

QStringList AppLocalizations::keys() const {
    QStringList out;
    out.reserve(table::keyCount);
    for (quint32 i = 0; i < table::keyCount; ++i) {
        const std::string_view k = keyAt(i);
        out << QString::fromLatin1(k.data(), qsizetype(k.size()));
    }
    return out;
}

bool AppLocalizations::has(const QString& key) const {
    // Keys are ASCII, so a name with any other character becomes bytes that match none.
    const QByteArray bytes = key.toUtf8();
    return keyIndex(std::string_view(bytes.constData(), std::size_t(bytes.size()))) >= 0;
}

QStringList AppLocalizations::catalogueProblems() {
    QStringList problems;
    const char16_t* at = table::problemChars;
    for (quint32 i = 0; i < table::problemCount; ++i) {
        const QString p = QString::fromUtf16(at);
        problems << p;
        // Texts lie end to end, each closed by a 0: after one of 5 units the next starts 6 further
        // on.
        at += p.size() + 1;
    }
    return problems;
}

QString myanmarDigits(const QString& text) {
    QString out = text;
    for (auto& ch : out) {
        // Myanmar digits run from U+1040 in the same order as 0-9, so '7' becomes U+1047. Other
        // characters are kept.
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ch = QChar(0x1040 + (ch.unicode() - '0'));
    }
    return out;
}

QString localizedDigits(const AppLocalizations& l10n, const QString& text) {
    return l10n.isMyanmar() ? myanmarDigits(text) : text;
}

QString monthYearText(const AppLocalizations& l10n, const QDate& date) {
    static constexpr const char* kMonths[] = {"monthJanuary",   "monthFebruary", "monthMarch",    "monthApril",
                                              "monthMay",       "monthJune",     "monthJuly",     "monthAugust",
                                              "monthSeptember", "monthOctober",  "monthNovember", "monthDecember"};
    // An invalid date has month 0, which would index before the start of the array.
    if (!date.isValid()) return {};
    // The year is written with the digits 0-9 in both languages; localizedDigits() converts them
    // where wanted.
    return l10n.format("monthAndYear", {l10n.text(kMonths[date.month() - 1]), QString::number(date.year())});
}

LocaleController& LocaleController::instance() {
    static LocaleController c;
    return c;
}

void LocaleController::setLocale(const QString& code) {
    const QString next =
        AppLocalizations::isSupported(code) ? AppLocalizations::canonicalLanguage(code) : QStringLiteral("en");
    if (next == locale_) return;
    // The new language is stored before the signal goes out, so slots that call
    // AppLocalizations::current() already get the new texts.
    locale_ = next;
    emit localeChanged(locale_);
}

} // namespace qm
