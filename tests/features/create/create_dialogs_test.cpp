#include "tests/features/create/create_sim_fixture.h"

#include "features/create/view/pdf_settings_dialog.h"
#include "features/create/view/create_voucher_view.h"
#include "features/create/view/plan_count_picker.h"
#include "tests/support/click_beside.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace qm::createtest {
namespace dialog_tests {

TEST(PlanCountPicker, StartsFromTheCallersValuesAndGivesThePairOnlyWhenUsable) {
    const QStringList plans{QStringLiteral("1Hour"), QStringLiteral("1Day")};
    struct Case {
        const char* name;
        std::optional<QString> preselected;
        QStringList offered;
        std::optional<qint64> count;
        QString typed; // typed over the start text when not null
        QString startPlan;
        QString startText;
        std::optional<PlanCount> done;
    };
    const QList<Case> cases{
        {"preselected and counted", QStringLiteral("1Day"), plans, 5, QString(), QStringLiteral("1Day"),
         QStringLiteral("5"), PlanCount{QStringLiteral("1Day"), 5}},
        {"preselected plan not offered", QStringLiteral("1Week"), plans, 3, QString(), QStringLiteral("1Hour"),
         QStringLiteral("3"), PlanCount{QStringLiteral("1Hour"), 3}},
        {"count 0 starts empty", QStringLiteral("1Hour"), plans, 0, QString(), QStringLiteral("1Hour"), QString(),
         std::nullopt},
        {"no count starts empty", std::nullopt, plans, std::nullopt, QString(), QStringLiteral("1Hour"), QString(),
         std::nullopt},
        {"zeros stay refused", std::nullopt, plans, std::nullopt, QStringLiteral("000"), QStringLiteral("1Hour"),
         QString(), std::nullopt},
        {"leading zeros", std::nullopt, plans, std::nullopt, QStringLiteral("007"), QStringLiteral("1Hour"), QString(),
         PlanCount{QStringLiteral("1Hour"), 7}},
        {"no plans offered", QStringLiteral("1Hour"), {}, 4, QString(), QString(), QStringLiteral("4"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanCountPicker picker(c.preselected, c.offered, QStringLiteral("Plan"), c.count);
        auto* box = picker.findChild<QComboBox*>(QStringLiteral("cvPickPlan"));
        auto* field = picker.findChild<QLineEdit*>(QStringLiteral("cvPickCount"));
        auto* done = picker.findChild<QPushButton*>(QStringLiteral("cvPickDone"));
        ASSERT_TRUE(box && field && done);
        EXPECT_EQ(box->currentText(), c.startPlan);
        EXPECT_EQ(field->text(), c.startText);
        if (!c.typed.isNull()) field->setText(c.typed);
        EXPECT_EQ(done->isEnabled(), c.done.has_value());
        if (!c.done) continue;
        done->click();
        EXPECT_EQ(picker.result(), c.done);
        EXPECT_EQ(picker.result(), picker.value());
    }
}

TEST(PlanCountPicker, LettersCannotBeTypedIntoTheNumber) {
    PlanCountPicker picker(std::nullopt, {QStringLiteral("1Hour")}, QStringLiteral("Plan 2"), std::nullopt);
    auto* field = picker.findChild<QLineEdit*>(QStringLiteral("cvPickCount"));
    QTest::keyClicks(field, QStringLiteral("1a2"));
    EXPECT_EQ(field->text(), QStringLiteral("12"));
    EXPECT_EQ(picker.value(), (PlanCount{QStringLiteral("1Hour"), 12}));
}

template <typename T>
QCoro::Task<bool> gaveValue(QCoro::Task<std::optional<T>> opening) {
    const std::optional<T> value = co_await std::move(opening);
    co_return value.has_value();
}

// The create screen's pickers close with nothing on a click beside them and
// stay open on a click on themselves.
TEST(CreatePickers, AClickBesideClosesThemWithNothing) {
    QWidget window;
    window.resize(900, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Case {
        const char* name;
        QString dialog;
        std::function<QCoro::Task<bool>()> open;
    };
    const QList<Case> cases{
        {"plan count picker", QStringLiteral("cvPickDialog"),
         [&] {
             return gaveValue(showPlanCountPicker(&window, QStringLiteral("1Hour"), {QStringLiteral("1Hour")},
                                                  QStringLiteral("Plan"), 5));
         }},
        {"output choice", QStringLiteral("cvOptionDialog"),
         [&] { return gaveValue(showOptionDialog(&window, QStringLiteral("PDF Document"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ClickBeside seen = test::clickBeside(&window, c.dialog, c.open);
        ASSERT_TRUE(seen.opened);
        EXPECT_TRUE(seen.stayedOnItsOwnClick);
        EXPECT_TRUE(seen.closedBeside);
        EXPECT_EQ(seen.gave, std::optional<bool>(false));
    }
}

class PdfDialog : public CreateSim {
public:
    PdfSettingsInputs inputs(qint64 total = 5, QString length = QStringLiteral("6")) {
        PdfSettingsInputs in;
        in.vm = vm.get();
        in.plans = {QStringLiteral("1Hour"), QStringLiteral("1Day")};
        in.shopName = QStringLiteral("Corner Shop");
        in.totalCodes = total;
        in.codeLengthText = length;
        in.openedAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
        return in;
    }
    static QLineEdit* field(QWidget& d, const char* name) { return d.findChild<QLineEdit*>(QString::fromLatin1(name)); }
};

TEST_F(PdfDialog, TheSheetPreviewFollowsTheTypedGrid) {
    struct Case {
        const char* name;
        QString columns;
        QString rows;
        qint64 total;
        int cells;
        int cards;
        QString heading;
    };
    const QList<Case> cases{
        {"5 codes on 4 x 11", QStringLiteral("4"), QStringLiteral("11"), 5, 44, 5,
         QStringLiteral("Live Outcome Preview (A4 - 4 x 11)")},
        {"columns 0", QStringLiteral("0"), QStringLiteral("11"), 5, 0, 0,
         QStringLiteral("Live Outcome Preview (A4 - 0 x 11)")},
        {"held at 400 cells", QStringLiteral("20"), QStringLiteral("30"), 1000, 400, 400,
         QStringLiteral("Live Outcome Preview (A4 - 20 x 30)")},
        {"letters in rows draw one row", QStringLiteral("4"), QStringLiteral("abc"), 2, 4, 2,
         QStringLiteral("Live Outcome Preview (A4 - 4 x 1)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSettingsDialog dialog(inputs(c.total));
        field(dialog, "pdfColumns")->setText(c.columns);
        field(dialog, "pdfRows")->setText(c.rows);
        EXPECT_EQ(dialog.cellCount(), c.cells);
        EXPECT_EQ(dialog.cardCount(), c.cards);
        EXPECT_EQ(dialog.heading(), c.heading);
        EXPECT_EQ(dialog.previewBox().width(), 280);
        EXPECT_EQ(dialog.previewBox().height(), 396); // 280 x 841.89 / 595.28
    }
}

TEST_F(PdfDialog, GenerateStoresTheTypedLayoutAndNumbersThatAreNoNumbersFallBack) {
    cards->setSheetLayout(3, 8, QStringLiteral("Legal")); // a size kept from another screen
    PdfSettingsDialog dialog(inputs());
    auto* paper = dialog.findChild<QComboBox*>(QStringLiteral("pdfPaper"));
    EXPECT_EQ(paper->currentText(), QStringLiteral("Legal"));
    EXPECT_EQ(field(dialog, "pdfColumns")->text(), QStringLiteral("3"));
    field(dialog, "pdfRows")->setText(QStringLiteral("ten"));
    EXPECT_EQ(dialog.previewRows(), 1);
    field(dialog, "pdfFileName")->setText(QStringLiteral("Morning.pdf"));
    dialog.findChild<QPushButton*>(QStringLiteral("pdfGenerate"))->click();
    EXPECT_TRUE(dialog.generated());
    EXPECT_EQ(cards->columns(), 3);
    EXPECT_EQ(cards->rows(), 11);
    EXPECT_EQ(cards->pageType(), QStringLiteral("Legal"));
    EXPECT_EQ(vm->pdfFileName(), QStringLiteral("Morning.pdf"));
    EXPECT_EQ(cards->pdfFolder(), dir.filePath(QStringLiteral("sheets")));
}

TEST_F(PdfDialog, TheFileNameAndFolderStartFromTheRunOrTheDefaults) {
    cards->setPdfFolder(QString());
    const QByteArray home = qgetenv("HOME");
    qputenv("USERPROFILE", "");
    qputenv("HOME", dir.path().toUtf8());
    {
        PdfSettingsDialog first(inputs());
        EXPECT_EQ(field(first, "pdfFileName")->text(),
                  QStringLiteral("quillmeade_07.03.2026_09hr05min_1Hour+1Day.pdf"));
        EXPECT_EQ(field(first, "pdfFolder")->text(), dir.path() + QStringLiteral("/Downloads/Quillmeade_Vouchers"));
        EXPECT_TRUE(field(first, "pdfFolder")->isReadOnly());
        first.generate();
    }
    qputenv("HOME", home);
    // A second batch of the run opens with the name the first one stored.
    auto later = inputs();
    later.openedAt = later.openedAt.addSecs(3600);
    bool picked = false;
    later.pickFolder = [&picked](QWidget*, QString) {
        picked = true;
        return QString(); // cancelled
    };
    PdfSettingsDialog second(later);
    EXPECT_EQ(field(second, "pdfFileName")->text(), QStringLiteral("quillmeade_07.03.2026_09hr05min_1Hour+1Day.pdf"));
    second.findChild<QToolButton*>(QStringLiteral("pdfSelectFolder"))->click();
    EXPECT_TRUE(picked);
    EXPECT_EQ(field(second, "pdfFolder")->text(), dir.path() + QStringLiteral("/Downloads/Quillmeade_Vouchers"));
}

TEST_F(PdfDialog, TheSampleCodeIsHeldWithinItsLimitsAndTheWarningNamesUnprintableTexts) {
    EXPECT_EQ(pdfSampleCode(QStringLiteral(" 8 ")), QStringLiteral("A7K92MXR"));
    EXPECT_EQ(pdfSampleCode(QStringLiteral("x")), QStringLiteral("A7K92M"));
    EXPECT_EQ(pdfSampleCode(QStringLiteral("0")), QStringLiteral("A"));
    EXPECT_EQ(pdfSampleCode(QStringLiteral("40")), QStringLiteral("A7K92MXR4TVCJ8HFNPQ3WDLY65A7K92M"));

    PdfSettingsDialog latin(inputs());
    EXPECT_EQ(latin.unprintableText(), QString());
    auto in = inputs();
    in.shopName = QStringLiteral("ရွှေ ဆိုင်");
    PdfSettingsDialog myanmar(in);
    EXPECT_EQ(myanmar.unprintableText(), QString()); // the cards print Myanmar
    in.shopName = QStringLiteral("Shop \u0378");
    PdfSettingsDialog noGlyph(in);
    EXPECT_TRUE(noGlyph.unprintableText().startsWith(QStringLiteral("Shop Name will print as empty boxes.")));
}

TEST_F(PdfDialog, ADesignFromTheDesignerIsPreviewedAndStoredOnlyOnGenerate) {
    auto in = inputs();
    std::optional<CustomizeVoucherInputs> asked;
    in.customize = [&asked](QWidget*, CustomizeVoucherInputs given) -> std::optional<VoucherCardSpec> {
        asked = given;
        VoucherCardSpec::Changes change;
        change.showShopName = false;
        return given.spec.copyWith(change);
    };
    const bool before = cards->design().showShopName();
    PdfSettingsDialog dialog(in);
    run(dialog.openDesigner());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->planName, QStringLiteral("1Hour"));
    EXPECT_EQ(asked->sampleCode, QStringLiteral("A7K92M"));
    EXPECT_EQ(asked->shopDisplayName, QStringLiteral("Corner Shop"));
    EXPECT_FALSE(dialog.design().showShopName());
    EXPECT_EQ(cards->design().showShopName(), before); // closed with the cross: nothing stored
    dialog.generate();
    EXPECT_FALSE(cards->design().showShopName());
}

} // namespace dialog_tests
} // namespace qm::createtest
