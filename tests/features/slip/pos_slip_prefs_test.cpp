/*
 * Checks that slip settings survive being stored key by key in a PreferencesStore and read back
 * into a PosSlipSpec. saveSpec writes the keys and specFrom builds a spec from them, taking some
 * missing values from a base spec and others from the defaults. Reading treats keys in two ways:
 * lenient ones turn odd values into something usable, typed ones throw AppException on the wrong
 * type. The tests also cover a frame setting that reads as a slip box, and a save that stops at
 * its first failed write.
 */
#include "core/services/prefs/preferences_store.h"
#include "core/utils/app_exception.h"
#include "features/slip/api/pos_slip_prefs.h"
#include "tests/features/slip/slip_fixtures.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qm;
using qm::test::spec;
using E = PosSlipElement;

namespace pos_slip_prefs_test {
namespace {

// Gives a test its own store in a temporary folder that is removed afterwards, so no key leaks
// from one test to the next. dir is declared before store because the path of the store is built
// from it and members are initialised in that order.
class PosSlipPrefsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    PreferencesStore store{dir.filePath(QStringLiteral("prefs.json"))};

    PosSlipSpec read(const PosSlipSpec& base = PosSlipSpec()) { return PosSlipPrefs::specFrom(store, base); }
};

} // namespace

TEST_F(PosSlipPrefsTest, EmptyStoreReadsTheDefaultsOverTheBase) {
    // The base mixes two kinds of settings. Format, perRow, qrDots, angles and printSpeed go to
    // the defaults when their key is missing, so the base values must not show. showQr,
    // description, codeSize and serialPrefix are taken over from the base.
    const PosSlipSpec base = spec([](auto& f) {
        f.showQr = true;
        f.description = QStringLiteral("Tea");
        f.codeSize = 3;
        f.serialPrefix = QStringLiteral("No");
        f.format = PosSlipFormat::classic;
        f.perRow = 4;
        f.qrDots = 90;
        f.angles = {{E::plan, 90}};
        f.printSpeed = PosPrintSpeed::slow;
    });
    const PosSlipSpec s = read(base);
    EXPECT_EQ(s.format(), PosSlipFormat::custom);
    EXPECT_EQ(s.separator(), PosSeparatorStyle::dashes);
    EXPECT_EQ(s.paper(), PosPaper::mm58);
    EXPECT_EQ(s.font(), PosSlipFont::standard);
    EXPECT_EQ(s.perRow(), 1);
    EXPECT_EQ(s.qrDots(), 120);
    EXPECT_FALSE(s.olderPrinterMode());
    EXPECT_EQ(s.printSpeed(), PosPrintSpeed::normal);
    EXPECT_EQ(s.heightMm(), 0);
    EXPECT_TRUE(s.boxes().empty() && s.offsets().empty() && s.angles().empty() && s.gaps().empty());
    EXPECT_EQ(s.slipBox(), PosBox{});
    EXPECT_TRUE(s.showQr());
    EXPECT_EQ(s.description(), QStringLiteral("Tea"));
    EXPECT_EQ(s.codeSize(), 3);
    EXPECT_EQ(s.serialPrefix(), QStringLiteral("No"));
    EXPECT_FALSE(PosSlipPrefs::cutAfterEachFrom(store));
}

TEST_F(PosSlipPrefsTest, RoundTrip) {
    const PosSlipSpec s = spec([](auto& f) {
        f.showShopName = false;
        f.showQr = true;
        f.showPlanPrefix = false;
        f.showDescription = true;
        f.showDate = true;
        f.showSerial = true;
        f.serialPrefix = QStringLiteral("N\u00BA");
        f.serialPadded = false;
        f.serialOfTotal = true;
        f.serialSize = 2;
        f.description = QStringLiteral("Free \"tea\", {x}");
        f.shopNameOverride = QStringLiteral("Net");
        f.shopSize = 2;
        f.planSize = 3;
        f.codeSize = 4;
        f.descriptionSize = 2;
        f.dateSize = 3;
        f.separator = PosSeparatorStyle::scissors;
        f.font = PosSlipFont::narrow;
        f.paper = PosPaper::mm80;
        f.order = {E::code, E::plan, E::date};
        for (E e : PosSlipSpec::defaultOrder()) f.aligns[e] = PosSlipAlign::left;
        f.aligns[E::code] = PosSlipAlign::right;
        f.gaps = {{E::plan, 2}};
        f.joined = {E::plan};
        f.perRow = 3;
        f.angles = {{E::plan, 30}, {E::qr, 270}};
        f.boxes = {{E::code, PosBox{.top = PosLineStyle::dashed, .width = 2, .lines = 3, .fit = PosBoxFit::slip}}};
        f.slipBox = PosBox{.left = PosLineStyle::dotted, .spaceMm = 0};
        f.qrDots = 150;
        f.offsets = {{E::date, {-12, 40}}};
        f.sizeDots = {{E::plan, 30}};
        // The code is bold without an entry, so false has to be stored as a value of its own and
        // not treated as no entry.
        f.bolds = {{E::date, true}, {E::code, false}};
        f.olderPrinterMode = true;
        f.printSpeed = PosPrintSpeed::slow;
        f.heightMm = 60;
    });
    // saveSpec is a coroutine; test::run takes it to its end, so the reads that follow see the
    // finished save.
    test::run(PosSlipPrefs::saveSpec(store, s));
    EXPECT_EQ(read(), s);
    // The file on disk reads back the same.
    PreferencesStore again(store.filePath());
    EXPECT_EQ(PosSlipPrefs::specFrom(again, PosSlipSpec()), s);
    EXPECT_EQ(store.getString(QStringLiteral("pos_offset_date")), QStringLiteral("-12,40"));
    EXPECT_EQ(store.getString(QStringLiteral("pos_print_speed")), QStringLiteral("slow"));

    test::run(PosSlipPrefs::saveCutAfterEach(store, true));
    EXPECT_TRUE(PosSlipPrefs::cutAfterEachFrom(store));

    // Back to the defaults: the optional keys go away.
    test::run(PosSlipPrefs::saveSpec(store, PosSlipSpec()));
    // The keys must be gone: an offset of -12,40 left over from the first save would be picked up
    // by the next read and move the date again.
    for (const char* k : {"pos_print_speed", "pos_slip_height_mm", "pos_box_code", "pos_box_slip", "pos_offset_date",
                          "pos_size_dots_plan", "pos_bold_date"}) {
        EXPECT_FALSE(store.contains(QString::fromLatin1(k))) << k;
    }
    // Alignment and order are written out even at their defaults, the order with its seven
    // elements in full.
    EXPECT_EQ(store.getString(QStringLiteral("pos_align_serial")), QStringLiteral("right"));
    EXPECT_EQ(store.getString(QStringLiteral("pos_order")),
              QStringLiteral("serial,shopName,qr,plan,code,description,date"));
}

TEST_F(PosSlipPrefsTest, FrameFallsBackToASlipBox) {
    // The spaces around the name are ignored. Reading turns the frame into a slip box with the
    // same sides and reports the frame itself as none, so one border comes out, not two.
    test::run(store.setString(QStringLiteral("pos_frame"), QStringLiteral(" box ")));
    const PosSlipSpec s = read();
    EXPECT_EQ(s.frame(), PosSlipFrame::none);
    EXPECT_EQ(s.slipBox(), (PosBox{PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, 1, 1,
                                   PosBoxFit::slip, 1}));
    // Saving stores the converted form: the frame becomes none and the box gets its own key, with
    // sides, width, lines, fit and space in one JSON text.
    test::run(PosSlipPrefs::saveSpec(store, s));
    EXPECT_EQ(store.getString(QStringLiteral("pos_frame")), QStringLiteral("none"));
    EXPECT_EQ(store.getString(QStringLiteral("pos_box_slip")),
              QStringLiteral(R"({"t":"thin","r":"thin","b":"thin","l":"thin","w":1,"n":1,"f":"slip","s":1})"));

    // The box saved above has to go first, since the frame is a fallback for a missing box. The
    // lines frame gives a top and a bottom side with 2 lines.
    test::run(store.remove(QStringLiteral("pos_box_slip")));
    test::run(store.setString(QStringLiteral("pos_frame"), QStringLiteral("lines")));
    EXPECT_EQ(read().slipBox(), (PosBox{PosLineStyle::thin, PosLineStyle::none, PosLineStyle::thin, PosLineStyle::none,
                                        1, 2, PosBoxFit::slip, 1}));
    // A slip box stored as something else than a text also falls back.
    test::run(store.setInt(QStringLiteral("pos_box_slip"), 3));
    EXPECT_EQ(read().slipBox().lines, 2);
}

TEST_F(PosSlipPrefsTest, LenientKeys) {
    // put stores one key in an unusual form and check looks at the spec read from it. Numbers are
    // read from text, even with spaces around them, and a real loses its fraction: 45.9 gives 45.
    // Unusable values fall back: a turn of 360 or -90 gives 0, and 0 code dots leave no entry.
    const struct {
        const char* what;
        std::function<QCoro::Task<>(PreferencesStore&)> put;
        // Speed and font names have to match exactly: "Slow" and " narrow" both give the default.
        // The text "false" does not count as a bold setting. An empty alignment reads as center,
        // unlike the right alignment that a default spec saves for the serial.
        std::function<bool(const PosSlipSpec&)> check;
    } cases[] = {
        {"turn as a padded text",
         [](auto& s) { return s.setString(QStringLiteral("pos_turn_qr"), QStringLiteral(" 90 ")); },
         [](const auto& x) { return x.angleOf(E::qr) == 90; }},
        {"turn of 360", [](auto& s) { return s.setInt(QStringLiteral("pos_turn_qr"), 360); },
         [](const auto& x) { return x.angleOf(E::qr) == 0; }},
        {"turn of -90", [](auto& s) { return s.setInt(QStringLiteral("pos_turn_plan"), -90); },
         [](const auto& x) { return x.angleOf(E::plan) == 0; }},
        {"turn as a real", [](auto& s) { return s.setDouble(QStringLiteral("pos_turn_plan"), 45.9); },
         [](const auto& x) { return x.angleOf(E::plan) == 45; }},
        {"per row as text", [](auto& s) { return s.setString(QStringLiteral("pos_per_row"), QStringLiteral("3")); },
         [](const auto& x) { return x.perRow() == 3; }},
        {"per row as a flag", [](auto& s) { return s.setBool(QStringLiteral("pos_per_row"), true); },
         [](const auto& x) { return x.perRow() == 1; }},
        {"qr dots as a real", [](auto& s) { return s.setDouble(QStringLiteral("pos_qr_dots"), 150.7); },
         [](const auto& x) { return x.qrDots() == 150; }},
        {"height as text",
         [](auto& s) { return s.setString(QStringLiteral("pos_slip_height_mm"), QStringLiteral("x")); },
         [](const auto& x) { return x.heightMm() == 0; }},
        {"code dots of 0", [](auto& s) { return s.setInt(QStringLiteral("pos_size_dots_code"), 0); },
         [](const auto& x) { return x.sizeDots().empty(); }},
        {"code dots as text",
         [](auto& s) { return s.setString(QStringLiteral("pos_size_dots_code"), QStringLiteral("30")); },
         [](const auto& x) { return x.sizeDots().at(E::code) == 30; }},
        {"offset", [](auto& s) { return s.setString(QStringLiteral("pos_offset_code"), QStringLiteral("12,-7")); },
         [](const auto& x) {
             return x.offsetOf(E::code) == PosOffset{12, -7};
         }},
        {"offset clamped",
         [](auto& s) { return s.setString(QStringLiteral("pos_offset_code"), QStringLiteral("5000, 1")); },
         [](const auto& x) {
             // 5000 is cut to the limit of 1200, and the space after the comma is accepted. A text
             // with three numbers, as in the next case, gives no offset at all.
             return x.offsetOf(E::code) == PosOffset{1200, 1};
         }},
        {"offset of three",
         [](auto& s) { return s.setString(QStringLiteral("pos_offset_code"), QStringLiteral("1,2,3")); },
         [](const auto& x) { return x.offsets().empty(); }},
        {"bold as text", [](auto& s) { return s.setString(QStringLiteral("pos_bold_code"), QStringLiteral("false")); },
         [](const auto& x) { return x.bolds().empty(); }},
        {"box not json", [](auto& s) { return s.setString(QStringLiteral("pos_box_plan"), QStringLiteral("{")); },
         [](const auto& x) { return x.boxes().empty(); }},
        {"speed", [](auto& s) { return s.setString(QStringLiteral("pos_print_speed"), QStringLiteral("Slow")); },
         [](const auto& x) { return x.printSpeed() == PosPrintSpeed::normal; }},
        {"font", [](auto& s) { return s.setString(QStringLiteral("pos_font"), QStringLiteral(" narrow")); },
         [](const auto& x) { return x.font() == PosSlipFont::standard; }},
        {"align empty", [](auto& s) { return s.setString(QStringLiteral("pos_align_serial"), QString()); },
         [](const auto& x) { return x.alignOf(E::serial) == PosSlipAlign::center; }},
    };
    for (const auto& c : cases) {
        // Without the clear, a key from the case before would still be read and could decide the
        // result.
        test::run(store.clear());
        test::run(c.put(store));
        EXPECT_TRUE(c.check(read())) << c.what;
    }
}

TEST_F(PosSlipPrefsTest, ATypedKeyOfTheWrongTypeFailsTheRead) {
    // These keys do not convert: text in a number, 2.0 in an integer or a number in a flag ends
    // the read with an exception, so no half-read spec comes back.
    const struct {
        const char* key;
        std::function<QCoro::Task<>(PreferencesStore&, const QString&)> put;
    } cases[] = {
        {"pos_show_qr", [](auto& s, const QString& k) { return s.setString(k, QStringLiteral("true")); }},
        {"pos_code_size", [](auto& s, const QString& k) { return s.setString(k, QStringLiteral("2")); }},
        {"pos_plan_size", [](auto& s, const QString& k) { return s.setDouble(k, 2.0); }},
        {"pos_separator", [](auto& s, const QString& k) { return s.setInt(k, 1); }},
        {"pos_gap_plan", [](auto& s, const QString& k) { return s.setBool(k, true); }},
        {"pos_join_code", [](auto& s, const QString& k) { return s.setInt(k, 1); }},
        {"pos_frame", [](auto& s, const QString& k) { return s.setBool(k, false); }},
        {"pos_older_printer", [](auto& s, const QString& k) { return s.setString(k, QStringLiteral("yes")); }},
    };
    for (const auto& c : cases) {
        // A wrong key left over would make the next case throw for the wrong reason.
        test::run(store.clear());
        test::run(c.put(store, QString::fromLatin1(c.key)));
        EXPECT_THROW(read(), AppException) << c.key;
    }
    test::run(store.clear());
    test::run(store.setInt(QStringLiteral("pos_cut_after_each"), 1));
    EXPECT_THROW(PosSlipPrefs::cutAfterEachFrom(store), AppException);
}

TEST_F(PosSlipPrefsTest, AFailedWriteEndsTheSave) {
    // An ordinary file named blocked stands where the path of the store needs a folder, so writing
    // blocked/prefs.json fails on disk.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferencesStore broken(dir.filePath(QStringLiteral("blocked/prefs.json")));
    EXPECT_THROW(test::run(PosSlipPrefs::saveSpec(broken, PosSlipSpec())), AppException);
    // The first write failed on disk and nothing after it was tried.
    EXPECT_TRUE(broken.contains(QStringLiteral("pos_show_shop_name")));
    EXPECT_FALSE(broken.contains(QStringLiteral("pos_show_qr")));
}

} // namespace pos_slip_prefs_test
