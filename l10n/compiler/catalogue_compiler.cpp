// Compiles the text catalogue (every *.json file of a folder, in name order)
// into the constant tables of l10n/catalogue_table.h, and runs the catalogue's
// checks, whose findings the tables carry.
//
// catalogue_compiler <folder> <output.cpp>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace {

// Each catalogue file as parsed, in name order; a file that cannot be read or
// parsed is named in `problems`.
template <typename Each>
void forEachCatalogue(const QDir& dir, Each each, QStringList* problems) {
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

QSet<QString> placeholders(const QString& text) {
    static const QRegularExpression re(QStringLiteral("\\{(\\d+|n)\\}"));
    QSet<QString> out;
    for (auto it = re.globalMatch(text); it.hasNext();) out.insert(it.next().captured(1));
    return out;
}

// Both languages of every entry, merged; what the checks find.
QStringList catalogueProblems(const QDir& dir) {
    QHash<QString, QJsonValue> cat;
    QStringList problems;
    forEachCatalogue(
        dir,
        [&](const QString& name, const QJsonObject& obj) {
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                if (isComment(it.key())) continue;
                if (cat.contains(it.key())) problems << name + QStringLiteral(": duplicate key ") + it.key();
                cat.insert(it.key(), it.value());
            }
        },
        &problems);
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

// A language's entries as the program reads them: a key in two files keeps
// the later file's text.
struct Entry {
    std::optional<QString> plain; // none: not a string
    bool counted = false;
    std::optional<QString> zero, one, other;
};

std::map<QByteArray, Entry> languageEntries(const QDir& dir, const QString& locale, bool* ok) {
    std::map<QByteArray, Entry> entries;
    forEachCatalogue(
        dir,
        [&](const QString&, const QJsonObject& obj) {
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                if (isComment(it.key())) continue;
                const QString key = it.key();
                if (std::any_of(key.begin(), key.end(),
                                [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7e; })) {
                    std::fprintf(stderr, "catalogue: key %s is not printable ASCII\n", qPrintable(key));
                    *ok = false;
                }
                const auto value = it.value().toObject().value(locale);
                Entry e;
                auto form = [](const QJsonObject& forms, const char* name) -> std::optional<QString> {
                    const auto v = forms.value(QLatin1String(name));
                    if (v.isUndefined()) return std::nullopt;
                    return v.toString();
                };
                if (value.isObject()) {
                    e.counted = true;
                    const auto forms = value.toObject();
                    e.zero = form(forms, "zero");
                    e.one = form(forms, "one");
                    e.other = form(forms, "other");
                } else if (value.isString()) {
                    e.plain = value.toString();
                }
                entries[it.key().toLatin1()] = std::move(e);
            }
        },
        nullptr);
    return entries;
}

// An array initialiser of `units`, a dozen a line: string literals would pass
// the length compilers must take.
template <typename Unit>
QByteArray initialiser(const QList<Unit>& units) {
    if (units.isEmpty()) return "{0}";
    QByteArray out = "{";
    for (qsizetype i = 0; i < units.size(); ++i) {
        out += i % 12 ? " " : "\n    ";
        out += "0x" + QByteArray::number(uint(units[i]), 16) + ",";
    }
    return out + "\n}";
}

// One language's UTF-16 units, each text followed by a 0.
class Chars {
public:
    // The span of `text`, its units appended; none gives size -1.
    QByteArray add(const std::optional<QString>& text) {
        if (!text) return "{0, -1}";
        const QByteArray span = "{" + QByteArray::number(units_.size()) + ", " + QByteArray::number(text->size()) + "}";
        for (const QChar c : *text) units_ << c.unicode();
        units_ << 0;
        return span;
    }
    QByteArray array() const { return initialiser(units_); }

private:
    QList<char16_t> units_;
};

QByteArray languageTable(const char* name, const std::map<QByteArray, Entry>& entries, const QList<QByteArray>& keys) {
    Chars chars;
    QByteArray plain, counted;
    int countedSize = 0;
    for (int k = 0; k < keys.size(); ++k) {
        const auto it = entries.find(keys[k]);
        const Entry e = it == entries.end() ? Entry{} : it->second;
        plain += "    " + chars.add(e.plain) + ",\n";
        if (e.counted) {
            counted += "    {" + QByteArray::number(k) + ", " + chars.add(e.zero) + ", " + chars.add(e.one) + ", " +
                       chars.add(e.other) + "},\n";
            ++countedSize;
        }
    }
    // An array needs an element: the count says none is used.
    if (counted.isEmpty()) counted = "    {0, {0, -1}, {0, -1}, {0, -1}},\n";
    const QByteArray n(name);
    return "const char16_t " + n + "Chars[] = " + chars.array() + ";\nconst Span " + n + "Plain[] = {\n" + plain +
           "};\nconst Counted " + n + "Counted[] = {\n" + counted + "};\nconstexpr quint32 " + n +
           "CountedSize = " + QByteArray::number(countedSize) + ";\n\n";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <catalogue folder> <output.cpp>\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QStringList problems = catalogueProblems(dir);
    for (const QString& p : problems) std::fprintf(stderr, "catalogue: %s\n", qPrintable(p));

    bool ok = true;
    const auto en = languageEntries(dir, QStringLiteral("en"), &ok);
    const auto my = languageEntries(dir, QStringLiteral("my"), &ok);
    // Both tables read the same files, so they hold the same keys.
    QList<QByteArray> keys;
    for (const auto& [key, e] : en) keys << key;
    QList<char> keyChars;
    QByteArray keySpans;
    for (const QByteArray& key : keys) {
        keySpans += "    {" + QByteArray::number(keyChars.size()) + ", " + QByteArray::number(key.size()) + "},\n";
        for (const char c : key) keyChars << c;
        keyChars << 0;
    }
    Chars problemChars;
    for (const QString& p : problems) problemChars.add(p);

    QByteArray out = "// Made by l10n/compiler from the catalogue's JSON files: do not edit.\n"
                     "#include \"l10n/catalogue_table.h\"\n\n"
                     "namespace qm::catalogue_table {\n\nnamespace {\n\n";
    out += languageTable("english", en, keys);
    out += languageTable("myanmar", my, keys);
    out += "} // namespace\n\n";
    out += "const char keyChars[] = " + initialiser(keyChars) + ";\n";
    out += "const Span keys[] = {\n" + (keySpans.isEmpty() ? QByteArray("    {0, -1},\n") : keySpans) + "};\n";
    out += "const quint32 keyCount = " + QByteArray::number(keys.size()) + ";\n\n";
    for (const char* name : {"english", "myanmar"}) {
        const QByteArray n(name);
        out += "const Language " + n + "{" + n + "Chars, " + n + "Plain, " + n + "Counted, " + n + "CountedSize};\n";
    }
    out += "\nconst char16_t problemChars[] = " + problemChars.array() + ";\n";
    out += "const quint32 problemCount = " + QByteArray::number(problems.size()) + ";\n\n";
    out += "} // namespace qm::catalogue_table\n";
    if (!ok) return 1;

    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "catalogue: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
