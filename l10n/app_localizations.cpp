#include "l10n/app_localizations.h"
#include "l10n/l10n_log.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <memory>

namespace qm {

namespace {

// Each catalogue file as parsed, in name order; a file that cannot be read or
// parsed is named in `problems`.
template <typename Each>
void forEachCatalogue(Each each, QStringList* problems) {
    QDir dir(QStringLiteral(":/l10n"));
    const auto files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            if (problems) *problems << name + QStringLiteral(": cannot be read");
            continue;
        }
        QJsonParseError err{};
        const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
        if (!doc.isObject()) {
            if (problems) *problems << name + QStringLiteral(": ") + err.errorString();
            continue;
        }
        each(name, doc.object());
    }
}

bool isComment(const QString& key) { return key.startsWith(QLatin1Char('_')); }

struct RawCatalogue {
    // A hash, not one merged JSON object: each insert into that moves its sorted tail.
    QHash<QString, QJsonValue> merged;
    QStringList problems;
};

// Both languages of every entry, for the catalogue's own checks only: a
// language's table reads the files itself and keeps its own texts alone.
RawCatalogue rawCatalogue() {
    RawCatalogue c;
    forEachCatalogue(
        [&c](const QString& name, const QJsonObject& obj) {
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                if (isComment(it.key())) continue;
                if (c.merged.contains(it.key())) c.problems << name + QStringLiteral(": duplicate key ") + it.key();
                c.merged.insert(it.key(), it.value());
            }
        },
        &c.problems);
    return c;
}

QSet<QString> placeholders(const QString& text) {
    static const QRegularExpression re(QStringLiteral("\\{(\\d+|n)\\}"));
    QSet<QString> out;
    for (auto it = re.globalMatch(text); it.hasNext();) out.insert(it.next().captured(1));
    return out;
}

} // namespace

AppLocalizations::AppLocalizations(QString locale) : locale_(std::move(locale)) {
    // A key in two files keeps the later file's text.
    forEachCatalogue(
        [this](const QString&, const QJsonObject& obj) {
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                if (isComment(it.key())) continue;
                const auto value = it.value().toObject().value(locale_);
                Entry e;
                if (value.isObject()) {
                    e.counted = true;
                    const auto forms = value.toObject();
                    for (auto f = forms.begin(); f != forms.end(); ++f) e.forms.insert(f.key(), f.value().toString());
                } else {
                    e.plain = value.toString();
                }
                entries_.insert(it.key(), std::move(e));
            }
        },
        nullptr);
}

const AppLocalizations& AppLocalizations::lookup(const QString& locale) {
    // Each language's table is built the first time that language is asked for.
    if (canonicalLanguage(locale) == QLatin1String("my")) {
        static const AppLocalizations my(QStringLiteral("my"));
        return my;
    }
    static const AppLocalizations en(QStringLiteral("en"));
    return en;
}

const AppLocalizations& AppLocalizations::current() { return lookup(LocaleController::instance().locale()); }

namespace {

// The language code of a locale name, country and script dropped, older codes replaced.
QString languageCode(const QString& locale) {
    static const QRegularExpression separator(QStringLiteral("[-_]"));
    QString lang = locale.section(separator, 0, 0).toLower();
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
    int i = 1;
    for (const QString& a : args) {
        text.replace(QStringLiteral("{%1}").arg(i), a);
        ++i;
    }
    return text;
}

QString AppLocalizations::text(const char* key) const {
    const auto it = entries_.constFind(QLatin1String(key));
    if (it == entries_.constEnd()) {
        qCWarning(lcL10n).noquote() << "[L10n] missing entry" << key;
        return QString::fromLatin1(key);
    }
    return it->plain;
}

QString AppLocalizations::format(const char* key, std::initializer_list<QString> args) const {
    return fill(text(key), args);
}

QString AppLocalizations::plural(const char* key, qint64 count, std::initializer_list<QString> args) const {
    const auto it = entries_.constFind(QLatin1String(key));
    if (it == entries_.constEnd() || !it->counted) {
        qCWarning(lcL10n).noquote() << "[L10n] missing counted entry" << key;
        return QString::fromLatin1(key);
    }
    QString form;
    if (count == 0 && it->forms.contains(QStringLiteral("zero"))) {
        form = it->forms.value(QStringLiteral("zero"));
    } else if (!isMyanmar() && count == 1 && it->forms.contains(QStringLiteral("one"))) {
        form = it->forms.value(QStringLiteral("one"));
    } else {
        form = it->forms.value(QStringLiteral("other"));
    }
    form.replace(QStringLiteral("{n}"), QString::number(count));
    return fill(form, args);
}

QStringList AppLocalizations::keys() const { return entries_.keys(); }

bool AppLocalizations::has(const QString& key) const { return entries_.contains(key); }

QStringList AppLocalizations::catalogueProblems() {
    const RawCatalogue raw = rawCatalogue();
    QStringList problems = raw.problems;
    const auto& cat = raw.merged;
    QStringList keys = cat.keys();
    keys.sort();
    for (const QString& key : keys) {
        const QJsonValue entry = cat.value(key);
        if (!entry.isObject()) {
            problems << key + QStringLiteral(": not an object");
            continue;
        }
        const auto obj = entry.toObject();
        const auto en = obj.value(QStringLiteral("en"));
        const auto my = obj.value(QStringLiteral("my"));
        if (en.isUndefined() || my.isUndefined()) {
            problems << key + QStringLiteral(": needs both en and my");
            continue;
        }
        if (en.isObject() != my.isObject()) {
            problems << key + QStringLiteral(": en and my differ in kind");
            continue;
        }
        if (en.isObject()) {
            const auto e = en.toObject();
            const auto m = my.toObject();
            if (!e.contains(QStringLiteral("one")) || !e.contains(QStringLiteral("other")))
                problems << key + QStringLiteral(": English counted entry needs one and other");
            if (!m.contains(QStringLiteral("other")))
                problems << key + QStringLiteral(": Myanmar counted entry needs other");
            if (e.contains(QStringLiteral("zero")) != m.contains(QStringLiteral("zero")))
                problems << key + QStringLiteral(": zero form in one language only");
            for (const QString& f : {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("other")}) {
                for (const auto& v : {e.value(f), m.value(f)}) {
                    if (!v.isUndefined() && v.toString().trimmed().isEmpty())
                        problems << key + QStringLiteral(": empty ") + f + QStringLiteral(" form");
                }
            }
            auto ep = placeholders(e.value(QStringLiteral("other")).toString());
            auto mp = placeholders(m.value(QStringLiteral("other")).toString());
            if (ep != mp) problems << key + QStringLiteral(": placeholders differ between en and my");
        } else {
            if (en.toString().isEmpty() || my.toString().isEmpty()) problems << key + QStringLiteral(": empty text");
            if (placeholders(en.toString()) != placeholders(my.toString()))
                problems << key + QStringLiteral(": placeholders differ between en and my");
        }
    }
    return problems;
}

QString myanmarDigits(const QString& text) {
    QString out = text;
    for (auto& ch : out) {
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ch = QChar(0x1040 + (ch.unicode() - '0'));
    }
    return out;
}

QString localizedDigits(const AppLocalizations& l10n, const QString& text) {
    return l10n.isMyanmar() ? myanmarDigits(text) : text;
}

LocaleController& LocaleController::instance() {
    static LocaleController c;
    return c;
}

void LocaleController::setLocale(const QString& code) {
    const QString next =
        AppLocalizations::isSupported(code) ? AppLocalizations::canonicalLanguage(code) : QStringLiteral("en");
    if (next == locale_) return;
    locale_ = next;
    emit localeChanged(locale_);
}

} // namespace qm
