// libFuzzer entry: any bytes into the API sentence decoder, in two chunks.
#include "core/routeros/api_wire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qm::ros::DecodeLimits limits;
    limits.maxWordBytes = 1 << 16;
    limits.maxSentenceBytes = 1 << 18;
    qm::ros::SentenceDecoder decoder(limits);
    const auto* bytes = reinterpret_cast<const char*>(data);
    const qsizetype n = static_cast<qsizetype>(size);
    const qsizetype split = n > 0 ? static_cast<qsizetype>(data[0]) % (n + 1) : 0;
    std::vector<QByteArrayView> views;
    QList<QByteArray> words;
    decoder.feed(QByteArrayView(bytes, split));
    while (decoder.nextViews(views) == qm::ros::SentenceDecoder::Status::Sentence) {}
    decoder.feed(QByteArrayView(bytes + split, n - split));
    while (decoder.next(words) == qm::ros::SentenceDecoder::Status::Sentence) {
        (void)qm::ros::wordsToText(words);
    }
    return 0;
}
