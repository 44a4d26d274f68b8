#include "platform/cloud/document_json.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm::cloud {

namespace document_json_detail {
namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxSharedLength = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The opening of a time stamp, {"__qm_ts":, at `at` (at least its 11 bytes
// readable): two overlapping eight-byte words, no call.
constexpr std::size_t kStampOpenSize = 11;
bool isStampOpen(const char* at) {
    constexpr char kOpen[] = "{\"__qm_ts\":";
    std::uint64_t a = 0, b = 0, x = 0, y = 0;
    std::memcpy(&a, at, 8);
    std::memcpy(&b, at + 3, 8);
    std::memcpy(&x, kOpen, 8);
    std::memcpy(&y, kOpen + 3, 8);
    return a == x && b == y;
}

// Bytes that end a plain ASCII run inside a text: the quote, the escape,
// control characters and the bytes of non-ASCII characters.
constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[std::size_t(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return t;
}();

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const unsigned char* s, const unsigned char* end) {
    while (s < end) {
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - s <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        s += extra + 1;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Field names and short values repeat from document to document: one QString
// each, shared by the documents of one reader. A small direct-mapped table
// (a newer text takes its slot), so a lookup touches one slot.
struct SharedTexts {
    static constexpr std::size_t kSlots = 256;
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t size = kMaxSharedLength + 1;
        char bytes[kMaxSharedLength];
        QString text;
    };
    std::vector<Slot> table;
    // The top-level names of the last document by their place: the next
    // document mostly has the same ones in the same order. Plain ASCII only.
    struct Name {
        std::string raw;
        QString text;
    };
    std::vector<Name> names;
    // The elements of the lists being read, each list's from its start on:
    // a list is then made at its size, once.
    std::vector<QVariant> elements;
    // The top-level values of the last document by their place, each with
    // its bytes: the same bytes at the same place read as the same value.
    struct Value {
        std::string raw;
        QVariant value;
    };
    std::vector<Value> values;

    // Mixes the text eight bytes at a time (texts here are at most kMaxSharedLength).
    static std::uint64_t hashOf(std::string_view raw) {
        std::uint64_t h = raw.size() * 0x9E3779B97F4A7C15ULL;
        for (std::size_t at = 0; at < raw.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, raw.data() + at, std::min<std::size_t>(8, raw.size() - at));
            h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
        }
        return h;
    }

    // The slot for raw (at most kMaxSharedLength bytes); `found` when it holds raw's text.
    Slot& slotFor(std::string_view raw, bool* found) {
        if (table.empty()) table.resize(kSlots);
        const std::uint64_t h = hashOf(raw);
        Slot& slot = table[h & (kSlots - 1)];
        *found = slot.size == raw.size() && slot.hash == h && std::memcmp(slot.bytes, raw.data(), raw.size()) == 0;
        if (!*found) {
            slot.hash = h;
            slot.size = raw.size();
            std::memcpy(slot.bytes, raw.data(), raw.size());
        }
        return slot;
    }
};

namespace {

// A recursive-descent reader of strict JSON into the document's values, with
// the same conversions as the Qt reader (whole numbers below 2^53 as
// integers, {"__qm_ts": ms} as a UTC time). It gives up (false) on anything
// unusual, and the caller then reads the document with the Qt reader.
class Parser {
public:
    Parser(const char* begin, const char* end, SharedTexts* shared) : p_(begin), end_(end), shared_(shared) {}

    bool document(QVariantMap& out) {
        ws();
        if (p_ == end_ || *p_ != '{') return false;
        QVariant top;
        if (!object(top, 0) || top.typeId() != QMetaType::QVariantMap) return false;
        ws();
        if (p_ != end_) return false;
        out = top.toMap();
        return true;
    }

    // The top-level fields of a plain document as their bytes; false for
    // anything fields() would not read the same way.
    bool storedFields(std::vector<model::StoredField>& out) {
        out.clear();
        if (p_ == end_ || *p_ != '{') return false;
        ++p_;
        if (p_ < end_ && *p_ == '}') return ++p_ == end_;
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            const char* const name = ++p_;
            while (p_ < end_ && !kSpecial[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_ || *p_ != '"') return false;
            const std::string_view key(name, std::size_t(p_ - name));
            ++p_;
            // In order, so no name twice.
            if (!out.empty() && !before(out.back().name, key)) return false;
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            const char* const from = p_;
            if (!skipValue()) return false;
            out.push_back({key, std::string_view(from, std::size_t(p_ - from))});
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            break;
        }
        if (out.size() == 1 && out.front().name == "__qm_ts") return false;
        return p_ == end_;
    }

    // One value as value() reads it, from the start of the bytes to their end.
    bool wholeValue(QVariant& out) {
        if (!value(out, 0)) return false;
        return p_ == end_;
    }

    // The top-level fields of a document, in their order, each value read as
    // document() reads it; false where document() would give up, and for a
    // repeated name.
    bool fields(std::vector<std::pair<QString, QVariant>>& out) {
        out.clear();
        ws();
        if (p_ == end_ || *p_ != '{') return false;
        ++p_;
        const bool read = members([&] {
            QString key;
            if (!topName(out.size(), key) || !colon()) return false;
            QVariant v;
            if (!topValue(out.size(), v)) return false;
            // Stored names come in order: a name after the last one is new.
            if (!out.empty() && !(out.back().first < key)) {
                for (const auto& field : out)
                    if (field.first == key) return false;
            }
            out.emplace_back(std::move(key), std::move(v));
            return true;
        });
        if (!read) return false;
        // A top-level time stamp object is no document.
        if (out.size() == 1 && out.front().first == QLatin1String("__qm_ts")) return false;
        ws();
        return p_ == end_;
    }

private:
    // The members of an object whose "{" is behind, up to and past its "}":
    // `member` reads one name, its ":" and its value from the opening quote,
    // and says whether it could.
    template <typename Member>
    bool members(Member&& member) {
        ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            if (!member()) return false;
            ws();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                ws();
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            return true;
        }
    }

    // Past a ":" and the white space either side of it.
    bool colon() {
        ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        ws();
        return true;
    }

    // Past one value; plain texts and literals without reading them.
    bool skipValue() {
        if (p_ == end_) return false;
        switch (*p_) {
        case '"': {
            const char* at = p_ + 1;
            while (end_ - at >= 8 && plainWord(at)) at += 8;
            while (at < end_ && !kSpecial[static_cast<unsigned char>(*at)]) ++at;
            if (at < end_ && *at == '"') {
                p_ = at + 1;
                return true;
            }
            break;
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '{':
            // A time stamp of a whole number.
            if (std::size_t(end_ - p_) > kStampOpenSize && isStampOpen(p_)) {
                const char* const at = p_;
                p_ += kStampOpenSize;
                if (skipWhole() && p_ < end_ && *p_ == '}') {
                    ++p_;
                    return true;
                }
                p_ = at;
            }
            break;
        default:
            if (skipWhole()) return true;
            break;
        }
        QVariant read;
        return value(read, 0);
    }

    // Past a whole number as number() reads one into an integer (at most 15
    // digits, no fraction or exponent); else where it was.
    bool skipWhole() {
        const char* at = p_;
        if (at < end_ && *at == '-') ++at;
        const char* const digits = at;
        while (at < end_ && isDigit(*at)) ++at;
        const std::ptrdiff_t n = at - digits;
        if (n == 0 || n > 15 || (*digits == '0' && n > 1)) return false;
        if (at < end_ && (*at == '.' || *at == 'e' || *at == 'E')) return false;
        p_ = at;
        return true;
    }

    // Byte order of two short names.
    static bool before(std::string_view a, std::string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    // Stored documents hold no white space: the first byte is looked at in place.
    void ws() {
        if (p_ < end_ && isSpace(*p_)) skipSpace();
    }
    void skipSpace() {
        while (p_ < end_ && isSpace(*p_)) ++p_;
    }

    bool literal(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool value(QVariant& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            QString s;
            if (!string(s)) return false;
            out = QVariant(std::move(s));
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            out = QVariant(true);
            return true;
        case 'f':
            if (!literal("false")) return false;
            out = QVariant(false);
            return true;
        case 'n':
            if (!literal("null")) return false;
            out = QVariant();
            return true;
        default: return number(out);
        }
    }

    bool object(QVariant& out, int depth) {
        if (depth > kMaxDepth) return false;
        if (timeStamp(out)) return true;
        ++p_;
        std::map<QString, QVariant> m;
        const bool read = members([&] {
            QString key;
            if (!(depth == 0 ? topName(m.size(), key) : string(key)) || !colon()) return false;
            QVariant v;
            if (!(depth == 0 ? topValue(m.size(), v) : value(v, depth))) return false;
            const std::size_t before = m.size();
            m.emplace_hint(m.end(), std::move(key), std::move(v));
            return m.size() != before; // a repeated name: left to the Qt reader
        });
        if (!read) return false;
        if (m.size() == 1 && m.begin()->first == QLatin1String("__qm_ts")) {
            const QVariant& ms = m.begin()->second;
            if (ms.typeId() != QMetaType::LongLong) return false;
            out = QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
            return true;
        }
        out = QVariantMap(std::move(m));
        return true;
    }

    // A plain {"__qm_ts": ms} read straight into its time, as object() would
    // read it; anything else leaves the reader where it was.
    bool timeStamp(QVariant& out) {
        const char* const at = p_;
        ++p_;
        ws();
        if (literal("\"__qm_ts\"")) {
            ws();
            if (p_ < end_ && *p_ == ':') {
                ++p_;
                ws();
                QVariant ms;
                if (p_ < end_ && *p_ != '{' && *p_ != '[' && *p_ != '"' && number(ms) &&
                    ms.typeId() == QMetaType::LongLong) {
                    ws();
                    if (p_ < end_ && *p_ == '}') {
                        ++p_;
                        out = QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
                        return true;
                    }
                }
            }
        }
        p_ = at;
        return false;
    }

    bool array(QVariant& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        ws();
        QVariantList list;
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            out = std::move(list);
            return true;
        }
        std::vector<QVariant>* held = shared_ ? &shared_->elements : nullptr;
        const std::size_t from = held ? held->size() : 0;
        const auto drop = [&] {
            if (held) held->erase(held->begin() + std::ptrdiff_t(from), held->end());
        };
        for (;;) {
            QVariant v;
            if (!value(v, depth)) {
                drop();
                return false;
            }
            if (held)
                held->push_back(std::move(v));
            else
                list.append(std::move(v));
            ws();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                ws();
                continue;
            }
            if (p_ == end_ || *p_ != ']') {
                drop();
                return false;
            }
            ++p_;
            break;
        }
        if (held) {
            const auto begin = held->begin() + std::ptrdiff_t(from);
            list = QVariantList(std::make_move_iterator(begin), std::make_move_iterator(held->end()));
            drop();
        }
        out = std::move(list);
        return true;
    }

    // A top-level value, the `at`th of its document: the last document's
    // value at that place when its bytes are the same (and end there).
    bool topValue(std::size_t at, QVariant& out) {
        if (!shared_) return value(out, 0);
        auto& kept = shared_->values;
        if (at < kept.size()) {
            const std::string& raw = kept[at].raw;
            const std::size_t n = raw.size();
            if (n > 0 && std::size_t(end_ - p_) > n && std::memcmp(p_, raw.data(), n) == 0 &&
                (p_[n] == ',' || p_[n] == '}' || isSpace(p_[n]))) {
                p_ += n;
                out = kept[at].value;
                return true;
            }
        }
        const char* const from = p_;
        if (!value(out, 0)) return false;
        const std::size_t n = std::size_t(p_ - from);
        if (n <= kMaxSharedLength && at < kMaxNames) {
            if (at >= kept.size()) kept.resize(at + 1);
            kept[at].raw.assign(from, n);
            kept[at].value = out;
        }
        return true;
    }

    // A top-level name (at the opening quote), the `at`th of its document:
    // the last document's name at that place when the bytes are the same.
    bool topName(std::size_t at, QString& out) {
        if (!shared_) return string(out);
        auto& names = shared_->names;
        if (at < names.size()) {
            const std::string& raw = names[at].raw;
            const std::size_t n = raw.size();
            if (std::size_t(end_ - p_) >= n + 2 && p_[n + 1] == '"' && std::memcmp(p_ + 1, raw.data(), n) == 0) {
                p_ += n + 2;
                out = names[at].text;
                return true;
            }
        }
        const char* const from = p_ + 1;
        if (!string(out)) return false;
        const std::string_view raw(from, std::size_t(p_ - 1 - from));
        const bool plain = raw.size() <= kMaxSharedLength && std::none_of(raw.begin(), raw.end(), [](char c) {
                               return kSpecial[static_cast<unsigned char>(c)];
                           });
        if (plain && at <= names.size() && at < kMaxNames) {
            if (at == names.size()) names.emplace_back();
            names[at].raw.assign(raw);
            names[at].text = out;
        }
        return true;
    }
    static constexpr std::size_t kMaxNames = 64;

    bool string(QString& out) {
        const char* s = ++p_;
        bool plain = true;
        bool ascii = true;
        for (;;) {
            // Plain text runs to the next byte that needs a look: eight bytes at a
            // time while none of them does, then byte by byte.
            while (end_ - p_ >= 8 && plainWord(p_)) p_ += 8;
            while (p_ < end_ && !kSpecial[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                plain = false;
                if (++p_ == end_) return false;
            } else {
                ascii = false;
            }
            ++p_;
        }
        const std::string_view raw(s, std::size_t(p_ - s));
        ++p_;
        if (plain) return text(raw, ascii, out);
        std::string buf;
        buf.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c != '\\') {
                buf += c;
                continue;
            }
            const char e = raw[++i];
            switch (e) {
            case '"':
            case '\\':
            case '/': buf += e; break;
            case 'b': buf += '\b'; break;
            case 'f': buf += '\f'; break;
            case 'n': buf += '\n'; break;
            case 'r': buf += '\r'; break;
            case 't': buf += '\t'; break;
            case 'u': {
                char32_t cp = 0;
                if (!hex4(raw, i + 1, cp)) return false;
                i += 4;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u' || !hex4(raw, i + 3, low) ||
                        low < 0xDC00 || low > 0xDFFF)
                        return false;
                    i += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(buf, cp);
                break;
            }
            default: return false;
            }
        }
        const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
        if (!validUtf8(b, b + buf.size())) return false;
        out = QString::fromUtf8(buf.data(), qsizetype(buf.size()));
        return true;
    }

    // Eight bytes of which none is special (see kSpecial).
    static bool plainWord(const char* at) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        std::uint64_t w = 0;
        std::memcpy(&w, at, sizeof w);
        // A high bit: a byte of a non-ASCII character. Without one, these find
        // a byte equal to the quote or the escape, or below 0x20.
        const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
        const std::uint64_t special = (w & kHighs) | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\')) |
                                      ((w - kOnes * 0x20) & ~w & kHighs);
        return special == 0;
    }

    static bool hex4(std::string_view raw, std::size_t at, char32_t& cp) {
        if (at + 4 > raw.size()) return false;
        cp = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const int h = hexValue(raw[k]);
            if (h < 0) return false;
            cp = (cp << 4) | char32_t(h);
        }
        return true;
    }

    bool text(std::string_view raw, bool ascii, QString& out) {
        if (!ascii) {
            const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
            if (!validUtf8(b, b + raw.size())) return false;
        }
        const auto make = [&] {
            return ascii ? QString::fromLatin1(raw.data(), qsizetype(raw.size()))
                         : QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        };
        if (!shared_ || raw.size() > kMaxSharedLength) {
            out = make();
            return true;
        }
        bool found = false;
        auto& slot = shared_->slotFor(raw, &found);
        if (!found) slot.text = make();
        out = slot.text;
        return true;
    }

    bool number(QVariant& out) {
        const char* s = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && isDigit(*p_)) ++p_;
        } else {
            return false;
        }
        // A whole number of at most 15 digits (below 2^53): read as it is.
        const bool negative = *s == '-';
        if (p_ - s - (negative ? 1 : 0) <= 15 && (p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E'))) {
            qint64 whole = 0;
            for (const char* d = negative ? s + 1 : s; d < p_; ++d) whole = whole * 10 + (*d - '0');
            out = QVariant(qlonglong(negative ? -whole : whole));
            return true;
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        double d = 0;
        bool have = false;
        if (integral) {
            long long whole = 0;
            const auto r = std::from_chars(s, p_, whole);
            if (r.ec == std::errc() && r.ptr == p_) {
                d = double(whole);
                have = true;
            }
        }
        if (!have) {
            const auto r = std::from_chars(s, p_, d);
            if (r.ec != std::errc() || r.ptr != p_) return false;
        }
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9007199254740992.0) {
            out = QVariant(qlonglong(d));
        } else {
            out = QVariant(d);
        }
        return true;
    }

    const char* p_;
    const char* end_;
    SharedTexts* shared_;
};

// Writes values as Qt's compact JSON writer does, byte for byte, without the
// intermediate JSON objects.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void map(const QVariantMap& m) {
        out_ += '{';
        bool first = true;
        for (auto it = m.begin(); it != m.end(); ++it) {
            if (!first) out_ += ',';
            first = false;
            string(it.key());
            out_ += ':';
            value(it.value());
        }
        out_ += '}';
    }

private:
    static bool isInteger(int t) {
        return t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::LongLong || t == QMetaType::ULongLong;
    }

    void number(qint64 n) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, std::size_t(r.ptr - buf));
    }

    void value(const QVariant& v) {
        if (!v.isValid() || v.isNull()) {
            out_ += "null";
            return;
        }
        const int t = v.typeId();
        if (t == QMetaType::Bool) {
            out_ += v.toBool() ? "true" : "false";
        } else if (isInteger(t)) {
            // The common kinds read in place, the others converted.
            if (t == QMetaType::LongLong)
                number(*static_cast<const qlonglong*>(v.constData()));
            else if (t == QMetaType::Int)
                number(*static_cast<const int*>(v.constData()));
            else
                number(v.toLongLong());
        } else if (t == QMetaType::Double || t == QMetaType::Float) {
            const double d = v.toDouble();
            if (std::isfinite(d)) {
                out_ += QByteArray::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
            } else {
                out_ += "null";
            }
        } else if (t == QMetaType::QDateTime) {
            out_ += "{\"__qm_ts\":";
            number(v.toDateTime().toMSecsSinceEpoch());
            out_ += '}';
        } else if (t == QMetaType::QString) {
            string(*static_cast<const QString*>(v.constData()));
        } else if (t == QMetaType::QVariantList || t == QMetaType::QStringList) {
            out_ += '[';
            bool first = true;
            // Held const: iterating the shared copy itself would detach it.
            const QVariantList list = v.toList();
            for (const auto& e : list) {
                if (!first) out_ += ',';
                first = false;
                value(e);
            }
            out_ += ']';
        } else if (t == QMetaType::QVariantMap) {
            map(v.toMap());
        } else {
            out_ += "null";
        }
    }

    static char hexDigit(unsigned u) { return char(u < 10 ? '0' + u : 'a' + u - 10); }

    void escapeUnit(char16_t u) {
        const char esc[] = {'\\',
                            'u',
                            hexDigit((u >> 12) & 0xF),
                            hexDigit((u >> 8) & 0xF),
                            hexDigit((u >> 4) & 0xF),
                            hexDigit(u & 0xF)};
        out_.append(esc, 6);
    }

    void string(QStringView s) {
        out_ += '"';
        const char16_t* p = s.utf16();
        const char16_t* const end = p + s.size();
        while (p < end) {
            const char16_t* run = p;
            while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
            if (p > run) {
                const std::size_t n = std::size_t(p - run);
                const std::size_t at = out_.size();
                out_.resize(at + n);
                char* dst = out_.data() + at;
                for (std::size_t i = 0; i < n; ++i) dst[i] = char(run[i]);
            }
            if (p == end) break;
            const char16_t u = *p++;
            if (u < 0x80) {
                out_ += '\\';
                switch (u) {
                case 0x22: out_ += '"'; break;
                case 0x5c: out_ += '\\'; break;
                case 0x08: out_ += 'b'; break;
                case 0x0c: out_ += 'f'; break;
                case 0x0a: out_ += 'n'; break;
                case 0x0d: out_ += 'r'; break;
                case 0x09: out_ += 't'; break;
                default:
                    out_ += "u00";
                    out_ += hexDigit(u >> 4);
                    out_ += hexDigit(u & 0xF);
                }
            } else if (u < 0x800) {
                out_ += char(0xC0 | (u >> 6));
                out_ += char(0x80 | (u & 0x3F));
            } else if (u < 0xD800 || u > 0xDFFF) {
                out_ += char(0xE0 | (u >> 12));
                out_ += char(0x80 | ((u >> 6) & 0x3F));
                out_ += char(0x80 | (u & 0x3F));
            } else if (u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
                const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
                out_ += char(0xF0 | (cp >> 18));
                out_ += char(0x80 | ((cp >> 12) & 0x3F));
                out_ += char(0x80 | ((cp >> 6) & 0x3F));
                out_ += char(0x80 | (cp & 0x3F));
            } else {
                // A lone surrogate: Qt's writer escapes the code unit.
                escapeUnit(u);
            }
        }
        out_ += '"';
    }

    std::string& out_;
};

} // namespace
} // namespace document_json_detail

namespace model {

DocumentReader::DocumentReader(bool shareTexts) {
    if (shareTexts) shared_ = std::make_unique<document_json_detail::SharedTexts>();
}
DocumentReader::~DocumentReader() = default;

QVariantMap DocumentReader::read(const char* json, qsizetype size) {
    QVariantMap out;
    document_json_detail::Parser parser(json, json + size, shared_.get());
    if (parser.document(out)) return out;
    return decodeWithQt(QByteArray(json, size));
}

bool DocumentReader::readFields(const char* json, qsizetype size, std::vector<std::pair<QString, QVariant>>& out) {
    document_json_detail::Parser parser(json, json + size, shared_.get());
    if (parser.fields(out)) return true;
    // What the fast reader leaves to Qt's comes back as the map's fields.
    const QVariantMap m = read(json, size);
    out.clear();
    for (auto it = m.begin(); it != m.end(); ++it) out.emplace_back(it.key(), it.value());
    return false;
}

QVariant DocumentReader::readValue(std::string_view stored) {
    QVariant out;
    document_json_detail::Parser parser(stored.data(), stored.data() + stored.size(), shared_.get());
    if (parser.wholeValue(out)) return out;
    // Not one of a scanned document's values: read as the Qt reader would.
    const QVariantMap m = read(("{\"v\":" + std::string(stored) + "}").c_str(), qsizetype(stored.size() + 6));
    return m.value(QStringLiteral("v"));
}

bool StoredFields::scan(const char* json, qsizetype size) {
    hint_ = 0;
    document_json_detail::Parser parser(json, json + size, nullptr);
    if (parser.storedFields(fields_)) return true;
    fields_.clear();
    return false;
}

const StoredField* StoredFields::find(QStringView name) const {
    const auto same = [&name](std::string_view raw) {
        if (raw.size() != std::size_t(name.size())) return false;
        const char16_t* u = name.utf16();
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (char16_t(static_cast<unsigned char>(raw[i])) != u[i]) return false;
        return true;
    };
    // Readers ask for the same names document after document.
    if (hint_ < fields_.size() && same(fields_[hint_].name)) return &fields_[hint_];
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (same(fields_[i].name)) {
            hint_ = i;
            return &fields_[i];
        }
    }
    return nullptr;
}

bool storedPlainText(std::string_view stored, std::string_view& bytes) {
    if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"') return false;
    const std::string_view inner = stored.substr(1, stored.size() - 2);
    if (inner.find('\\') != std::string_view::npos) return false;
    bytes = inner;
    return true;
}

bool storedWhole(std::string_view stored, qint64& out) {
    const bool negative = !stored.empty() && stored.front() == '-';
    const std::string_view digits = stored.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 15 || (digits.front() == '0' && digits.size() > 1)) return false;
    qint64 whole = 0;
    for (const char c : digits) {
        if (!document_json_detail::isDigit(c)) return false;
        whole = whole * 10 + (c - '0');
    }
    out = negative ? -whole : whole;
    return true;
}

bool storedTime(std::string_view stored, qint64& ms) {
    const std::size_t n = document_json_detail::kStampOpenSize;
    if (stored.size() < n + 2 || !document_json_detail::isStampOpen(stored.data()) || stored.back() != '}')
        return false;
    return storedWhole(stored.substr(n, stored.size() - n - 1), ms);
}

QVariantMap decode(const QByteArray& json) { return DocumentReader(false).read(json.constData(), json.size()); }

QByteArray encode(const QVariantMap& data) {
    // One buffer for every document this thread writes.
    thread_local std::string out;
    out.clear();
    document_json_detail::Writer(out).map(data);
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace model

} // namespace qm::cloud
