/*
 * Checks the model functions behind the voucher list: reading rows, classifying, sorting,
 * filtering, usage, the delete script and the texts shown for a voucher. Small functions are
 * tested with tables of input and expected output. Sorting and filtering are also compared with a
 * plain reference: sortVouchers must match a stable sort by compareVoucherKeys, and filterVouchers
 * a row-by-row test. The row builders feed those comparisons with repeated codes, missing prices
 * and more labels than one byte can number, where a shortcut in the fast path would show.
 */
#include "core/scripts/plans/plan_name.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/vouchers/model/bucket_labels.h"
#include "features/vouchers/model/voucher_counts.h"
#include "features/vouchers/model/voucher_delete_script.h"
#include "features/vouchers/model/voucher_detail.h"
#include "features/vouchers/model/voucher_detail_rows.h"
#include "features/vouchers/model/voucher_sort.h"
#include "features/vouchers/model/voucher_usage.h"
#include "l10n/app_localizations.h"

#include "tests/support/qt_printers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

using namespace qm;

namespace voucher_list_helpers_tests {

namespace {

// The default profile gives the plan Day with a price of 1000, the seventh of the values parted by
// colons, and the default comment puts the voucher in the newly bucket. Tests override just the
// part they are about.
BucketVoucher voucher(QString name, QString profile = QStringLiteral("Day_0:1:0:1:0:0:1000:0:0:0:0:0"),
                      QString comment = QStringLiteral("new"), bool disabled = false) {
    BucketVoucher v;
    v.name = std::move(name);
    v.profile = std::move(profile);
    v.comment = std::move(comment);
    v.disabled = disabled;
    return v;
}

QStringList namesOf(const QList<BucketVoucher>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.name;
    return out;
}

const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

} // namespace

// Units step by 1024 and values under 100 keep one decimal: 101376 / 1024 is "99.0 KB", while
// 102400 / 1024 is "100 KB". Plain bytes take no decimal. TB is the last unit, so 2^51 bytes reads
// "2048 TB". A missing count gives a dash, and a negative one counts as zero.
TEST(VoucherListHelpers, FormatBytesSteps) {
    const struct {
        std::optional<qint64> bytes;
        // Read as UTF-8 below, because the dash for a missing count is not ASCII.
        const char* text;
    } cases[] = {{std::nullopt, "—"},
                 {0, "0 B"},
                 {-4, "0 B"},
                 {512, "512 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KB"},
                 {1536, "1.5 KB"},
                 {153600, "150 KB"},
                 {102400, "100 KB"},
                 {101376, "99.0 KB"},
                 {1048576, "1.0 MB"},
                 {5368709120, "5.0 GB"},
                 {2251799813685248, "2048 TB"}};
    for (const auto& c : cases)
        EXPECT_EQ(VoucherDetail::formatBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes.value_or(-1);
}

// Digit runs compare by value, so a2 comes before a10. Runs of equal value are still told apart:
// a007 sorts before a7 and a0 before a00, which agrees with plain character order. Only identical
// texts give 0 in this table.
TEST(VoucherListHelpers, NaturalCompareOrdersDigitRunsAsNumbers) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"a2", "a10", -1}, {"a10", "a2", 1},   {"a007", "a7", -1}, {"a7", "a007", 1}, {"w2", "w3", -1},
                 {"w3", "w10", -1}, {"abc", "abd", -1}, {"ab", "abc", -1},  {"abc", "ab", 1},  {"x1y", "x1y", 0},
                 {"10", "9", 1},    {"a0", "a00", -1},  {"b1", "a2", 1},    {"", "a", -1}};
    for (const auto& c : cases) {
        const int r = naturalCompare(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Reduced to its sign, since a comparison result means the same whatever its size: 5
        // becomes 1 and -5 becomes -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// Names already kept hold their relative order even where the new pass disagrees, and names
// missing from the pass stay. A new name goes behind the furthest kept name the pass has reached:
// in "c,a,x" over "a,b,c", x follows both c and a, and c is the later one, so x lands last. With
// no kept name before it, as z in "z,b", it goes to the front.
TEST(VoucherListHelpers, MergeReadOrderKeepsTheKeptOrderAndPlacesNewNames) {
    // Skipping empty parts turns "" into an empty list; otherwise it would be a list with one
    // empty name.
    const auto L = [](const char* s) { return QString::fromLatin1(s).split(QLatin1Char(','), Qt::SkipEmptyParts); };
    const struct {
        const char* kept;
        const char* pass;
        const char* merged;
    } cases[] = {{"a,b,d", "a,b,c,d,e", "a,b,c,d,e"},
                 {"a,b,d", "a,c,d,e", "a,c,b,d,e"},
                 {"", "x,y", "x,y"},
                 {"a,b,c", "", "a,b,c"},
                 {"a,b,c", "c,a,x", "a,b,c,x"},
                 {"a,b", "z,b", "z,a,b"}};
    for (const auto& c : cases)
        EXPECT_EQ(mergeReadOrder(L(c.kept), L(c.pass)), L(c.merged)) << c.kept << " + " << c.pass;
}

// One call counts rows by bucket, then by plan within a bucket, and collects the profiles behind
// each plan. Day_1 occurs in both the expired and the printed bucket but is listed once under Day.
TEST(VoucherListHelpers, ClassifyCountsBucketsPlansAndProfilesOnce) {
    const QList<BucketVoucher> rows{
        voucher(QStringLiteral("a"), QStringLiteral("Day_1"), QStringLiteral("-et:x"), true),
        voucher(QStringLiteral("b"), QStringLiteral("Day_2"), QStringLiteral("printed")),
        voucher(QStringLiteral("c"), QStringLiteral("Day_1"), QStringLiteral("printed")),
        voucher(QStringLiteral("d"), QStringLiteral("plain"), QStringLiteral("-at:x")),
        voucher(QStringLiteral("e"), QString(), QStringLiteral("hand made"))};
    const VoucherClassification c = classifyVouchers(rows);
    EXPECT_EQ(c.total, 5);
    EXPECT_EQ(c.totals.value(int(VoucherBucket::expired)), 1) << "disabled wins over the end stamp";
    EXPECT_EQ(c.totals.value(int(VoucherBucket::printed)), 2);
    EXPECT_EQ(c.totals.value(int(VoucherBucket::activated)), 1);
    EXPECT_EQ(c.totals.value(int(VoucherBucket::other)), 1);
    // A bucket without rows has no entry at all, rather than an entry of zero.
    EXPECT_FALSE(c.totals.contains(int(VoucherBucket::newly)));
    EXPECT_EQ(c.byBucketPlan.value(int(VoucherBucket::printed)).value(QStringLiteral("Day")), 2);
    EXPECT_EQ(c.byBucketPlan.value(int(VoucherBucket::activated)).value(QStringLiteral("plain")), 1);
    // A row with an empty profile is still counted, under a stand-alone "(unknown)" label.
    EXPECT_EQ(c.byBucketPlan.value(int(VoucherBucket::other)).value(QStringLiteral("(unknown)")), 1);
    EXPECT_EQ(c.planProfiles.value(QStringLiteral("Day")),
              (QStringList{QStringLiteral("Day_1"), QStringLiteral("Day_2")}));
}

// Codes and plans compare without regard to case, so w3 falls between W2 and W10, and plan C
// between b and d. The equal prices of x and W10 are settled by the newer one first, in both price
// orders. The row without a price comes last whether prices rise or fall.
TEST(VoucherListHelpers, SortOrdersAndTheirTieBreak) {
    const QList<BucketVoucher> rows{voucher(QStringLiteral("W2"), QStringLiteral("b_0:1:0:1:0:0:1000")),
                                    voucher(QStringLiteral("W10"), QStringLiteral("a_0:1:0:1:0:0:500")),
                                    voucher(QStringLiteral("w3"), QStringLiteral("C")),
                                    voucher(QStringLiteral("x"), QStringLiteral("d_0:1:0:1:0:0:500"))};
    // A higher number means read later, so newest runs from 3 down to 0.
    const QHash<QString, qint64> readOrder{
        {QStringLiteral("W2"), 0}, {QStringLiteral("W10"), 1}, {QStringLiteral("w3"), 2}, {QStringLiteral("x"), 3}};
    const struct {
        VoucherSort sort;
        const char* order;
    } cases[] = {{VoucherSort::newest, "x,w3,W10,W2"},    {VoucherSort::oldest, "W2,W10,w3,x"},
                 {VoucherSort::code, "W2,w3,W10,x"},      {VoucherSort::priceLow, "x,W10,W2,w3"},
                 {VoucherSort::priceHigh, "W2,x,W10,w3"}, {VoucherSort::plan, "W10,W2,w3,x"}};
    for (const auto& c : cases)
        EXPECT_EQ(namesOf(sortVouchers(rows, c.sort, readOrder)).join(QLatin1Char(',')), QString::fromLatin1(c.order))
            << int(c.sort);
}

// Every order over rows with the ties that matter (equal codes in other
// case, a repeated code, equal prices, rows without a price or a plan, the
// same label from two profiles, rows never ranked) is the one
// compareVoucherKeys gives, rows equal in it keeping their places.
TEST(VoucherListHelpers, EachOrderIsTheComparedOneWithTiesInPlaceOrder) {
    const QList<BucketVoucher> rows{voucher(QStringLiteral("a10"), QStringLiteral("Day_0:1:0:1:0:0:500")),
                                    voucher(QStringLiteral("A10"), QStringLiteral("Day_0:1:0:1:0:0:900")),
                                    voucher(QStringLiteral("a9"), QStringLiteral("Week_0:1:0:7:0:0:500")),
                                    voucher(QStringLiteral("b1"), QString()),
                                    voucher(QStringLiteral("a10"), QStringLiteral("plain")),
                                    voucher(QStringLiteral("c2"), QStringLiteral("Day_0:1:0:1:0:0:500")),
                                    voucher(QStringLiteral("z"), QStringLiteral("week_0:1:0:7:0:0:0")),
                                    voucher(QStringLiteral("a010"), QStringLiteral("Week_x"))};
    // "z" and "a010" were never ranked; the second "a10" shares the first's rank.
    const QHash<QString, qint64> readOrder{{QStringLiteral("a10"), 0},
                                           {QStringLiteral("A10"), 1},
                                           {QStringLiteral("a9"), 2},
                                           {QStringLiteral("b1"), 3},
                                           {QStringLiteral("c2"), 5}};
    for (const VoucherSort sort : {VoucherSort::newest, VoucherSort::oldest, VoucherSort::priceLow,
                                   VoucherSort::priceHigh, VoucherSort::code, VoucherSort::plan}) {
        std::vector<VoucherSortKey> keys;
        for (const BucketVoucher& row : rows) {
            VoucherSortKey k;
            // The key points into rows, so the list must outlive the keys and stay unchanged while
            // they are in use.
            k.voucher = &row;
            // -1 marks a code without a rank, which keeps it apart from rank 0, the first one
            // read.
            k.rank = readOrder.value(row.name, -1);
            k.price = planPriceOf(row.profile);
            // Code and plan are lowered before comparing, so a10 and A10 are equal as codes and
            // something other than the code has to settle their order.
            k.code = row.name.toLower();
            k.plan = row.plan().toLower();
            keys.push_back(k);
        }
        std::vector<VoucherSortKey> expected = keys;
        // The sort must be stable: keys that compare equal have to keep their row order, and
        // std::sort would be free to exchange them.
        std::stable_sort(expected.begin(), expected.end(), [sort](const VoucherSortKey& a, const VoucherSortKey& b) {
            return compareVoucherKeys(sort, a, b) < 0;
        });
        QStringList want;
        // The profile is part of the text because two rows share the code a10; by name alone an
        // exchange of the two would go unnoticed.
        for (const VoucherSortKey& k : expected) want << k.voucher->name + QLatin1Char('/') + k.voucher->profile;
        QStringList got;
        for (const BucketVoucher& row : sortVouchers(rows, sort, readOrder))
            got << row.name + QLatin1Char('/') + row.profile;
        EXPECT_EQ(got, want) << int(sort);
    }
}

// The code order over every code of up to three units from units around the
// digits (below and above them, leading zeros, case, a unit past Latin-1) is
// the one compareVoucherKeys gives, codes equal in it keeping their places.
TEST(VoucherListHelpers, TheCodeOrderIsTheComparedOneForEveryShortCode) {
    // The slash and the colon are the characters directly before and after the digits in ASCII, so
    // a digit test that is off by one shows here. The second 0 makes repeated codes. Ten units
    // give 10 + 100 + 1000 = 1110 rows.
    const QString units = QStringLiteral("0019/:aAz\u00e9");
    QList<BucketVoucher> rows;
    const auto add = [&](const QString& code) { rows.append(voucher(code)); };
    for (const QChar a : units) {
        add(QString(a));
        for (const QChar b : units) {
            add(QString(a) + b);
            for (const QChar c : units) add(QString(a) + b + c);
        }
    }
    QHash<QString, qint64> readOrder;
    // The first place of a code becomes its rank, so rows with a repeated code share one rank and
    // tie fully.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!readOrder.contains(rows[i].name)) readOrder.insert(rows[i].name, i);
    std::vector<VoucherSortKey> keys;
    for (const BucketVoucher& row : rows) {
        // Price and plan stay at their defaults, as this test asks for the code order alone.
        VoucherSortKey k;
        k.voucher = &row;
        k.rank = readOrder.value(row.name, -1);
        k.code = row.name.toLower();
        keys.push_back(k);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const VoucherSortKey& a, const VoucherSortKey& b) {
        return compareVoucherKeys(VoucherSort::code, a, b) < 0;
    });
    QStringList want;
    // The name is enough here, since the rows are all built with the same default profile and
    // comment.
    for (const VoucherSortKey& k : keys) want << k.voucher->name;
    EXPECT_EQ(namesOf(sortVouchers(rows, VoucherSort::code, readOrder)), want);
}

namespace {

// The rows in the order a plain stable sort by compareVoucherKeys gives, as
// "name/profile" texts.
QStringList comparedOrder(const QList<BucketVoucher>& rows, VoucherSort sort, const QHash<QString, qint64>& readOrder) {
    std::vector<VoucherSortKey> keys;
    for (const BucketVoucher& row : rows) {
        VoucherSortKey k;
        // Points into the caller's list, which is safe to do because the keys end with this call
        // and just the built texts are returned.
        k.voucher = &row;
        k.rank = readOrder.value(row.name, -1);
        k.price = planPriceOf(row.profile);
        k.code = row.name.toLower();
        k.plan = row.plan().toLower();
        keys.push_back(k);
    }
    std::stable_sort(keys.begin(), keys.end(), [sort](const VoucherSortKey& a, const VoucherSortKey& b) {
        return compareVoucherKeys(sort, a, b) < 0;
    });
    QStringList out;
    for (const VoucherSortKey& k : keys) out << k.voucher->name + QLatin1Char('/') + k.voucher->profile;
    return out;
}

// Writes the same text form as comparedOrder, so the two lists can be compared directly and rows
// with a repeated code stay distinguishable.
QStringList namesAndProfilesOf(const QList<BucketVoucher>& rows) {
    QStringList out;
    for (const BucketVoucher& r : rows) out << r.name + QLatin1Char('/') + r.profile;
    return out;
}

// Awkward rows: codes equal but for case, empty codes and profiles, leading
// zeros, Myanmar codes and labels, one label from two profiles, rows
// without a price, a label that is all digits.
QList<BucketVoucher> awkwardRows() {
    const QString kMyDay = QStringLiteral("\u1014\u1031\u1037\u1005\u1009\u103a");
    const QString kMyWeek = QStringLiteral("\u1010\u1005\u103a\u1015\u1010\u103a");
    // Day and day are two labels that differ in case alone, and the Myanmar week label comes from
    // two profiles, one of them without a price. The labels 10 and 9 order differently as numbers
    // than as text.
    const QStringList profiles{QStringLiteral("Day_0:1:0:1:0:0:500:0:0:0:0:0"),
                               QStringLiteral("day_0:1:0:1:0:0:700:0:0:0:0:0"),
                               kMyDay + QStringLiteral("_0:1:0:1:0:0:500:0:0:0:0:0"),
                               kMyWeek + QStringLiteral("_0:1:0:7:0:0:3000:0:0:0:0:0"),
                               kMyWeek + QStringLiteral("_x"),
                               QString(),
                               QStringLiteral("default"),
                               QStringLiteral("10_0:1:0:1:0:0:0:0:0:0:0:0"),
                               QStringLiteral("9_0:1:0:1:0:0:3000:0:0:0:0:0")};
    const QStringList codes{QStringLiteral("a10"),
                            QStringLiteral("A10"),
                            QStringLiteral("a010"),
                            QString(),
                            QStringLiteral("a9"),
                            QStringLiteral("\u1041\u1042ab"),
                            QStringLiteral("\u1000\u1001"),
                            QStringLiteral("0"),
                            QStringLiteral("00"),
                            QStringLiteral("b"),
                            QStringLiteral("B"),
                            QStringLiteral("z99"),
                            QStringLiteral("z100")};
    QList<BucketVoucher> rows;
    // The step through the profiles is 1, 2 or 3 depending on the code, so codes get 9, 5 or 3
    // rows. An even j appends 0 and an odd j appends itself, which repeats codes under different
    // profiles: a10 with j of 0, 2 and 4 gives a100 three times, and with j of 1 gives a101.
    // Starting the profiles at i keeps codes and profiles from running in step.
    for (qsizetype i = 0; i < codes.size(); ++i)
        for (qsizetype j = 0; j < profiles.size(); j += 1 + i % 3)
            rows.append(voucher(codes[i] + QString::number(j % 2 ? j : 0), profiles[(i + j) % profiles.size()]));
    // The loop adds a digit to each code, even the empty one, so this is the row whose code is
    // really empty.
    rows.append(voucher(QString(), profiles[1]));
    return rows;
}

// Rows of `count` plans, each its own label and price: more of each than one
// byte can number.
QList<BucketVoucher> manyPlanRows(int count) {
    QList<BucketVoucher> rows;
    // For 700 rows the factors 37 and 11 share no divisor with the count, so codes and prices are
    // each distinct and come in scattered order: the first codes are m0, m37, m74. Labels repeat
    // after 300, so a label covers two or three rows with different prices.
    for (int i = 0; i < count; ++i)
        rows.append(voucher(QStringLiteral("m%1").arg(i * 37 % count),
                            QStringLiteral("P%1_0:1:0:1:0:0:%2:0:0:0:0:0").arg(i % 300).arg(i * 11 % count) +
                                (i % 5 ? QString() : QStringLiteral("x"))));
    return rows;
}

// Each code's rank: its first place, or places turned around and thinned.
QHash<QString, qint64> readOrderOf(const QList<BucketVoucher>& rows, bool rising) {
    QHash<QString, qint64> out;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The row stays unranked unless its code also occurs at a place that is not skipped.
        if (!rising && i % 4 == 3) continue; // never ranked
        // A code that repeats keeps the rank of its first ranked place. When not rising, ranks
        // fall as places grow and halving makes neighbours share one: of ten rows, place 0 gets 5
        // and places 1 and 2 both get 4.
        if (!out.contains(rows[i].name)) out.insert(rows[i].name, rising ? i : (rows.size() - i) / 2);
    }
    return out;
}

} // namespace

// Every order, over awkward rows and over more plans and prices than one byte
// numbers, with ranks rising with the places and with ranks shuffled,
// repeated and absent, over rows all priced or none, one row and none, is the
// one a plain sort by compareVoucherKeys gives.
TEST(VoucherListHelpers, EveryOrderIsThePlainComparedSortOverAwkwardRows) {
    const QList<BucketVoucher> awkward = awkwardRows();
    // Keeps the first row of each code, so that with rising ranks every row has a rank of its own,
    // equal to its place.
    QList<BucketVoucher> awkwardOnce;
    QSet<QString> seen;
    for (const BucketVoucher& row : awkward)
        if (!seen.contains(row.name)) {
            seen.insert(row.name);
            awkwardOnce.append(row);
        }
    const QList<BucketVoucher> many = manyPlanRows(700);
    QList<BucketVoucher> priced, unpriced;
    // Splits by whether the profile yields a price, to cover lists where the price order has
    // nothing to set last and lists where it has nothing to compare.
    for (const BucketVoucher& row : awkward) (planPriceOf(row.profile) ? priced : unpriced).append(row);
    const QList<BucketVoucher> none, one{awkward.first()};
    const struct {
        const char* name;
        // Points at the lists above, which live until the end of the test, so one list can serve
        // several cases without being copied.
        const QList<BucketVoucher>* rows;
        bool rising;
    } cases[] = {{"awkward, codes once, ranks rising", &awkwardOnce, true},
                 {"awkward, codes repeated, ranks rising", &awkward, true},
                 {"awkward, ranks shuffled", &awkward, false},
                 {"many plans, ranks rising", &many, true},
                 {"many plans, ranks shuffled", &many, false},
                 {"every row priced", &priced, false},
                 {"no row priced", &unpriced, true},
                 {"no row priced, ranks shuffled", &unpriced, false},
                 {"one row", &one, true},
                 {"no rows", &none, true}};
    for (const auto& c : cases) {
        // Built from the rows of the case itself, and handed to both sorts below so that they work
        // from the same ranks.
        const QHash<QString, qint64> readOrder = readOrderOf(*c.rows, c.rising);
        for (const VoucherSort sort : {VoucherSort::newest, VoucherSort::oldest, VoucherSort::priceLow,
                                       VoucherSort::priceHigh, VoucherSort::code, VoucherSort::plan})
            EXPECT_EQ(namesAndProfilesOf(sortVouchers(*c.rows, sort, readOrder)),
                      comparedOrder(*c.rows, sort, readOrder))
                << c.name << ", sort " << int(sort);
    }
}

// The plan filter, alone and with a search, over awkward rows and over more
// labels than one byte numbers, keeps the rows a plain test of each keeps, in
// their order.
TEST(VoucherListHelpers, ThePlanFilterKeepsThePlainlyMatchedRowsOverManyLabels) {
    const QList<BucketVoucher> awkward = awkwardRows();
    const QList<BucketVoucher> many = manyPlanRows(700);
    // The reference filter: the plan must match exactly, while the trimmed and lowered search may
    // occur anywhere in the code or the plan label. An empty search lets all rows of the plan
    // through.
    const auto plainly = [](const QList<BucketVoucher>& rows, const QString& search, const QString& plan) {
        const QString needle = search.trimmed().toLower();
        QStringList out;
        for (const BucketVoucher& r : rows)
            if (r.plan() == plan &&
                (needle.isEmpty() || r.name.toLower().contains(needle) || r.plan().toLower().contains(needle)))
                out << r.name + QLatin1Char('/') + r.profile;
        return out;
    };
    for (const QList<BucketVoucher>* rows : {&awkward, &many}) {
        QStringList plans;
        for (const BucketVoucher& r : *rows)
            if (!plans.contains(r.plan())) plans << r.plan();
        // The many rows need at least 258 labels because index 257 is read below; stopping here
        // avoids reading past the end of the list.
        ASSERT_GE(plans.size(), rows == &many ? 258 : 5);
        // Labels are numbered as they first come: those each side of a byte's reach.
        if (rows == &many)
            plans = QStringList{plans.at(0), plans.at(1), plans.at(255), plans.at(256), plans.at(257), plans.last()};
        // The search " 1 " has spaces around it to check that trimming also happens when a plan is
        // set.
        for (const QString& plan : plans)
            for (const QString& search : {QString(), QStringLiteral(" 1 "), QStringLiteral("a")}) {
                VoucherFilter f;
                f.plan = plan;
                EXPECT_EQ(namesAndProfilesOf(filterVouchers(*rows, search, f)), plainly(*rows, search, plan))
                    << "plan " << qPrintable(plan) << ", search " << qPrintable(search) << ", of " << rows->size()
                    << " rows";
            }
    }
}

// Rows read through one SharedRowTexts hold one copy of each repeated text;
// other texts and rows read without it stay their own.
TEST(VoucherListHelpers, RowsReadTogetherShareTheirRepeatedTexts) {
    // Name, profile and comment are built anew on each call, so two rows start with separate
    // copies of equal text and a shared address can be put down to SharedRowTexts.
    const auto row = [](const char* name, const char* profile, const char* comment) {
        return RouterRow{{QStringLiteral("name"), QString::fromLatin1(name)},
                         {QStringLiteral("profile"), QString::fromLatin1(profile)},
                         {QStringLiteral("comment"), QString::fromLatin1(comment)},
                         {QStringLiteral("email"), QStringLiteral("batch_1765800000000@vouchers.quillmeade.local")}};
    };
    SharedRowTexts texts;
    const auto a = BucketVoucher::fromRow(row("A", "Day_1", "new"), &texts);
    const auto b = BucketVoucher::fromRow(row("B", "Day_1", "new"), &texts);
    const auto c = BucketVoucher::fromRow(row("C", "Week_1", "printed"), &texts);
    const auto d = BucketVoucher::fromRow(row("D", "Day_1", "new"));
    // Reading a row can yield no voucher, so this has to hold before the results are dereferenced.
    ASSERT_TRUE(a && b && c && d);
    // Compares the addresses of the text data, not the characters: equal text alone would not show
    // that one copy is shared.
    EXPECT_EQ(a->profile.constData(), b->profile.constData());
    EXPECT_EQ(a->comment.constData(), b->comment.constData());
    EXPECT_EQ(a->email.constData(), b->email.constData());
    // The batch id is optional, so its presence is checked before its data is compared.
    ASSERT_TRUE(a->batchId && b->batchId);
    EXPECT_EQ(a->batchId->constData(), b->batchId->constData());
    EXPECT_EQ(c->profile, QStringLiteral("Week_1"));
    EXPECT_EQ(c->comment, QStringLiteral("printed"));
    EXPECT_NE(a->profile.constData(), d->profile.constData()) << "a row read alone keeps its own text";
    EXPECT_EQ(d->profile, a->profile);
    EXPECT_EQ(b->created, a->created);
    EXPECT_EQ(b->bucket(), VoucherBucket::newly);
}

TEST(VoucherListHelpers, SearchMatchesCodeOrPlanAndTheFilterTheExactPlan) {
    const QList<BucketVoucher> rows{voucher(QStringLiteral("VIP123"), QStringLiteral("Day_1")),
                                    voucher(QStringLiteral("A1"), QStringLiteral("VipWeek_1")),
                                    voucher(QStringLiteral("B2"), QStringLiteral("Day_2"))};
    // The search is trimmed and ignores case. VIP123 matches by its code and A1 by its plan
    // VipWeek, and the rows keep their order.
    EXPECT_EQ(namesOf(filterVouchers(rows, QStringLiteral("  vip "), {})),
              (QStringList{QStringLiteral("VIP123"), QStringLiteral("A1")}));
    VoucherFilter day;
    day.plan = QStringLiteral("Day");
    EXPECT_EQ(namesOf(filterVouchers(rows, QString(), day)),
              (QStringList{QStringLiteral("VIP123"), QStringLiteral("B2")}));
    // Search and plan must both hold: VIP123 is in the plan Day too, but its code and plan lack
    // "b2".
    EXPECT_EQ(namesOf(filterVouchers(rows, QStringLiteral("b2"), day)), QStringList{QStringLiteral("B2")});
    VoucherFilter lower;
    lower.plan = QStringLiteral("day");
    EXPECT_TRUE(filterVouchers(rows, QString(), lower).isEmpty()) << "the plan filter is exact";
}

TEST(VoucherListHelpers, UsageFromRowsAndItsText) {
    // Of these rows just A, B and F give a usage. C has a byte count that is not a number, D a
    // limit but no counts, E a negative count, and the last row no name. One valid count is
    // enough, as F shows.
    const RouterRows rows{
        {{QStringLiteral("name"), QStringLiteral("A")},
         {QStringLiteral("bytes-in"), QStringLiteral("1000")},
         {QStringLiteral("bytes-out"), QStringLiteral("500")},
         {QStringLiteral("limit-bytes-total"), QStringLiteral("1600")}},
        {{QStringLiteral("name"), QStringLiteral("B")},
         {QStringLiteral("bytes-in"), QStringLiteral("1000")},
         {QStringLiteral("bytes-out"), QStringLiteral("500")},
         {QStringLiteral("limit-bytes-total"), QStringLiteral("0")}},
        {{QStringLiteral("name"), QStringLiteral("C")}, {QStringLiteral("bytes-in"), QStringLiteral("abc")}},
        {{QStringLiteral("name"), QStringLiteral("D")}, {QStringLiteral("limit-bytes-total"), QStringLiteral("5")}},
        {{QStringLiteral("name"), QStringLiteral("E")}, {QStringLiteral("bytes-out"), QStringLiteral("-1")}},
        {{QStringLiteral("name"), QStringLiteral("F")}, {QStringLiteral("bytes-in"), QStringLiteral("7")}},
        {{QStringLiteral("name"), QStringLiteral("F")}, {QStringLiteral("bytes-in"), QStringLiteral("9")}},
        {{QStringLiteral("bytes-in"), QStringLiteral("9")}}};
    const auto usage = voucherUsageFrom({{QStringLiteral("A"), 100}, {QStringLiteral("Z"), 5}}, rows);
    EXPECT_EQ(usage.keys().size(), 3);
    // Stored and live bytes add up: 1000 in, 500 out and 100 live make 1600, which is the whole
    // limit.
    EXPECT_EQ(usage.value(QStringLiteral("A")).used(), 1600);
    EXPECT_TRUE(usage.value(QStringLiteral("A")).nearLimit());
    EXPECT_EQ(usage.value(QStringLiteral("F")).storedBytes, 9) << "a later row replaces an earlier one";
    EXPECT_FALSE(usage.contains(QStringLiteral("Z"))) << "live bytes alone give no usage";

    VoucherUsage a;
    a.storedBytes = 1500;
    a.limitTotal = 1600;
    // The numbers in the message are 1500 * 10 and 1600 * 9, so a voucher counts as near its limit
    // from nine tenths on, here from 1440 bytes, without using fractions.
    EXPECT_TRUE(a.nearLimit()) << "15,000 is at least 14,400";
    EXPECT_EQ(voucherUsageText(a, QStringLiteral("No limit")), QStringLiteral("1.5 KB / 1.6 KB"));
    EXPECT_EQ(voucherUsageText(usage.value(QStringLiteral("B")), QStringLiteral("No limit")),
              QStringLiteral("1.5 KB / No limit"));
    // B has a limit of 0, which means no limit, so no amount of use brings it near one.
    EXPECT_FALSE(usage.value(QStringLiteral("B")).nearLimit());
    EXPECT_EQ(voucherUsageText(std::nullopt, QStringLiteral("No limit")), QStringLiteral("—"));
}

// RouterOS reads query words as a stack, where "?#|" replaces the top two results with their OR.
// The operator therefore comes after its operands, and three names need two of them; a single name
// needs none. Without the operators the names would all have to match at once.
TEST(VoucherListHelpers, NameQuerySelectsAnyOfTheCodes) {
    EXPECT_EQ(voucherNameQuery({QStringLiteral("a")}), QStringList{QStringLiteral("?name=a")});
    EXPECT_EQ(voucherNameQuery({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
              (QStringList{QStringLiteral("?name=a"), QStringLiteral("?name=b"), QStringLiteral("?#|"),
                           QStringLiteral("?name=c"), QStringLiteral("?#|")}));
}

// Plain codes are put in one map and removed in a single walk over the users, while codes with
// other characters each get a remove command of their own. The three codes here are one plain, one
// with a space, and one with the characters that a quoted script string must escape.
TEST(VoucherListHelpers, DeleteSourceWalksPlainCodesAndQuotesTheOthers) {
    const QString source =
        voucherDeleteSource({QStringLiteral("A-1"), QStringLiteral("B 2"), QStringLiteral("q\"$\\")});
    EXPECT_TRUE(
        source.startsWith(QStringLiteral(":local f 0;:local d {\"vA-1\"=1};:foreach u in=[/ip hotspot user find]")));
    // The code with a space must not also land in the map, or it would be handled by both ways.
    EXPECT_FALSE(source.contains(QStringLiteral("\"vB 2\"")));
    // A failed remove adds one to f and the script goes on with the next code; the closing line
    // logs a warning if f is above 0.
    EXPECT_TRUE(source.contains(
        QStringLiteral(":do {/ip hotspot user remove [find name=\"B 2\"]} on-error={:set f ($f + 1)};")));
    EXPECT_TRUE(source.contains(QStringLiteral("[find name=\"q\\\"\\$\\\\\"]")));
    EXPECT_TRUE(source.endsWith(
        QStringLiteral(":if ($f > 0) do={:log warning (\"Quillmeade: voucher delete left \" . $f . \" row(s)\")};")));
    // Each part is written just when it is needed: plain codes alone give no find by name, and
    // other codes alone give no map.
    EXPECT_FALSE(voucherDeleteSource({QStringLiteral("x")}).contains(QStringLiteral("[find name=")));
    EXPECT_FALSE(voucherDeleteSource({QStringLiteral("x y")}).contains(QStringLiteral(":local d")));
    EXPECT_FALSE(voucherDeleteSource({QStringLiteral("a\nb")}).contains(QLatin1Char('\n'))) << "one line";
}

// The first term found decides the text: the end time wins over the data limit, and the data limit
// over the uptime. Without any of them the state speaks: a disabled voucher reads as expired, a
// printed one as not used yet, and an activated one as having no limit.
TEST(VoucherListHelpers, TermsTextAndLabelsInBothLanguages) {
    const struct {
        const char* comment;
        bool disabled;
        const char* text;
    } cases[] = {{"-at:2026-01-02 03:04:05 -et:2026-01-03 03:04:05 -dl:500", false, "2026-01-03 03:04:05"},
                 {"-at:2026-01-02 03:04:05 -dl:500 -ut:3600", false, "500 MB"},
                 {"-at:2026-01-02 03:04:05 -ut:3600", false, "3600 s"},
                 {"printed", true, "Expired"},
                 {"printed", false, "Not used yet"},
                 {"-at:2026-01-02 03:04:05", false, "No limit"}};
    for (const auto& c : cases)
        EXPECT_EQ(voucherTermsText(en(), voucher(QStringLiteral("v"), QStringLiteral("p"),
                                                 QString::fromLatin1(c.comment), c.disabled)),
                  QString::fromLatin1(c.text))
            << c.comment;
    // In this language Virtual and Expired are shown with their English words while Activated is
    // not, so a fallback to English for the whole table would fail the third check.
    EXPECT_EQ(bucketLabel(my(), VoucherBucket::virtual_), QStringLiteral("Virtual"));
    EXPECT_EQ(bucketLabel(my(), VoucherBucket::expired), QStringLiteral("Expired"));
    EXPECT_NE(bucketLabel(my(), VoucherBucket::activated), QStringLiteral("Activated"));
    EXPECT_EQ(voucherTermsText(my(), voucher(QStringLiteral("v"), QStringLiteral("p"), QStringLiteral("x"), true)),
              QStringLiteral("Expired"));
}

TEST(VoucherListHelpers, DetailRowsFromTheRowAndTheRecord) {
    BucketVoucher fresh = voucher(QStringLiteral("V1"), QStringLiteral("Day_1"), QStringLiteral("printed"));
    fresh.created = QDateTime(QDate(2026, 3, 5), QTime(9, 7));
    // Flattens each line to "label=value", so that one list comparison covers labels, values and
    // order.
    const auto lines = [](const QList<VoucherDetailLine>& l) {
        QStringList out;
        for (const auto& x : l) out << x.label + QLatin1Char('=') + x.value;
        return out;
    };
    // Without a record the rows come from the voucher alone; nothing is shown as unknown, because
    // the usage lines are left out.
    EXPECT_EQ(lines(voucherDetailRows(en(), fresh, std::nullopt)),
              (QStringList{QStringLiteral("Plan=Day"), QStringLiteral("Status=Not used yet"),
                           QStringLiteral("Batch created=2026-03-05 09:07")}));
    VoucherDetail empty;
    // An empty record adds the usage lines and the comment, with dashes for what it lacks. The
    // first three lines are those checked above, so they are skipped.
    EXPECT_EQ(lines(voucherDetailRows(en(), fresh, empty)).mid(3),
              (QStringList{QStringLiteral("Data used=—"), QStringLiteral("Time used=—"), QStringLiteral("Comment=—")}));

    BucketVoucher used = voucher(QStringLiteral("V2"), QStringLiteral("Day_1"),
                                 QStringLiteral("-at:2026-01-02 03:04:05 -dl:500 -ut:5400 -xd:20260105000000"));
    VoucherDetail record;
    record.comment = used.comment;
    record.server = QStringLiteral("hotspot1");
    // A limit of zero in the record reads as "No limit" and does not hide the line.
    record.limitBytesTotal = 0;
    record.bytesIn = 1024;
    record.limitUptime = QStringLiteral("1h30m");
    record.uptime = QStringLiteral("20m");
    // Both limits appear twice, first from the stamps in the comment and then from the record, so
    // a difference between them stays visible: 500 MB in the stamp against no limit in the record.
    // The 5400 seconds of the stamp read as 1h30m. The -xd stamp is cut from the comment shown.
    EXPECT_EQ(lines(voucherDetailRows(en(), used, record)),
              (QStringList{QStringLiteral("Plan=Day"), QStringLiteral("Status=Activated"),
                           QStringLiteral("Data Limit=500 MB"), QStringLiteral("Uptime Limit=1h30m"),
                           QStringLiteral("Hotspot Server=hotspot1"), QStringLiteral("Data Limit=No limit"),
                           QStringLiteral("Uptime Limit=1h30m"), QStringLiteral("Data used=1.0 KB"),
                           QStringLiteral("Time used=20m"),
                           QStringLiteral("Comment=-at:2026-01-02 03:04:05 -dl:500 -ut:5400")}));
    BucketVoucher expired = voucher(QStringLiteral("V3"), QString(), QStringLiteral("-xd:20260105000000"), true);
    VoucherDetail stampOnly;
    stampOnly.comment = expired.comment;
    const auto e = lines(voucherDetailRows(my(), expired, stampOnly));
    // The status label is taken from the rows themselves, so the check holds whatever its
    // translation is.
    EXPECT_TRUE(e.contains(voucherDetailRows(my(), expired, stampOnly).at(1).label + QStringLiteral("=Expired")));
    EXPECT_TRUE(e.last().endsWith(QStringLiteral("=—"))) << "a comment of the auto-delete stamp alone";
}

// Hours are the largest unit, so 90061 seconds give 25h1m1s and not a day. Units that are zero are
// left out, except that zero itself reads "0s". Text that is not a plain number, such as "2h" or
// an empty value, comes back as it is.
TEST(VoucherListHelpers, UptimeStampSeconds) {
    const struct {
        const char* value;
        const char* text;
    } cases[] = {{"5400", "1h30m"},    {"45", "45s"}, {"0", "0s"}, {"3600", "1h"},
                 {"90061", "25h1m1s"}, {"2h", "2h"},  {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(stampSecondsText(QString::fromLatin1(c.value)), QString::fromLatin1(c.text)) << c.value;
}

} // namespace voucher_list_helpers_tests
