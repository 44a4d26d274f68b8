// libFuzzer entry: any bytes into the API sentence decoder, in two chunks; the
// sentences' attribute words into compact rows, read back against a plain map.
#include "core/routeros/api_wire.h"
#include "core/routeros/router_row.h"

#include <cstdlib>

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
    qm::RouterRowBlock block;
    QList<QVariantMap> maps;
    std::vector<std::pair<QByteArrayView, QByteArrayView>> fields;
    while (decoder.next(words) == qm::ros::SentenceDecoder::Status::Sentence) {
        (void)qm::ros::wordsToText(words);
        fields.clear();
        QVariantMap map;
        for (const QByteArray& w : words) {
            if (!w.startsWith('=')) continue;
            const qsizetype eq = w.indexOf('=', 1);
            const QByteArrayView name = eq < 0 ? QByteArrayView(w).sliced(1) : QByteArrayView(w).sliced(1, eq - 1);
            const QByteArrayView value = eq < 0 ? QByteArrayView() : QByteArrayView(w).sliced(eq + 1);
            fields.emplace_back(name, value);
            map.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        }
        if (fields.empty()) continue;
        block.addRow(fields);
        maps << map;
    }
    const qm::RouterRows rows = block.take();
    if (rows.size() != maps.size()) std::abort();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].toMap() != maps[i]) std::abort();
        for (auto it = maps[i].cbegin(); it != maps[i].cend(); ++it)
            if (!rows[i].contains(it.key()) || rows[i].text(it.key()) != it.value().toString()) std::abort();
    }
    return 0;
}
