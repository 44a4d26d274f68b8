#include "core/routeros/api_wire.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace qm::ros {

namespace api_wire_detail {
namespace {

// Writes the length prefix of a word into `out` (5 bytes at most); gives its size.
int writeLength(std::uint32_t len, char* out) {
    if (len < 0x80u) {
        out[0] = static_cast<char>(len);
        return 1;
    }
    if (len < 0x4000u) {
        out[0] = static_cast<char>(((len >> 8) & 0x3Fu) | 0x80u);
        out[1] = static_cast<char>(len & 0xFFu);
        return 2;
    }
    if (len < 0x200000u) {
        out[0] = static_cast<char>(((len >> 16) & 0x1Fu) | 0xC0u);
        out[1] = static_cast<char>((len >> 8) & 0xFFu);
        out[2] = static_cast<char>(len & 0xFFu);
        return 3;
    }
    if (len < 0x10000000u) {
        out[0] = static_cast<char>(((len >> 24) & 0x0Fu) | 0xE0u);
        out[1] = static_cast<char>((len >> 16) & 0xFFu);
        out[2] = static_cast<char>((len >> 8) & 0xFFu);
        out[3] = static_cast<char>(len & 0xFFu);
        return 4;
    }
    out[0] = static_cast<char>(0xF0u);
    out[1] = static_cast<char>((len >> 24) & 0xFFu);
    out[2] = static_cast<char>((len >> 16) & 0xFFu);
    out[3] = static_cast<char>((len >> 8) & 0xFFu);
    out[4] = static_cast<char>(len & 0xFFu);
    return 5;
}

// Copies units of `from` as bytes up to the first that is not ASCII; gives
// how many it copied. Four units at a time where they are all ASCII.
qsizetype copyAscii(const QChar* from, qsizetype n, char* to) {
    qsizetype i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4) {
            std::uint64_t units;
            std::memcpy(&units, from + i, sizeof units);
            if (units & 0xFF80FF80FF80FF80ull) break;
            const auto bytes = static_cast<std::uint32_t>((units & 0xFFu) | ((units >> 8) & 0xFF00u) |
                                                          ((units >> 16) & 0xFF0000u) | ((units >> 24) & 0xFF000000u));
            std::memcpy(to + i, &bytes, sizeof bytes);
        }
    }
    for (; i < n && from[i].unicode() < 0x80; ++i) to[i] = static_cast<char>(from[i].unicode());
    return i;
}

} // namespace
} // namespace api_wire_detail

QByteArray encodeLength(std::uint32_t len) {
    char prefix[5];
    return QByteArray(prefix, api_wire_detail::writeLength(len, prefix));
}

void appendWord(QByteArray& out, QByteArrayView word) {
    char prefix[5];
    out.append(prefix, api_wire_detail::writeLength(static_cast<std::uint32_t>(word.size()), prefix));
    out.append(word);
}

qsizetype asciiSentenceRoom(const QStringList& words) {
    qsizetype room = 1;
    for (const QString& w : words) room += w.size() + 5;
    return room;
}

qsizetype writeAsciiSentence(char* into, const QStringList& words) {
    char* p = into;
    for (const QString& w : words) {
        const qsizetype n = w.size();
        const int prefix = api_wire_detail::writeLength(static_cast<std::uint32_t>(n), p);
        if (api_wire_detail::copyAscii(w.constData(), n, p + prefix) != n) return -1;
        p += prefix + n;
    }
    *p++ = '\0';
    return p - into;
}

void appendSentence(QByteArray& out, const QStringList& words) {
    qsizetype at = out.size();
    out.resize(at + asciiSentenceRoom(words));
    const qsizetype ascii = writeAsciiSentence(out.data() + at, words);
    if (ascii >= 0) {
        out.resize(at + ascii);
        return;
    }
    // A word past ASCII: each word as its UTF-8, which never takes fewer
    // bytes than the word has units.
    out.resize(at);
    for (const QString& w : words) appendWord(out, w.toUtf8());
    out.append('\0');
}

QByteArray encodeSentence(const QStringList& words) {
    QByteArray out;
    appendSentence(out, words);
    return out;
}

LengthStatus decodeLength(const char* data, qsizetype available, std::uint32_t& length, int& prefixBytes) {
    if (available < 1) return LengthStatus::NeedMore;
    const auto b0 = static_cast<std::uint8_t>(data[0]);
    int extra;
    std::uint32_t value;
    if (b0 < 0x80u) {
        extra = 0;
        value = b0;
    } else if (b0 < 0xC0u) {
        extra = 1;
        value = b0 & 0x3Fu;
    } else if (b0 < 0xE0u) {
        extra = 2;
        value = b0 & 0x1Fu;
    } else if (b0 < 0xF0u) {
        extra = 3;
        value = b0 & 0x0Fu;
    } else if (b0 == 0xF0u) {
        extra = 4;
        value = 0;
    } else {
        // 0xF1 and up: control bytes, no valid length.
        return LengthStatus::Reserved;
    }
    if (available < 1 + extra) return LengthStatus::NeedMore;
    for (int i = 1; i <= extra; ++i) value = (value << 8) | static_cast<std::uint8_t>(data[i]);
    length = value;
    prefixBytes = 1 + extra;
    return LengthStatus::Ok;
}

SentenceDecoder::SentenceDecoder(DecodeLimits limits) : limits_(limits) {}

void SentenceDecoder::feed(QByteArrayView bytes) {
    if (failed()) return;
    release();
    reserve(end_ + bytes.size());
    if (!bytes.isEmpty()) std::memcpy(buffer_.data() + end_, bytes.data(), static_cast<std::size_t>(bytes.size()));
    end_ += bytes.size();
}

char* SentenceDecoder::fillBuffer(qsizetype room) {
    release();
    filling_ = end_;
    reserve(end_ + room);
    return buffer_.data() + end_;
}

void SentenceDecoder::filled(qsizetype bytes) {
    const qsizetype at = std::exchange(filling_, -1);
    if (at < 0) return; // cleared meanwhile
    if (failed()) {
        buffer_.clear();
        end_ = 0;
        return;
    }
    end_ = at + bytes;
}

void SentenceDecoder::release() {
    pos_ += consumed_;
    consumed_ = 0;
    // Drop consumed bytes before growing the buffer.
    if (pos_ > 0 && (pos_ == end_ || pos_ > 64 * 1024)) {
        // Moved down in place: the buffer keeps its room at the end.
        const qsizetype rest = end_ - pos_;
        if (rest > 0) std::memmove(buffer_.data(), buffer_.constData() + pos_, static_cast<std::size_t>(rest));
        end_ = rest;
        pos_ = 0;
    }
}

void SentenceDecoder::reserve(qsizetype bytes) {
    // Grown by at least half, so a long reply read piece by piece is copied
    // a few times only.
    if (buffer_.size() < bytes) buffer_.resize(std::max(bytes, buffer_.size() + buffer_.size() / 2));
}

void SentenceDecoder::clear() {
    buffer_.clear();
    end_ = 0;
    pos_ = 0;
    consumed_ = 0;
    filling_ = -1;
    spans_.clear();
    error_.clear();
}

SentenceDecoder::Status SentenceDecoder::fail(QString text) {
    clear();
    error_ = std::move(text);
    return Status::Error;
}

namespace api_wire_detail {
namespace {

// Where scan() puts the words of a sentence.
struct SpanSink {
    std::vector<std::pair<qsizetype, qsizetype>>* spans;
    const QByteArray* buffer;
    void reset() { spans->clear(); }
    bool empty() const { return spans->empty(); }
    void word(const char* at, qsizetype len) { spans->emplace_back(at - buffer->constData(), len); }
};

struct ViewSink {
    std::vector<QByteArrayView>* views;
    void reset() { views->clear(); }
    bool empty() const { return views->empty(); }
    void word(const char* at, qsizetype len) { views->emplace_back(at, len); }
};

// Only where the words end: the first word and the fields are found after
// the sentence is, so the scan does nothing else per word.
struct FramedSink {
    const char* last = nullptr; // the end of the last word
    void reset() { last = nullptr; }
    bool empty() const { return last == nullptr; }
    void word(const char* at, qsizetype len) { last = at + len; }
    // Words up to `at` were taken; only where the last ends counts.
    void wordsEndAt(const char* at) { last = at; }
};

// A sink that needs only where the words of a run end.
template <typename Sink>
constexpr bool kEndsOnly = requires(Sink s) {
    s.wordsEndAt(nullptr);
};

// Whether a word of the framed words [p, end) starts with "="; the scan has
// checked their prefixes.
// The length of the word at `p`, a one-byte prefix read in line.
inline bool wordAt(const char* p, qsizetype available, std::uint32_t& len, int& prefix) {
    const auto c = static_cast<std::uint8_t>(p[0]);
    if (c < 0x80u) {
        len = c;
        prefix = 1;
        return true;
    }
    return decodeLength(p, available, len, prefix) == LengthStatus::Ok;
}

inline bool hasFieldWord(const char* p, const char* const end) {
    while (p < end) {
        std::uint32_t len = 0;
        int prefix = 0;
        if (!wordAt(p, end - p, len, prefix)) return false;
        if (len > 0 && p[prefix] == '=') return true;
        p += prefix + static_cast<qsizetype>(len);
    }
    return false;
}

} // namespace
} // namespace api_wire_detail

SentenceDecoder::Status SentenceDecoder::next(QList<QByteArray>& words) {
    words.clear();
    spans_.clear();
    api_wire_detail::SpanSink sink{&spans_, &buffer_};
    const Status st = scan(sink);
    if (st != Status::Sentence) return st;
    words.reserve(static_cast<qsizetype>(spans_.size()));
    for (const auto& [at, len] : spans_) words.append(QByteArray(buffer_.constData() + at, len));
    return st;
}

SentenceDecoder::Status SentenceDecoder::nextViews(std::vector<QByteArrayView>& words) {
    words.clear();
    api_wire_detail::ViewSink sink{&words};
    const Status st = scan(sink);
    if (st != Status::Sentence) words.clear();
    return st;
}

SentenceDecoder::Status SentenceDecoder::nextFramed(Framed& sentence) {
    api_wire_detail::FramedSink sink;
    const Status st = scan(sink);
    if (st != Status::Sentence) {
        sentence = {};
        return st;
    }
    // The sentence starts at pos_ with its first word, which is not empty.
    const char* const at = buffer_.constData() + pos_;
    std::uint32_t len = 0;
    int prefix = 0;
    api_wire_detail::wordAt(at, consumed_, len, prefix);
    const char* const from = at + prefix + len;
    sentence.head = QByteArrayView(at + prefix, static_cast<qsizetype>(len));
    sentence.rest = QByteArrayView(from, sink.last - from);
    sentence.restHasField = api_wire_detail::hasFieldWord(from, sink.last);
    return st;
}

void SentenceDecoder::lastWords(std::vector<QByteArrayView>& words) const {
    words.clear();
    // The last sentence found: its words end with the zero-length word.
    const char* p = buffer_.constData() + pos_;
    const char* const end = p + consumed_;
    while (p < end) {
        std::uint32_t len = 0;
        int prefix = 0;
        if (decodeLength(p, end - p, len, prefix) != LengthStatus::Ok) break;
        if (len == 0) break;
        words.emplace_back(p + prefix, static_cast<qsizetype>(len));
        p += prefix + static_cast<qsizetype>(len);
    }
}

template <typename Sink>
SentenceDecoder::Status SentenceDecoder::scan(Sink& sink) {
    if (failed()) return Status::Error;
    // Release the sentence handed out last time.
    pos_ += consumed_;
    consumed_ = 0;
    if (pos_ == end_) {
        end_ = 0;
        pos_ = 0;
    }
    const char* base = buffer_.constData();
    const qsizetype end = end_;
    const std::uint32_t maxWord = limits_.maxWordBytes;
    qsizetype p = pos_;
    while (true) {
        // Most words are shorter than 128 bytes, whole in the buffer and within
        // the limits: taken at once, the checks below being all passed. The
        // sink is a local copy meanwhile, so it stays in registers.
        // A word must end before the end of the bytes there are and of the
        // sentence's limit, so the next length byte is there to read; a word
        // ending right at either is left to the checks below.
        const qsizetype limit = std::min(end, pos_ + limits_.maxSentenceBytes);
        if (p < limit) {
            Sink local = sink;
            // One-byte lengths from 1 to the word limit; 0 (the end) wraps round.
            const std::uint32_t top = std::min<std::uint32_t>(0x7Fu, maxWord);
            const qsizetype from = p;
            while (true) {
                const std::uint32_t c = static_cast<std::uint8_t>(base[p]);
                if (c - 1u >= top) break;
                const qsizetype after = p + 1 + c;
                if (after >= limit) break;
                if constexpr (!api_wire_detail::kEndsOnly<Sink>) local.word(base + p + 1, c);
                p = after;
            }
            if constexpr (api_wire_detail::kEndsOnly<Sink>)
                if (p != from) local.wordsEndAt(base + p);
            sink = local;
        }
        std::uint32_t len = 0;
        int prefix = 0;
        // Most words are shorter than 128 bytes: a one-byte length.
        if (p < end && static_cast<std::uint8_t>(base[p]) < 0x80u) {
            len = static_cast<std::uint8_t>(base[p]);
            prefix = 1;
        } else {
            switch (decodeLength(base + p, end - p, len, prefix)) {
            case LengthStatus::NeedMore:
                sink.reset();
                if (end - pos_ > limits_.maxSentenceBytes)
                    return fail(
                        QStringLiteral("malformed reply: sentence longer than %1 bytes").arg(limits_.maxSentenceBytes));
                return Status::NeedMore;
            case LengthStatus::Reserved:
                sink.reset();
                return fail(QStringLiteral("malformed reply: reserved control byte 0x%1")
                                .arg(QString::number(static_cast<std::uint8_t>(base[p]), 16).toUpper()));
            case LengthStatus::Ok: break;
            }
        }
        if (len > limits_.maxWordBytes) {
            sink.reset();
            return fail(QStringLiteral("malformed reply: word length %1 over the limit of %2 bytes")
                            .arg(len)
                            .arg(limits_.maxWordBytes));
        }
        if (len == 0) {
            p += prefix;
            if (sink.empty()) {
                // An empty sentence carries nothing; skip it.
                pos_ = p;
                continue;
            }
            consumed_ = p - pos_;
            return Status::Sentence;
        }
        if (end - p - prefix < static_cast<qsizetype>(len)) {
            sink.reset();
            if (static_cast<qsizetype>(len) + (p - pos_) > limits_.maxSentenceBytes)
                return fail(
                    QStringLiteral("malformed reply: sentence longer than %1 bytes").arg(limits_.maxSentenceBytes));
            return Status::NeedMore;
        }
        sink.word(base + p + prefix, static_cast<qsizetype>(len));
        p += prefix + static_cast<qsizetype>(len);
        if (p - pos_ > limits_.maxSentenceBytes) {
            sink.reset();
            return fail(QStringLiteral("malformed reply: sentence longer than %1 bytes").arg(limits_.maxSentenceBytes));
        }
    }
}

QStringList wordsToText(const QList<QByteArray>& words) {
    QStringList out;
    out.reserve(words.size());
    for (const QByteArray& w : words) out << QString::fromUtf8(w);
    return out;
}

} // namespace qm::ros
