#include "features/vouchers/api/customize_voucher_dialog.h"
#include "features/vouchers/api/voucher_card_preview.h"
#include "l10n/app_localizations.h"
#include "tests/support/click_beside.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QTest>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm::customize_voucher_dialog_test {

using E = VoucherCardElement;

struct DesignerRig {
    std::optional<QByteArray> logo;
    std::optional<QString> logoPath;
    bool chooseAnswer = true;
    std::unique_ptr<CustomizeVoucherDialog> dialog;

    explicit DesignerRig(VoucherCardSpec spec = {}) {
        CustomizeVoucherInputs in;
        in.spec = spec;
        in.cardWidth = 133.5;
        in.cardHeight = 70;
        in.logoBytes = [this] { return logo; };
        in.logoPath = [this] { return logoPath; };
        in.chooseLogo = [this] { return choose(); };
        in.removeLogo = [this] { return remove(); };
        in.planName = QStringLiteral("1 Day");
        in.sampleCode = QStringLiteral("QM1234");
        in.shopDisplayName = QStringLiteral("Golden Net");
        dialog = std::make_unique<CustomizeVoucherDialog>(in);
        dialog->show();
    }
    QCoro::Task<bool> choose() {
        if (chooseAnswer) {
            QImage img(40, 20, QImage::Format_RGB32);
            img.fill(Qt::red);
            QByteArray bytes;
            QBuffer b(&bytes);
            b.open(QIODevice::WriteOnly);
            img.save(&b, "PNG");
            logo = bytes;
            logoPath = QStringLiteral("C:\\logos\\shop.png");
        }
        co_return chooseAnswer;
    }
    QCoro::Task<> remove() {
        logo.reset();
        logoPath.reset();
        co_return;
    }
    template <typename T>
    T* find(const QString& key) const {
        T* w = dialog->findChild<T*>(key);
        EXPECT_TRUE(w) << key.toStdString();
        return w;
    }
    bool shown(const QString& key) const { return find<QWidget>(key)->isVisibleTo(dialog.get()); }
    bool enabled(const QString& key) const { return find<QWidget>(key)->isEnabled(); }
    void click(const QString& key) { find<QAbstractButton>(key)->click(); }
};

TEST(CustomizeVoucherDialog, CancelAndDone) {
    DesignerRig rig;
    rig.click(QStringLiteral("checkQr"));
    rig.click(QStringLiteral("downPlan"));
    EXPECT_NE(rig.dialog->spec(), VoucherCardSpec());
    rig.click(QStringLiteral("customizeCancel"));
    EXPECT_EQ(rig.dialog->result(), QDialog::Rejected);

    DesignerRig unchanged;
    unchanged.click(QStringLiteral("customizeDone"));
    EXPECT_EQ(unchanged.dialog->result(), QDialog::Accepted);
    EXPECT_EQ(unchanged.dialog->spec(), VoucherCardSpec());
}

TEST(CustomizeVoucherDialog, RowsFollowTheDesign) {
    DesignerRig rig;
    // The code row is always on, with its slider, gap and arrows.
    EXPECT_TRUE(rig.find<QCheckBox>(QStringLiteral("checkCode"))->isChecked());
    EXPECT_FALSE(rig.enabled(QStringLiteral("checkCode")));
    for (const char* key : {"scaleCode", "gapCode", "upCode", "downCode"})
        EXPECT_TRUE(rig.shown(QString::fromLatin1(key))) << key;
    // A row that is off hides its controls; the others' arrows skip it.
    EXPECT_FALSE(rig.shown(QStringLiteral("upQr")));
    rig.click(QStringLiteral("checkShopName"));
    EXPECT_FALSE(rig.shown(QStringLiteral("scaleShopName")));
    EXPECT_FALSE(rig.enabled(QStringLiteral("upPlan"))); // the plan is now the first drawn element
    // Description on with blank text: not drawn, so its arrows stay off until text is typed.
    rig.click(QStringLiteral("checkDescription"));
    EXPECT_FALSE(rig.enabled(QStringLiteral("upDescription")));
    rig.find<QLineEdit>(QStringLiteral("customizeDescription"))->setFocus();
    QTest::keyClicks(rig.find<QLineEdit>(QStringLiteral("customizeDescription")), QStringLiteral("Enjoy"));
    EXPECT_EQ(rig.dialog->spec().description(), "Enjoy");
    EXPECT_TRUE(rig.enabled(QStringLiteral("upDescription")));
    // Logo on with no logo: not drawn.
    rig.click(QStringLiteral("checkLogo"));
    EXPECT_FALSE(rig.enabled(QStringLiteral("upLogo")));
    EXPECT_FALSE(rig.enabled(QStringLiteral("downLogo")));
}

TEST(CustomizeVoucherDialog, FooterAndAlignment) {
    DesignerRig rig(VoucherCardSpec({.showDate = true}));
    EXPECT_FALSE(rig.shown(QStringLiteral("gapDate")));
    EXPECT_FALSE(rig.enabled(QStringLiteral("downDate")));
    EXPECT_TRUE(rig.enabled(QStringLiteral("upDate")));
    rig.click(QStringLiteral("upDate"));
    EXPECT_FALSE(rig.dialog->spec().inFooter(E::date));
    EXPECT_TRUE(rig.shown(QStringLiteral("gapDate")));
    // Left is off for a left-aligned element; two rights go left, centre, right.
    rig.click(QStringLiteral("leftPlan"));
    EXPECT_EQ(rig.dialog->spec().alignOf(E::plan), VoucherCardAlign::left);
    EXPECT_FALSE(rig.enabled(QStringLiteral("leftPlan")));
    rig.click(QStringLiteral("rightPlan"));
    EXPECT_EQ(rig.dialog->spec().alignOf(E::plan), VoucherCardAlign::center);
    rig.click(QStringLiteral("rightPlan"));
    EXPECT_EQ(rig.dialog->spec().alignOf(E::plan), VoucherCardAlign::right);
    EXPECT_FALSE(rig.enabled(QStringLiteral("rightPlan")));
    // The gap slider and the size slider write the design.
    rig.find<QSlider>(QStringLiteral("gapPlan"))->setValue(2);
    EXPECT_EQ(rig.dialog->spec().gapOf(E::plan), 2);
    rig.find<QSlider>(QStringLiteral("scaleCode"))->setValue(3);
    EXPECT_EQ(rig.dialog->spec().codeScale(), 1.25);
}

TEST(CustomizeVoucherDialog, TextFieldsAndLogo) {
    DesignerRig rig(VoucherCardSpec({.showLogo = true, .showComment = true}));
    EXPECT_EQ(rig.find<QLineEdit>(QStringLiteral("customizeShopName"))->maxLength(), 40);
    EXPECT_EQ(rig.find<QLineEdit>(QStringLiteral("customizeDescription"))->maxLength(), 40);
    EXPECT_EQ(rig.find<QLineEdit>(QStringLiteral("customizeComment"))->maxLength(), 30);
    EXPECT_EQ(rig.find<QLineEdit>(QStringLiteral("customizeShopName"))->placeholderText(), "Golden Net");
    QTest::keyClicks(rig.find<QLineEdit>(QStringLiteral("customizeComment")), QString(35, QLatin1Char('c')));
    EXPECT_EQ(rig.dialog->spec().comment().size(), 30);
    EXPECT_EQ(rig.find<QLabel>(QStringLiteral("customizeCommentCounter"))->text(), "30/30");

    EXPECT_FALSE(rig.shown(QStringLiteral("customizeRemoveLogo")));
    EXPECT_EQ(rig.find<QLabel>(QStringLiteral("customizeLogoName"))->text(), "No logo chosen");
    rig.click(QStringLiteral("customizeChooseLogo"));
    test::drainEvents();
    EXPECT_EQ(rig.find<QLabel>(QStringLiteral("customizeLogoName"))->text(), "shop.png");
    EXPECT_TRUE(rig.shown(QStringLiteral("customizeRemoveLogo")));
    EXPECT_TRUE(rig.enabled(QStringLiteral("downLogo"))); // drawn now
    rig.click(QStringLiteral("customizeRemoveLogo"));
    test::drainEvents();
    EXPECT_EQ(rig.find<QLabel>(QStringLiteral("customizeLogoName"))->text(), "No logo chosen");
    EXPECT_TRUE(rig.dialog->spec().showLogo()); // the flag keeps its value
}

TEST(CustomizeVoucherDialog, BorderStylePicker) {
    DesignerRig rig;
    EXPECT_EQ(rig.find<QPushButton>(QStringLiteral("customizeBorderStyle"))->text(), "Border style: Solid");
    QTimer::singleShot(0, [] {
        auto* picker = qobject_cast<BorderStylePicker*>(QApplication::activeModalWidget());
        ASSERT_TRUE(picker);
        // The check mark stands at the style in use.
        EXPECT_TRUE(picker->findChild<QLabel*>(QStringLiteral("borderStyleCurrent")));
        picker->findChild<QPushButton*>(QStringLiteral("borderStyle_dotted"))->click();
    });
    rig.dialog->pickBorder();
    EXPECT_EQ(rig.dialog->spec().borderStyle(), VoucherBorderStyle::dotted);
    EXPECT_EQ(rig.find<QPushButton>(QStringLiteral("customizeBorderStyle"))->text(), "Border style: Dotted");
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    rig.dialog->pickBorder();
    EXPECT_EQ(rig.dialog->spec().borderStyle(), VoucherBorderStyle::dotted);
}

CustomizeVoucherInputs designerInputs() {
    CustomizeVoucherInputs in;
    in.cardWidth = 133.5;
    in.cardHeight = 70;
    in.planName = QStringLiteral("1 Day");
    in.sampleCode = QStringLiteral("QM1234");
    in.shopDisplayName = QStringLiteral("Golden Net");
    return in;
}

QCoro::Task<bool> designerGave(QWidget* over, CustomizeVoucherInputs in) {
    co_return showCustomizeVoucherDialog(over, std::move(in)).has_value();
}

// A click beside the designer closes it with nothing; its own border picker
// does not close it, and a choice made there stays in the design.
TEST(CustomizeVoucherDialog, AClickBesideClosesItButItsOwnPickerDoesNot) {
    QWidget window;
    window.resize(1000, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const test::ClickBeside seen = test::clickBeside(&window, QStringLiteral("customizeVoucherDialog"),
                                                     [&] { return designerGave(&window, designerInputs()); });
    ASSERT_TRUE(seen.opened);
    EXPECT_TRUE(seen.stayedOnItsOwnClick);
    EXPECT_TRUE(seen.closedBeside);
    EXPECT_EQ(seen.gave, std::optional<bool>(false));

    std::optional<VoucherBorderStyle> kept;
    QTimer::singleShot(0, &window, [&kept] {
        CustomizeVoucherDialog* designer = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<CustomizeVoucherDialog*>(w); d && d->isVisible()) designer = d;
            return designer != nullptr;
        }));
        QPointer<CustomizeVoucherDialog> guard(designer);
        QTimer::singleShot(0, [] {
            auto* picker = qobject_cast<BorderStylePicker*>(QApplication::activeModalWidget());
            ASSERT_TRUE(picker);
            QTest::mouseClick(picker->findChild<QPushButton*>(QStringLiteral("borderStyle_dotted")), Qt::LeftButton);
        });
        designer->pickBorder();
        test::drainEvents();
        ASSERT_TRUE(guard && guard->isVisible()) << "a choice in its own picker keeps the designer open";
        kept = guard->spec().borderStyle();
        guard->findChild<QPushButton*>(QStringLiteral("customizeDone"))->click();
    });
    const std::optional<VoucherCardSpec> done = showCustomizeVoucherDialog(&window, designerInputs());
    EXPECT_EQ(kept, std::optional<VoucherBorderStyle>(VoucherBorderStyle::dotted));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->borderStyle(), VoucherBorderStyle::dotted);
}

TEST(VoucherCardPreview, StrikesUnprintableTextAndDrawsTheCard) {
    VoucherCardPreview::Inputs in;
    in.spec = VoucherCardSpec({.showQr = true, .borderStyle = VoucherBorderStyle::none});
    in.code = QStringLiteral("QM1234");
    in.shopDisplayName = QStringLiteral("Net \u0378\u0378\u0378");
    in.planName = QStringLiteral("1 Day");
    VoucherCardPreview preview(in, nullptr);
    const QImage card = preview.render(4);
    EXPECT_EQ(card.size(), QSize(534, 280));
    int dark = 0, light = 0, greyish = 0;
    for (int y = 0; y < card.height(); ++y)
        for (int x = 0; x < card.width(); ++x) {
            const QRgb p = card.pixel(x, y);
            const int g = qGray(p);
            if (g < 40) ++dark;
            if (g > 240) ++light;
            if (qAbs(g - 0x9E) < 6) ++greyish;
        }
    EXPECT_GT(dark, 1000);    // the QR and the code
    EXPECT_GT(light, 50'000); // the white face
    EXPECT_GT(greyish, 100);  // the struck shop name in grey
}

} // namespace qm::customize_voucher_dialog_test
