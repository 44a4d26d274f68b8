#include "core/routeros/api_wire.h"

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

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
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

void appendSentence(QByteArray& out, const QStringList& words) {
    for (const QString& w : words) {
        if (!api_wire_detail::isAscii(w)) {
            appendWord(out, w.toUtf8());
            continue;
        }
        // ASCII is its own UTF-8: written straight in, without a copy of its own.
        char prefix[5];
        out.append(prefix, api_wire_detail::writeLength(static_cast<std::uint32_t>(w.size()), prefix));
        const qsizetype at = out.size();
        out.resize(at + w.size());
        char* p = out.data() + at;
        for (const QChar c : w) *p++ = static_cast<char>(c.unicode());
    }
    out.append('\0');
}

QByteArray encodeSentence(const QStringList& words) {
    qsizetype size = 1;
    for (const QString& w : words) size += w.size() + 5;
    QByteArray out;
    out.reserve(size);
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
    pos_ += consumed_;
    consumed_ = 0;
    // Drop consumed bytes before growing the buffer.
    if (pos_ > 0 && (pos_ == buffer_.size() || pos_ > 64 * 1024)) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    buffer_.append(bytes);
}

void SentenceDecoder::clear() {
    buffer_.clear();
    pos_ = 0;
    consumed_ = 0;
    spans_.clear();
    error_.clear();
}

SentenceDecoder::Status SentenceDecoder::fail(QString text) {
    error_ = std::move(text);
    buffer_.clear();
    pos_ = 0;
    consumed_ = 0;
    spans_.clear();
    return Status::Error;
}

SentenceDecoder::Status SentenceDecoder::next(QList<QByteArray>& words) {
    words.clear();
    const Status st = scan();
    if (st != Status::Sentence) return st;
    words.reserve(static_cast<qsizetype>(spans_.size()));
    for (const auto& [at, len] : spans_) words.append(QByteArray(buffer_.constData() + at, len));
    return st;
}

SentenceDecoder::Status SentenceDecoder::nextViews(std::vector<QByteArrayView>& words) {
    words.clear();
    const Status st = scan(&words);
    if (st != Status::Sentence) words.clear();
    return st;
}

SentenceDecoder::Status SentenceDecoder::scan(std::vector<QByteArrayView>* views) {
    spans_.clear();
    if (failed()) return Status::Error;
    // Release the sentence handed out last time.
    pos_ += consumed_;
    consumed_ = 0;
    if (pos_ == buffer_.size()) {
        buffer_.resize(0);
        pos_ = 0;
    }
    const char* base = buffer_.constData();
    const qsizetype end = buffer_.size();
    qsizetype p = pos_;
    while (true) {
        std::uint32_t len = 0;
        int prefix = 0;
        // Most words are shorter than 128 bytes: a one-byte length.
        if (p < end && static_cast<std::uint8_t>(base[p]) < 0x80u) {
            len = static_cast<std::uint8_t>(base[p]);
            prefix = 1;
        } else {
            switch (decodeLength(base + p, end - p, len, prefix)) {
            case LengthStatus::NeedMore:
                spans_.clear();
                if (end - pos_ > limits_.maxSentenceBytes)
                    return fail(QStringLiteral("malformed reply: sentence longer than %1 bytes")
                                    .arg(limits_.maxSentenceBytes));
                return Status::NeedMore;
            case LengthStatus::Reserved:
                return fail(QStringLiteral("malformed reply: reserved control byte 0x%1")
                                .arg(QString::number(static_cast<std::uint8_t>(base[p]), 16).toUpper()));
            case LengthStatus::Ok: break;
            }
        }
        if (len > limits_.maxWordBytes)
            return fail(QStringLiteral("malformed reply: word length %1 over the limit of %2 bytes")
                            .arg(len)
                            .arg(limits_.maxWordBytes));
        if (len == 0) {
            p += prefix;
            if (views ? views->empty() : spans_.empty()) {
                // An empty sentence carries nothing; skip it.
                pos_ = p;
                continue;
            }
            consumed_ = p - pos_;
            return Status::Sentence;
        }
        if (end - p - prefix < static_cast<qsizetype>(len)) {
            spans_.clear();
            if (static_cast<qsizetype>(len) + (p - pos_) > limits_.maxSentenceBytes)
                return fail(
                    QStringLiteral("malformed reply: sentence longer than %1 bytes").arg(limits_.maxSentenceBytes));
            return Status::NeedMore;
        }
        if (views)
            views->emplace_back(base + p + prefix, static_cast<qsizetype>(len));
        else
            spans_.emplace_back(p + prefix, static_cast<qsizetype>(len));
        p += prefix + static_cast<qsizetype>(len);
        if (p - pos_ > limits_.maxSentenceBytes)
            return fail(QStringLiteral("malformed reply: sentence longer than %1 bytes").arg(limits_.maxSentenceBytes));
    }
}

QStringList wordsToText(const QList<QByteArray>& words) {
    QStringList out;
    out.reserve(words.size());
    for (const QByteArray& w : words) out << QString::fromUtf8(w);
    return out;
}

} // namespace qm::ros
