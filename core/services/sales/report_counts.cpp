/*
 * Collects sale and use records as they are read, keeps running totals per router, seller and
 * reseller, and answers filtered report questions from them. Each added record leaves one row,
 * which points to packed field bytes, to a whole record, or to the raw map of a record that failed
 * to read. Texts are replaced by numbers, so rows and totals are keyed by integers. Records enter
 * through addSale and addUse, append joins a later part, and finish puts the rows in path order
 * and drops the state needed only for reading. Totals come from the sums, while lists decode the
 * rows again.
 */
#include "core/services/sales/report_counts.h"

#include "core/utils/heap_release.h"
#include "platform/cloud/document_json.h"
#include "platform/cloud/document_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>

namespace qm {

namespace report_counts_detail {
namespace {

// The fields a record reads, each kept by its place in this list.
constexpr std::string_view kNames[] = {"type",          "count",         "batch_id",        "plan_name",
                                       "unit_price",    "created_at",    "creator_email",   "reseller_name",
                                       "discount_amount", "port",        "used_at",         "username",
                                       "router_id",     "point_server"};
constexpr int kNameCount = int(std::size(kNames));
static_assert(kNameCount == 14, "codeOf picks each name by its length");
// Which of them each record reads (a sale's router is kept apart).
constexpr quint32 kSaleFields = 0x1FF;
// Bit n stands for kNames[n]. 0x3E5D has bits 0, 2 to 4, 6 and 9 to 13, so a use keeps type,
// batch_id, plan_name, unit_price, creator_email and the five names from port to point_server, and
// leaves out count, created_at, reseller_name and discount_amount. Reordering kNames would change
// what both masks select.
constexpr quint32 kUseFields = 0x3E5D;

// Whether `name`, of the length of kNames[Code], is that name: a compare of
// a known length, done in place.
template <int Code>
bool is(std::string_view name) {
    // The length must have been matched by the caller: memcmp reads n bytes of name without
    // looking at its size.
    constexpr std::size_t n = kNames[Code].size();
    return std::memcmp(name.data(), kNames[Code].data(), n) == 0;
}

int codeOf(std::string_view name, quint32 wanted) {
    // The names differ in length but for three pairs: the length picks one or two.
    int code = -1;
    switch (name.size()) {
    case 4: code = is<0>(name) ? 0 : is<9>(name) ? 9 : -1; break;
    case 5: code = is<1>(name) ? 1 : -1; break;
    case 7: code = is<10>(name) ? 10 : -1; break;
    case 8: code = is<2>(name) ? 2 : is<11>(name) ? 11 : -1; break;
    case 9: code = is<3>(name) ? 3 : is<12>(name) ? 12 : -1; break;
    case 10: code = is<4>(name) ? 4 : is<5>(name) ? 5 : -1; break;
    case 12: code = is<13>(name) ? 13 : -1; break;
    case 13: code = is<6>(name) ? 6 : is<7>(name) ? 7 : -1; break;
    case 15: code = is<8>(name) ? 8 : -1; break;
    default: break;
    }
    // The shift binds tighter than the mask. With kSaleFields, "port" is recognised as 9 above,
    // but bit 9 of 0x1FF is clear, so the answer is -1 and the field is passed over like an
    // unknown one.
    return code >= 0 && (wanted >> code & 1) ? code : -1;
}
static_assert(kNames[0].size() == 4 && kNames[9].size() == 4 && kNames[1].size() == 5 && kNames[10].size() == 7 &&
                  kNames[2].size() == 8 && kNames[11].size() == 8 && kNames[3].size() == 9 &&
                  kNames[12].size() == 9 && kNames[4].size() == 10 && kNames[5].size() == 10 &&
                  kNames[13].size() == 12 && kNames[6].size() == 13 && kNames[7].size() == 13 &&
                  kNames[8].size() == 15,
              "codeOf's cases are the names' lengths");

// Appends the wanted fields as code, length (two bytes) and stored value;
// false (nothing kept) when a value is too long for its length.
bool keep(std::vector<char>& into, const std::vector<cloud::model::StoredField>& fields, quint32 wanted) {
    // Measured first, then written in one piece; the codes of the first
    // fields are kept from the measuring.
    constexpr std::size_t kKnown = 32;
    // Left uninitialised: an entry is read only for an i below both kKnown and the field count,
    // and the first loop has written each of those. Fields from the 33rd on are looked up a second
    // time.
    std::array<signed char, kKnown> codes;
    std::size_t size = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int code = codeOf(fields[i].name, wanted);
        if (i < kKnown) codes[i] = static_cast<signed char>(code);
        if (code < 0) continue;
        // Two length bytes reach 65535. This return comes before the buffer is resized, so a
        // refusal leaves it as it was and the record can be stored another way.
        if (fields[i].value.size() > 0xFFFF) return false;
        size += 3 + fields[i].value.size();
    }
    std::size_t at = into.size();
    into.resize(at + size);
    char* out = into.data();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int code = i < kKnown ? codes[i] : codeOf(fields[i].name, wanted);
        if (code < 0) continue;
        const std::string_view value = fields[i].value;
        const auto n = quint16(value.size());
        out[at] = char(code);
        // The length goes low byte first on any machine, and unkeep reads it the same way: 300 is
        // written as 44 and 1 and comes back as 44 + 1 * 256. Such a field takes 303 bytes in all.
        out[at + 1] = char(n & 0xFF);
        out[at + 2] = char(n >> 8);
        std::memcpy(out + at + 3, value.data(), value.size());
        at += 3 + value.size();
    }
    return true;
}

// Walks over what keep wrote. The code indexes kNames directly and each length moves the walk on,
// so at and size must be exactly those of one kept row. The value views made here point into the
// row's own bytes.
void unkeep(const char* at, quint32 size, std::vector<cloud::model::StoredField>& out) {
    out.clear();
    const char* end = at + size;
    while (at < end) {
        const int code = static_cast<unsigned char>(at[0]);
        const std::size_t n = static_cast<unsigned char>(at[1]) | std::size_t(static_cast<unsigned char>(at[2])) << 8;
        out.push_back({kNames[code], std::string_view(at + 3, n)});
        at += 3 + n;
    }
}

QString routerField(const cloud::FoundDocument& doc) {
    const QVariant v = doc.value(QStringLiteral("router_id"));
    return v.isNull() ? QString() : v.toString();
}

// A stored row's router_id as a found document's value gives it.
QString routerField(const cloud::StoredRow& row, const QVariantMap& data) {
    const cloud::model::StoredField* f = row.fields->find(u"router_id");
    if (!f) return {};
    qint64 ms = 0;
    // A value that storedTime accepts becomes UTC date text straight from its milliseconds; other
    // kinds are taken from the map. A missing or null router gives a null text, which textIndex
    // files together with the empty one.
    if (cloud::model::storedTime(f->value, ms)) return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString();
    const QVariant v = data.value(QStringLiteral("router_id"));
    return v.isNull() ? QString() : v.toString();
}

// Two ids of one collection in the order of their texts (UTF-16 code units).
bool idLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    // One id is a prefix of the other, or they are equal: "ab" comes before "abc", and equal ids
    // give false, so a repeated id does not count as out of order.
    if (i == n) return a.size() < b.size();
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    // An ASCII byte ends a shared prefix of whole characters, and sorts below
    // any other character in both orders; past it UTF-8 and UTF-16 differ.
    if (x < 0x80 || y < 0x80) return x < y;
    // U+FF5E starts with byte EF and U+10000 with F0, so bytes would put U+FF5E first, while in
    // UTF-16 the surrogate D800 puts U+10000 first. QString compares code units, the order
    // putInPathOrder sorts by, and the two must agree for inOrder to be right.
    return QString::fromUtf8(a.data(), qsizetype(a.size())) < QString::fromUtf8(b.data(), qsizetype(b.size()));
}

} // namespace
} // namespace report_counts_detail

// State for adding rows: the decoding helpers, the collections that places refer to, and a cache
// of text indices. reading() makes it on first use and finish() drops it. The queries that decode
// rows build one of their own, so they work after finish() too.
struct ReportCounts::Reading {
    LocalTimes times;
    RecordTexts texts;
    CountedFields fields;
    std::vector<cloud::model::StoredField> scratch;
    // The collections of the rows read, and the last one met.
    std::vector<QString> collections;
    quint32 lastIndex = kNone;
    // Text indices by the text's block: the texts of one read share their
    // blocks, so a row's router and seller are mostly found without hashing.
    // Each entry holds its text, so its block is never another's meanwhile.
    struct CachedText {
        QString text;
        quint32 index = kNone; // none yet
    };
    // One slot per block, without probing: the address divided by 16, modulo 64. Blocks at 0x1000
    // and 0x1400 both fall in slot 0, and the later simply replaces the earlier, at the price of
    // another lookup in textIndex when the earlier returns.
    std::array<CachedText, 64> cached;
    // For the maps of stored rows that do not read.
    std::unique_ptr<cloud::model::DocumentReader> documents;
    QVariantMap dataOf(const cloud::StoredRow& row) {
        if (!documents) documents = std::make_unique<cloud::model::DocumentReader>();
        return documents->read(row.bytes, row.size);
    }
};

ReportCounts::Reading& ReportCounts::reading() {
    if (!reading_) reading_ = std::make_unique<Reading>();
    return *reading_;
}

quint32 ReportCounts::collectionIndex(QStringView collection) {
    Reading& r = reading();
    // Rows of one collection come together: the last one is tried first.
    if (r.lastIndex != kNone && r.collections[r.lastIndex] == collection) return r.lastIndex;
    const auto it = std::find(r.collections.begin(), r.collections.end(), collection);
    // Worked out before the push, which may invalidate the iterator. When nothing is found this is
    // the old size, the very position the new name is about to get.
    r.lastIndex = quint32(it - r.collections.begin());
    if (it == r.collections.end()) r.collections.push_back(collection.toString());
    return r.lastIndex;
}

ReportCounts::ReportCounts() = default;
ReportCounts::~ReportCounts() = default;
ReportCounts::ReportCounts(ReportCounts&&) noexcept = default;
ReportCounts& ReportCounts::operator=(ReportCounts&&) noexcept = default;

// Gives each distinct text one number, its position in texts_. Numbers stay valid as more texts
// arrive, so rows and totals can hold them in place of the text. Qt compares a null and an empty
// QString as equal, so both share one number.
quint32 ReportCounts::textIndex(const QString& text) {
    const auto it = textIndex_.constFind(text);
    if (it != textIndex_.constEnd()) return *it;
    const auto at = quint32(texts_.size());
    texts_.push_back(text);
    textIndex_.insert(text, at);
    return at;
}

ReportCounts::RouterTotals& ReportCounts::totalsOf(quint32 router) {
    // Slots are numbered by text index, so those of texts that are no router stay at zero. Growing
    // may move the slots: a reference from an earlier call must not be used after this one.
    if (router >= routers_.size()) routers_.resize(std::size_t(router) + 1);
    return routers_[router];
}

quint32 ReportCounts::readTextIndex(const QString& text) {
    // reading_ must exist here, which keepCounted sees to. A hit needs the same block, length and
    // nullness, not merely equal characters: equal texts in separate blocks miss, and still get
    // the same number from textIndex.
    auto& c = reading_->cached[(reinterpret_cast<quintptr>(text.constData()) >> 4) % reading_->cached.size()];
    if (c.index == kNone || c.text.constData() != text.constData() || c.text.size() != text.size() ||
        c.text.isNull() != text.isNull())
        c = {text, textIndex(text)};
    return c.index;
}

// Adds one sale to the totals and fills in the row's text numbers; index must be the position the
// row is about to take. A rental adds its discount but not its count: one with count 10 and
// discount 500 moves the discount by 500 and created by nothing.
void ReportCounts::countSale(const CountedFields& f, qsizetype index, Row& row, bool shared) {
    row.router = shared ? readTextIndex(f.router) : textIndex(f.router);
    row.seller = shared ? readTextIndex(f.seller) : textIndex(f.seller);
    RouterTotals& t = totalsOf(row.router);
    t.discount += f.discount;
    if (!f.rental) t.created += f.count;
    SellerTotals& s = sellers_[keyOf(row.router, row.seller)];
    if (s.firstBatch < 0) s.firstBatch = index;
    if (!f.rental) s.created += f.count;
    row.discounted = f.discount > 0;
    // The row gets a reseller only for a positive discount with a named reseller. recountFirsts
    // relies on this to find the same resellers again from the rows alone.
    if (f.discount > 0 && !f.reseller.isEmpty()) {
        row.reseller = shared ? readTextIndex(f.reseller) : textIndex(f.reseller);
        ResellerTotal& r = resellers_[keyOf(row.router, row.reseller)];
        if (r.first < 0) r.first = index;
        r.total += f.discount;
    }
}

void ReportCounts::countUse(const CountedFields& f, qsizetype index, Row& row, bool shared) {
    row.router = shared ? readTextIndex(f.router) : textIndex(f.router);
    row.seller = shared ? readTextIndex(f.seller) : textIndex(f.seller);
    RouterTotals& t = totalsOf(row.router);
    t.usageTotal += f.unitPrice;
    // A rental's price counts as usage and as the seller's revenue, yet not as a unit sold: two
    // uses at 1000, one of them a rental, give 2000 and 1.
    if (!f.rental) t.sold += 1;
    SellerTotals& s = sellers_[keyOf(row.router, row.seller)];
    if (s.firstUse < 0) s.firstUse = index;
    s.revenue += f.unitPrice;
    if (!f.rental) s.sold += 1;
}

template <typename Record>
void ReportCounts::notePath(Rows<Record>& rows, const cloud::FoundDocument& doc) {
    const QString& path = doc.path();
    // Splits at the last slash: "a/b/c" has cut 3, collection "a/b" and id "c". Without a slash
    // cut is -1, so the collection is empty and the id is the whole path.
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    const quint32 collection = collectionIndex(QStringView(path).left(std::max<qsizetype>(cut, 0)));
    const QByteArray id = QStringView(path).mid(cut + 1).toUtf8();
    notePlace(rows, collection, std::string_view(id.constData(), std::size_t(id.size())), doc.atMost());
}

template <typename Record>
void ReportCounts::notePlace(Rows<Record>& rows, quint32 collection, std::string_view id, qsizetype atMost) {
    if (rows.places.empty() && atMost > 0) {
        // Sized once from the read's count, as the records' read does.
        constexpr qsizetype kRowBytes = 160;
        constexpr qsizetype kIdBytes = 16;
        // Starting sizes, not limits: a read of at most 1000 rows sets aside 16000 bytes for ids
        // and 160000 for fields, and longer data still grows the vectors.
        rows.rows.reserve(std::size_t(atMost));
        rows.places.reserve(std::size_t(atMost));
        rows.ids.reserve(std::size_t(atMost * kIdBytes));
        rows.bytes.reserve(std::size_t(atMost * kRowBytes));
        adviseHugePages(rows.rows.data(), rows.rows.capacity() * sizeof(Row));
        adviseHugePages(rows.bytes.data(), rows.bytes.capacity());
        adviseHugePages(rows.places.data(), rows.places.capacity() * sizeof(Place));
    }
    const Place place{collection, quint32(rows.ids.size()), quint32(id.size())};
    // The id goes in before the comparison, because pathLess reads both ids out of rows.ids.
    // Comparing each place with the one before is enough to know the whole run is sorted; once
    // inOrder is false, further places are not compared.
    rows.ids.insert(rows.ids.end(), id.begin(), id.end());
    if (rows.inOrder && !rows.places.empty()) rows.inOrder = !pathLess(rows, place, rows.places.back());
    rows.places.push_back(place);
}

template <typename Record>
QString ReportCounts::pathOf(const Rows<Record>& rows, const Place& p) const {
    // The collection names live in reading_, so this works only until finish() drops it.
    return reading_->collections[p.collection] + QLatin1Char('/') +
           QString::fromUtf8(rows.ids.data() + p.at, qsizetype(p.size));
}

template <typename Record>
bool ReportCounts::pathLess(const Rows<Record>& rows, const Place& a, const Place& b) const {
    if (a.collection == b.collection)
        return report_counts_detail::idLess(std::string_view(rows.ids.data() + a.at, a.size),
                                            std::string_view(rows.ids.data() + b.at, b.size));
    // Another collection: rare (once or twice a read), so compared as whole paths.
    return pathOf(rows, a) < pathOf(rows, b);
}

template <typename Record>
bool ReportCounts::keepCounted(Rows<Record>& rows, const std::vector<cloud::model::StoredField>& fields,
                               quint32 wanted, Count count) {
    const std::size_t at = rows.bytes.size();
    // Nothing is counted yet when this fails, so the caller can add the record by another way
    // without counting it twice.
    if (!report_counts_detail::keep(rows.bytes, fields, wanted)) return false;
    Row row;
    row.at = quint32(at);
    row.size = quint32(rows.bytes.size() - at);
    (this->*count)(reading().fields, qsizetype(rows.rows.size()), row, true);
    // Pushed after the count, so that the size passed above is this row's own position.
    rows.rows.push_back(row);
    return true;
}

// Notes the path, then adds one row in one of three forms: packed fields if the document offers
// stored ones, the whole record if it does not or a value is too long to pack, or the raw map if
// reading throws. putInPathOrder relies on this pairing of places and rows.
void ReportCounts::addSale(const cloud::FoundDocument& doc) {
    using namespace report_counts_detail;
    Reading& r = reading();
    notePath(sales_, doc);
    const auto* stored = doc.storedFields();
    if (stored) {
        r.fields = CountedFields{};
        try {
            SalesBatch::countStored(stored->fields(), r.times, r.texts, r.fields);
        } catch (...) {
            // A record that fails to read does not stop the collecting. Its map is set aside, and
            // the record is built from it again when checkReadable or a list reaches the row.
            addUnreadSale(doc.data(), routerField(doc));
            return;
        }
        if (keepCounted(sales_, stored->fields(), kSaleFields, &ReportCounts::countSale)) return;
    }
    SalesBatch b;
    QString router;
    try {
        SalesBatch::readDocument(doc, r.times, b, &router, &r.texts);
    } catch (...) {
        addUnreadSale(doc.data(), routerField(doc));
        return;
    }
    addSale(b, router);
}

void ReportCounts::addUse(const cloud::FoundDocument& doc) {
    using namespace report_counts_detail;
    Reading& r = reading();
    notePath(uses_, doc);
    const auto* stored = doc.storedFields();
    if (stored) {
        r.fields = CountedFields{};
        try {
            VoucherUsageRecord::countStored(stored->fields(), r.times, r.texts, r.fields);
        } catch (...) {
            addUnreadUse(doc.data(), routerField(doc));
            return;
        }
        if (keepCounted(uses_, stored->fields(), kUseFields, &ReportCounts::countUse)) return;
    }
    VoucherUsageRecord u;
    QString router;
    try {
        VoucherUsageRecord::readDocument(doc, r.times, u, &router, &r.texts);
    } catch (...) {
        addUnreadUse(doc.data(), routerField(doc));
        return;
    }
    addUse(u, router);
}

void ReportCounts::addSale(const cloud::StoredRow& row) {
    using namespace report_counts_detail;
    Reading& r = reading();
    notePlace(sales_, collectionIndex(*row.collection), row.id, row.atMost);
    const auto& fields = row.fields->fields();
    r.fields = CountedFields{};
    try {
        SalesBatch::countStored(fields, r.times, r.texts, r.fields);
    } catch (...) {
        // The map is built only here, for a row that failed; other rows are served from their
        // fields alone.
        const QVariantMap data = r.dataOf(row);
        addUnreadSale(data, routerField(row, data));
        return;
    }
    if (keepCounted(sales_, fields, kSaleFields, &ReportCounts::countSale)) return;
    // A value too long to keep: the record itself is kept.
    SalesBatch b;
    SalesBatch::readStored(fields, r.times, r.texts, b);
    // countStored had already filled in the router before the row proved too long to pack, so it
    // is taken from there.
    addSale(b, r.fields.router);
}

void ReportCounts::addUse(const cloud::StoredRow& row) {
    using namespace report_counts_detail;
    Reading& r = reading();
    notePlace(uses_, collectionIndex(*row.collection), row.id, row.atMost);
    const auto& fields = row.fields->fields();
    r.fields = CountedFields{};
    try {
        VoucherUsageRecord::countStored(fields, r.times, r.texts, r.fields);
    } catch (...) {
        const QVariantMap data = r.dataOf(row);
        addUnreadUse(data, routerField(row, data));
        return;
    }
    if (keepCounted(uses_, fields, kUseFields, &ReportCounts::countUse)) return;
    VoucherUsageRecord u;
    VoucherUsageRecord::readStored(fields, r.times, r.texts, u);
    addUse(u, r.fields.router);
}

// Adds a record that is already built. It is stored whole: row.at is its position in records, and
// kRecordRow in place of a byte count marks the form. The false passed to countSale avoids the
// text cache, so no Reading has to exist.
void ReportCounts::addSale(const SalesBatch& b, const QString& routerId) {
    CountedFields f;
    f.router = routerId;
    f.seller = b.creatorEmail;
    f.reseller = b.resellerName;
    f.unitPrice = b.unitPrice;
    f.count = b.count;
    f.discount = b.discountAmount;
    f.rental = b.isRental();
    Row row;
    row.at = quint32(sales_.records.size());
    row.size = kRecordRow;
    sales_.records.append(b);
    countSale(f, qsizetype(sales_.rows.size()), row, false);
    sales_.rows.push_back(row);
}

void ReportCounts::addUse(const VoucherUsageRecord& u, const QString& routerId) {
    CountedFields f;
    f.router = routerId;
    f.seller = u.creatorEmail;
    f.unitPrice = u.unitPrice;
    f.rental = u.isRental();
    Row row;
    row.at = quint32(uses_.records.size());
    row.size = kRecordRow;
    uses_.records.append(u);
    countUse(f, qsizetype(uses_.rows.size()), row, false);
    uses_.rows.push_back(row);
}

// Stores the router so that filters still apply to the row, and adds nothing to the totals. The
// map is filed under the position the row is about to take, so it must be filed anew whenever rows
// move.
void ReportCounts::addUnreadSale(const QVariantMap& data, const QString& routerId) {
    Row row;
    row.size = kUnreadRow;
    row.router = textIndex(routerId);
    sales_.unread.insert(qsizetype(sales_.rows.size()), data);
    sales_.rows.push_back(row);
}

void ReportCounts::addUnreadUse(const QVariantMap& data, const QString& routerId) {
    Row row;
    row.size = kUnreadRow;
    row.router = textIndex(routerId);
    uses_.unread.insert(qsizetype(uses_.rows.size()), data);
    uses_.rows.push_back(row);
}

template <typename Record>
void ReportCounts::putInPathOrder(Rows<Record>& rows) {
    const std::size_t n = rows.places.size();
    // Sorts only if the rows and places match in number. Rows added from ready records note no
    // place, and then the order of arrival stands.
    if (!rows.inOrder && n == rows.rows.size()) {
        std::vector<QString> paths;
        paths.reserve(n);
        for (const Place& p : rows.places) paths.push_back(pathOf(rows, p));
        std::vector<qsizetype> order(n);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = qsizetype(i);
        // Stable, so rows with the same path keep the order they arrived in.
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return paths[std::size_t(a)] < paths[std::size_t(b)]; });
        std::vector<Row> sortedRows;
        sortedRows.reserve(rows.rows.size());
        QHash<qsizetype, QVariantMap> unread;
        // order[at] is the old position of the row that moves to at: paths c, a, b give 1, 2, 0,
        // so a map filed under 0 moves to 2. Packed bytes and records stay where they are, since
        // each row carries its offset along.
        for (std::size_t at = 0; at < order.size(); ++at) {
            const qsizetype from = order[at];
            if (const auto it = rows.unread.constFind(from); it != rows.unread.constEnd())
                unread.insert(qsizetype(at), it.value());
            sortedRows.push_back(rows.rows[std::size_t(from)]);
        }
        rows.rows = std::move(sortedRows);
        rows.unread = std::move(unread);
    }
    // With the places gone, a second finish() finds nothing to sort and leaves the first rows as
    // they are.
    rows.places = {};
    rows.ids = {};
    rows.inOrder = true;
    // What the read's count reserved beyond the rows goes back.
    if (rows.bytes.capacity() > rows.bytes.size() + rows.bytes.size() / 4 + 4096) rows.bytes.shrink_to_fit();
    // The slack allowed is a quarter plus 64, which spares a reallocation for a small gain: 1000
    // rows keep a capacity of up to 1314.
    if (rows.rows.capacity() > rows.rows.size() + rows.rows.size() / 4 + 64) rows.rows.shrink_to_fit();
}

template <typename Record>
void ReportCounts::appendRows(Rows<Record>& into, Rows<Record>& from, const std::vector<quint32>& texts,
                              const std::vector<quint32>& collections) {
    const auto mapped = [&texts](quint32 t) { return t == kNone ? kNone : texts[t]; };
    // These sizes are the shifts for all that is moved over, so they are taken before anything is
    // appended.
    const auto recordsAt = quint32(into.records.size());
    const std::size_t rowsAt = into.rows.size();
    // The other's buffers are kept as they are, not copied: each its chunk here.
    const bool asChunks = into.taken.size() + from.taken.size() + 1 < 0xFFFF;
    // Row::chunk is 0 for a row in bytes and k for one in taken[k - 1]. It has 16 bits, so when
    // the chunks would outrun it, the bytes are copied into this buffer instead and bytesAt is
    // their shift.
    const auto bytesAt = quint32(asChunks ? 0 : into.bytes.size());
    const auto chunksAt = quint16(into.taken.size());
    if (asChunks) {
        into.taken.push_back(std::move(from.bytes));
        for (auto& chunk : from.taken) into.taken.push_back(std::move(chunk));
    } else {
        into.bytes.insert(into.bytes.end(), from.bytes.begin(), from.bytes.end());
    }
    into.records.append(std::move(from.records));
    for (Row row : from.rows) {
        if (row.size == kRecordRow) {
            row.at += recordsAt;
        } else if (row.size != kUnreadRow) {
            if (asChunks) {
                // With two chunks here before, the other's own bytes became taken[2] and its first
                // chunk taken[3]. Its rows with chunk 0 now get 2 + 1 + 0 = 3 and those with chunk
                // 1 get 4, each one more than the position. Their offsets within the chunk do not
                // change.
                row.chunk = quint16(chunksAt + 1 + row.chunk);
            } else {
                if (row.chunk) {
                    // Only this row's bytes are copied, so its new offset is the size just before
                    // the insert. Rows from the other's main buffer were copied as one block above
                    // and need only the shift.
                    const std::vector<char>& chunk = from.taken[row.chunk - 1u];
                    const auto was = std::ptrdiff_t(row.at);
                    row.at = quint32(into.bytes.size());
                    into.bytes.insert(into.bytes.end(), chunk.begin() + was, chunk.begin() + was + row.size);
                } else {
                    row.at += bytesAt;
                }
                row.chunk = 0;
            }
        }
        row.router = mapped(row.router);
        row.seller = mapped(row.seller);
        row.reseller = mapped(row.reseller);
        into.rows.push_back(row);
    }
    // The keys are row positions: after 100 rows here, a map filed under 2 moves to 102.
    for (auto it = from.unread.constBegin(); it != from.unread.constEnd(); ++it)
        into.unread.insert(it.key() + qsizetype(rowsAt), it.value());
    const std::size_t placesAt = into.places.size();
    const auto idsAt = quint32(into.ids.size());
    into.ids.insert(into.ids.end(), from.ids.begin(), from.ids.end());
    for (Place p : from.places) {
        p.collection = collections[p.collection];
        p.at += idsAt;
        into.places.push_back(p);
    }
    // In order still when both were and the first of the other's comes after the last of these.
    if (into.inOrder && placesAt > 0 && into.places.size() > placesAt)
        into.inOrder = !pathLess(into, into.places[placesAt], into.places[placesAt - 1]);
    // Two sorted parts with a sorted seam are sorted as a whole. If either part or the seam is
    // not, finish() has to sort.
    into.inOrder = into.inOrder && from.inOrder;
    from = {};
}

// Joins a part whose rows come after these. Its numbers for texts and collections hold only there,
// so they are translated first: with "s" here and "r", "s" there, "r" becomes 1 and "s" is 0,
// which makes texts {1, 0}.
void ReportCounts::append(ReportCounts&& later) {
    std::vector<quint32> texts(later.texts_.size());
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = textIndex(later.texts_[i]);
    // Stays empty if the other part has no Reading. finish() clears the places before dropping
    // that, so no place then needs a translation.
    std::vector<quint32> collections;
    if (later.reading_)
        for (const QString& c : later.reading_->collections) collections.push_back(collectionIndex(c));
    // Read before appendRows adds to the rows, as the shift for the other part's first positions.
    const qsizetype salesAt = salesSize();
    const qsizetype usesAt = usesSize();
    appendRows(sales_, later.sales_, texts, collections);
    appendRows(uses_, later.uses_, texts, collections);
    for (std::size_t i = 0; i < later.routers_.size(); ++i) {
        const RouterTotals& from = later.routers_[i];
        // Most slots may belong to sellers or resellers rather than routers. Passing over the zero
        // ones keeps routers_ from growing for them and changes no sum.
        if (!from.usageTotal && !from.sold && !from.created && !from.discount) continue;
        RouterTotals& t = totalsOf(texts[i]);
        t.usageTotal += from.usageTotal;
        t.sold += from.sold;
        t.created += from.created;
        t.discount += from.discount;
    }
    // The router is in the upper 32 bits and the seller or reseller in the lower: router 3 with
    // seller 7 is 3 * 4294967296 + 7 = 12884901895. Both halves are translated apart.
    const auto keyHere = [&texts](quint64 key) { return keyOf(texts[key >> 32], texts[key & 0xFFFFFFFF]); };
    for (auto it = later.sellers_.constBegin(); it != later.sellers_.constEnd(); ++it) {
        SellerTotals& s = sellers_[keyHere(it.key())];
        s.revenue += it->revenue;
        s.sold += it->sold;
        s.created += it->created;
        // A first position found here is always earlier than one from the other part, so the
        // other's is taken only if there is none: with 10 uses here, its use 2 becomes 12.
        if (s.firstUse < 0 && it->firstUse >= 0) s.firstUse = it->firstUse + usesAt;
        if (s.firstBatch < 0 && it->firstBatch >= 0) s.firstBatch = it->firstBatch + salesAt;
    }
    for (auto it = later.resellers_.constBegin(); it != later.resellers_.constEnd(); ++it) {
        ResellerTotal& r = resellers_[keyHere(it.key())];
        r.total += it->total;
        if (r.first < 0 && it->first >= 0) r.first = it->first + salesAt;
    }
    later = ReportCounts();
}

// Sorting changes which row comes first for a seller or reseller, but no sum, so only the first
// positions are cleared and found again. Rows without a seller, such as unread ones, are passed
// over because they have no entry in the totals.
void ReportCounts::recountFirsts() {
    for (auto& s : sellers_) s.firstUse = s.firstBatch = -1;
    for (auto& r : resellers_) r.first = -1;
    for (std::size_t i = 0; i < sales_.rows.size(); ++i) {
        const Row& row = sales_.rows[i];
        if (row.seller == kNone) continue;
        SellerTotals& s = sellers_[keyOf(row.router, row.seller)];
        if (s.firstBatch < 0) s.firstBatch = qsizetype(i);
        if (row.reseller != kNone) {
            ResellerTotal& r = resellers_[keyOf(row.router, row.reseller)];
            if (r.first < 0) r.first = qsizetype(i);
        }
    }
    for (std::size_t i = 0; i < uses_.rows.size(); ++i) {
        const Row& row = uses_.rows[i];
        if (row.seller == kNone) continue;
        SellerTotals& s = sellers_[keyOf(row.router, row.seller)];
        if (s.firstUse < 0) s.firstUse = qsizetype(i);
    }
}

void ReportCounts::finish() {
    // Asked before putInPathOrder, which empties the places. Without places the rows were not
    // moved, and the first positions noted while adding still hold.
    const bool found = !sales_.places.empty() || !uses_.places.empty();
    putInPathOrder(sales_);
    putInPathOrder(uses_);
    // The first row of each seller and reseller, in the order the rows have now.
    if (found) recountFirsts();
    // Last of all, since the sorting above builds its paths from the collections kept there.
    reading_.reset();
}

// kNone stands for no filter and lets each row through. A router that was never met must not give
// the same answer, so it gets kNone - 1, a number that matches no row and leaves the sums at zero.
quint32 ReportCounts::routerOf(const Filter& filter) const {
    if (!filter) return kNone;
    const auto it = textIndex_.constFind(*filter);
    return it == textIndex_.constEnd() ? kNone - 1 : *it;
}

// The totals take nothing from unread rows, so this is how a caller learns that a total leaves
// some out. The hash has no order, hence the search for the lowest position. An unread sale is
// tried before an unread use, wherever the two stand.
void ReportCounts::checkReadable(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    // The first in row order fails, as a read of the rows in order would.
    qsizetype firstSale = -1, firstUse = -1;
    for (auto it = sales_.unread.constBegin(); it != sales_.unread.constEnd(); ++it)
        if (passes(sales_.rows[std::size_t(it.key())], router) && (firstSale < 0 || it.key() < firstSale))
            firstSale = it.key();
    for (auto it = uses_.unread.constBegin(); it != uses_.unread.constEnd(); ++it)
        if (passes(uses_.rows[std::size_t(it.key())], router) && (firstUse < 0 || it.key() < firstUse))
            firstUse = it.key();
    // The record itself is dropped: it is built only so that an exception from reading it reaches
    // the caller.
    if (firstSale >= 0) (void)SalesBatch::fromMap(sales_.unread.value(firstSale));
    if (firstUse >= 0) (void)VoucherUsageRecord::fromMap(uses_.unread.value(firstUse));
}

// Sums the per-router slots without touching the rows. Slots of texts that are no router hold
// zero, so adding them all up without a filter does no harm. The three sums below work alike.
qint64 ReportCounts::usageTotal(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    qint64 sum = 0;
    for (std::size_t i = 0; i < routers_.size(); ++i)
        if (router == kNone || router == i) sum += routers_[i].usageTotal;
    return sum;
}

qint64 ReportCounts::sold(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    qint64 sum = 0;
    for (std::size_t i = 0; i < routers_.size(); ++i)
        if (router == kNone || router == i) sum += routers_[i].sold;
    return sum;
}

qint64 ReportCounts::created(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    qint64 sum = 0;
    for (std::size_t i = 0; i < routers_.size(); ++i)
        if (router == kNone || router == i) sum += routers_[i].created;
    return sum;
}

qint64 ReportCounts::discount(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    qint64 sum = 0;
    for (std::size_t i = 0; i < routers_.size(); ++i)
        if (router == kNone || router == i) sum += routers_[i].discount;
    return sum;
}

QList<std::pair<QString, qint64>> ReportCounts::resellerDiscounts(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    // Reseller -> (first row, total), over the routers that pass.
    std::map<quint32, ResellerTotal> merged;
    for (auto it = resellers_.constBegin(); it != resellers_.constEnd(); ++it) {
        if (router != kNone && quint32(it.key() >> 32) != router) continue;
        ResellerTotal& m = merged[quint32(it.key() & 0xFFFFFFFF)];
        m.total += it->total;
        // The same reseller may appear under several routers, so the earliest of its first rows is
        // kept.
        if (m.first < 0 || it->first < m.first) m.first = it->first;
    }
    std::vector<std::pair<qsizetype, std::pair<QString, qint64>>> met;
    met.reserve(merged.size());
    for (const auto& [name, total] : merged) met.push_back({total.first, {texts_[name], total.total}});
    // This order settles ties in the stable sort below. With B first at row 2 with 500, C at 5
    // with 800 and A at 9 with 500, it gives B, C, A, and the sort by total then gives C, B, A.
    std::sort(met.begin(), met.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<std::pair<QString, qint64>> out;
    out.reserve(qsizetype(met.size()));
    for (auto& m : met) out.append(std::move(m.second));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

QList<UserSalesStat> ReportCounts::userStats(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    // Seller key -> totals, over the routers that pass; "" and "unattributed" are one key.
    QHash<QString, SellerTotals> merged;
    for (auto it = sellers_.constBegin(); it != sellers_.constEnd(); ++it) {
        if (router != kNone && quint32(it.key() >> 32) != router) continue;
        const QString& email = texts_[it.key() & 0xFFFFFFFF];
        SellerTotals& m = merged[email.isEmpty() ? kUnattributedSeller : email];
        m.revenue += it->revenue;
        m.sold += it->sold;
        m.created += it->created;
        const auto earliest = [](qsizetype& into, qsizetype at) {
            // A negative position means none and must not win over a real one.
            if (at >= 0 && (into < 0 || at < into)) into = at;
        };
        earliest(m.firstUse, it->firstUse);
        earliest(m.firstBatch, it->firstBatch);
    }
    // In the order first met: the sellers of uses by their first use, then
    // those of batches alone by their first batch.
    std::vector<std::pair<std::pair<int, qsizetype>, UserSalesStat>> met;
    met.reserve(std::size_t(merged.size()));
    for (auto it = merged.constBegin(); it != merged.constEnd(); ++it) {
        // The leading 0 or 1 keeps the two groups apart: a seller first used at row 40 is (0, 40)
        // and comes before one with only a batch at row 3, which is (1, 3). The later stable sort
        // by revenue keeps this order among equals.
        const auto order = it->firstUse >= 0 ? std::pair<int, qsizetype>(0, it->firstUse)
                                             : std::pair<int, qsizetype>(1, it->firstBatch);
        met.push_back({order, UserSalesStat{it.key(), double(it->revenue), it->sold, it->created}});
    }
    std::sort(met.begin(), met.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<UserSalesStat> out;
    out.reserve(qsizetype(met.size()));
    for (auto& m : met) out.append(std::move(m.second));
    std::stable_sort(out.begin(), out.end(),
                     [](const UserSalesStat& a, const UserSalesStat& b) { return a.revenue > b.revenue; });
    return out;
}

template <typename Record>
Record ReportCounts::recordAt(const Rows<Record>& rows, qsizetype i, Reading& scratch) const {
    // Rebuilds a record from whichever form its row has. The two marker sizes must be tested
    // first, because row.at and row.size describe packed bytes only for the remaining rows.
    const Row& row = rows.rows[std::size_t(i)];
    if (row.size == kRecordRow) return rows.records[row.at];
    if (row.size == kUnreadRow) return Record::fromMap(rows.unread.value(i));
    const char* bytes = row.chunk ? rows.taken[row.chunk - 1u].data() : rows.bytes.data();
    report_counts_detail::unkeep(bytes + row.at, row.size, scratch.scratch);
    Record r;
    Record::readStored(scratch.scratch, scratch.times, scratch.texts, r);
    return r;
}

QList<SalesBatch> ReportCounts::batches(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    // One Reading serves the whole loop, so its field list and decoding helpers are reused from
    // row to row.
    Reading scratch;
    QList<SalesBatch> out;
    out.reserve(salesSize());
    for (std::size_t i = 0; i < sales_.rows.size(); ++i)
        if (passes(sales_.rows[i], router)) out.append(recordAt(sales_, qsizetype(i), scratch));
    return out;
}

QList<VoucherUsageRecord> ReportCounts::usages(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    Reading scratch;
    QList<VoucherUsageRecord> out;
    out.reserve(usesSize());
    for (std::size_t i = 0; i < uses_.rows.size(); ++i)
        if (passes(uses_.rows[i], router)) out.append(recordAt(uses_, qsizetype(i), scratch));
    return out;
}

QList<SalesBatch> ReportCounts::discounted(const Filter& filter) const {
    const quint32 router = routerOf(filter);
    Reading scratch;
    QList<SalesBatch> out;
    for (std::size_t i = 0; i < sales_.rows.size(); ++i) {
        const Row& row = sales_.rows[i];
        // The flag set by countSale spares decoding the other sales. Unread rows are let in on
        // purpose: whether they have a discount is not known, and recordAt then tries to build
        // them, so a failure is not silently left out.
        if (passes(row, router) && (row.discounted || row.size == kUnreadRow))
            out.append(recordAt(sales_, qsizetype(i), scratch));
    }
    return out;
}

QList<VoucherUsageRecord> ReportCounts::usagesOf(const QString& seller, const Filter& filter) const {
    const quint32 router = routerOf(filter);
    // The creator e-mail of the seller's rows: none for "unattributed".
    const QString creator = seller == kUnattributedSeller ? QString() : seller;
    const auto it = textIndex_.constFind(creator);
    // A seller never met gets kNone - 1 rather than kNone, which marks rows that have no seller.
    // Unread rows are tried in any case, as in discounted.
    const quint32 own = it == textIndex_.constEnd() ? kNone - 1 : *it;
    Reading scratch;
    QList<VoucherUsageRecord> out;
    for (std::size_t i = 0; i < uses_.rows.size(); ++i) {
        const Row& row = uses_.rows[i];
        if (passes(row, router) && (row.seller == own || row.size == kUnreadRow))
            out.append(recordAt(uses_, qsizetype(i), scratch));
    }
    return out;
}

} // namespace qm
