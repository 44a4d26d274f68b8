#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace qm::ros {

// RouterOS API wire format: a sentence is a run of words ended by a zero-length
// word; a word is its length (1 to 5 bytes) followed by its bytes.

// Longest word the protocol can express (the 5-byte form carries 32 bits).
inline constexpr std::uint64_t kMaxEncodableLength = 0xFFFFFFFFull;

// The length prefix of a word of `length` bytes (1 to 5 bytes).
QByteArray encodeLength(std::uint32_t length);

// Appends one word (prefix and bytes).
void appendWord(QByteArray& out, QByteArrayView word);

// One sentence of UTF-8 words with its terminating zero byte.
QByteArray encodeSentence(const QStringList& words);
void appendSentence(QByteArray& out, const QStringList& words);
// The most bytes a sentence of ASCII `words` takes.
qsizetype asciiSentenceRoom(const QStringList& words);
// Writes `words` as a sentence at `into`, which has asciiSentenceRoom(words)
// bytes; gives the bytes written, or -1 when a word is not ASCII.
qsizetype writeAsciiSentence(char* into, const QStringList& words);

enum class LengthStatus { Ok, NeedMore, Reserved };

// Reads a length prefix at `data`. On Ok, `length` and `prefixBytes` are set.
// A first byte of 0xF8 and above is a reserved control byte.
LengthStatus decodeLength(const char* data, qsizetype available, std::uint32_t& length, int& prefixBytes);

struct DecodeLimits {
    // Longest single word accepted.
    std::uint32_t maxWordBytes = 16u * 1024u * 1024u;
    // Longest sentence (all its words and prefixes) accepted.
    qsizetype maxSentenceBytes = 64 * 1024 * 1024;
};

// Incremental decoder: feed it bytes as they arrive, take whole sentences out.
// After an error the decoder stays failed until clear().
class SentenceDecoder {
public:
    enum class Status { Sentence, NeedMore, Error };

    explicit SentenceDecoder(DecodeLimits limits = {});

    void feed(QByteArrayView bytes);
    // The same without a copy: room for `room` bytes at the end of the
    // buffer to read into, then filled() with the bytes that came (0 when
    // none did). Views handed out before are no longer valid.
    char* fillBuffer(qsizetype room);
    void filled(qsizetype bytes);
    // Takes the next complete sentence into `words` (raw bytes of each word).
    Status next(QList<QByteArray>& words);
    // The same without copies: the views point into the decoder's buffer and
    // stay valid until the next call of feed(), next(), nextViews() or clear().
    Status nextViews(std::vector<QByteArrayView>& words);

    // A sentence as it was framed: its first word, and the words after it with
    // their length prefixes in one piece.
    struct Framed {
        QByteArrayView head;
        QByteArrayView rest;
        // Whether a word after the first starts with "=".
        bool restHasField = false;
    };
    // The next sentence without a list of its words; the views stay valid as
    // those of nextViews() do.
    Status nextFramed(Framed& sentence);
    // The words of the sentence the last nextFramed() gave, valid as long.
    void lastWords(std::vector<QByteArrayView>& words) const;

    QString errorText() const { return error_; }
    bool failed() const { return !error_.isEmpty(); }
    // Bytes received that do not yet form a whole sentence.
    qsizetype pendingBytes() const { return end_ - pos_ - consumed_; }
    void clear();

private:
    Status fail(QString text);
    // Lets go of the sentence handed out last and of the bytes before it.
    void release();
    // Room for `bytes` bytes in all.
    void reserve(qsizetype bytes);
    // Finds the next sentence and hands each of its words to `sink`.
    template <typename Sink>
    Status scan(Sink& sink);

    DecodeLimits limits_;
    // The bytes received are the first end_ of the buffer; the rest is room.
    QByteArray buffer_;
    qsizetype end_ = 0;
    qsizetype pos_ = 0;
    QString error_;
    std::vector<std::pair<qsizetype, qsizetype>> spans_;
    // Bytes consumed by the last sentence found, released on the next call.
    qsizetype consumed_ = 0;
    // Where the bytes of fillBuffer() go; -1 when no fill is open.
    qsizetype filling_ = -1;
};

// The words of a raw sentence as text (malformed UTF-8 replaced).
QStringList wordsToText(const QList<QByteArray>& words);

} // namespace qm::ros
