// The status page's confirm dialog offscreen, and the sticker read back.
#include "features/pppoe/view_desktop/status_page_ui.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"

#include "tests/support/pdf_tools.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace status_page_ui_tests {

// The dialog shown by showStatusPageDialog, once it is up.
StatusPageDialog* shownDialog() {
    StatusPageDialog* found = nullptr;
    test::spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<StatusPageDialog*>(w); d && d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

QPushButton* button(QWidget* d, const char* name) { return d->findChild<QPushButton*>(QLatin1String(name)); }

TEST(StatusPageDialogTest, AnEmptyContactShowsItsErrorUntilTyping) {
    auto answer = test::capture(
        showStatusPageDialog(nullptr, QStringLiteral("10.20.20.254"), std::nullopt, StatusPageDialogKind::turnOn));
    StatusPageDialog* d = shownDialog();
    ASSERT_TRUE(d);
    auto* field = d->findChild<QLineEdit*>(QStringLiteral("statusPageContact"));
    auto* error = d->findChild<QLabel*>(QStringLiteral("statusPageContactError"));
    ASSERT_TRUE(field && error);
    EXPECT_TRUE(d->findChild<QLabel*>(QStringLiteral("statusPageExplanation"))
                    ->text()
                    .contains(QStringLiteral("port 80 of 10.20.20.254")));
    EXPECT_EQ(field->maxLength(), 120);
    field->setText(QStringLiteral("   "));
    button(d, "statusPageConfirm")->click();
    EXPECT_TRUE(error->isVisibleTo(d)) << "spaces only count as empty";
    EXPECT_EQ(error->text(), QStringLiteral("Enter a phone number or other contact"));
    EXPECT_FALSE(answer->done);
    field->setText(QStringLiteral(" 09 123 "));
    EXPECT_FALSE(error->isVisibleTo(d)) << "typing hides it";
    button(d, "statusPageConfirm")->click();
    ASSERT_TRUE(test::spinUntil([&] { return answer->done; }));
    EXPECT_EQ(*answer->value, std::optional<QString>(QStringLiteral("09 123")));
}

// The dialog is as wide as its body in both languages: the explanation wraps
// inside the shown area and nothing scrolls sideways.
TEST(StatusPageDialogTest, TheBodyIsShownWholeInItsWidth) {
    for (const char* lang : {"en", "my"}) {
        SCOPED_TRACE(lang);
        LocaleController::instance().setLocale(QString::fromLatin1(lang));
        StatusPageDialog d(StatusPageDialogKind::turnOn, QStringLiteral("10.20.20.254"), std::nullopt, 460, nullptr);
        d.show();
        test::drainEvents();
        auto* scroll = d.findChild<QScrollArea*>(QStringLiteral("statusPageScroll"));
        auto* text = d.findChild<QLabel*>(QStringLiteral("statusPageExplanation"));
        ASSERT_TRUE(scroll && text);
        EXPECT_GE(scroll->viewport()->width(), 460);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        const QPoint right = text->mapTo(scroll->viewport(), QPoint(text->width(), 0));
        EXPECT_LE(right.x(), scroll->viewport()->width());
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST(StatusPageDialogTest, EditGivesTheStoredContactTurnOffEmptyAndCancelNone) {
    auto edit =
        test::capture(showStatusPageDialog(nullptr, QStringLiteral("10.20.20.254"), QStringLiteral(" pay at the shop "),
                                           StatusPageDialogKind::editContact));
    StatusPageDialog* d = shownDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("statusPageContact"))->text(),
              QStringLiteral(" pay at the shop "));
    EXPECT_EQ(button(d, "statusPageConfirm")->text(), QStringLiteral("Save"));
    button(d, "statusPageConfirm")->click();
    ASSERT_TRUE(test::spinUntil([&] { return edit->done; }));
    EXPECT_EQ(*edit->value, std::optional<QString>(QStringLiteral("pay at the shop")));

    auto off = test::capture(
        showStatusPageDialog(nullptr, QStringLiteral("10.20.20.254"), std::nullopt, StatusPageDialogKind::turnOff));
    d = shownDialog();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->findChild<QLineEdit*>(QStringLiteral("statusPageContact"))) << "no field to turn off";
    button(d, "statusPageConfirm")->click();
    ASSERT_TRUE(test::spinUntil([&] { return off->done; }));
    EXPECT_EQ(*off->value, std::optional<QString>(QString()));

    auto cancelled = test::capture(
        showStatusPageDialog(nullptr, QStringLiteral("10.20.20.254"), std::nullopt, StatusPageDialogKind::turnOff));
    d = shownDialog();
    ASSERT_TRUE(d);
    button(d, "statusPageCancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return cancelled->done; }));
    EXPECT_EQ(*cancelled->value, std::nullopt) << "none, not the empty text";
}

TEST(StatusStickerTest, TheStickerCarriesTheAddressAndASecondOneGetsItsOwnName) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/stickers");
    const QString first = test::run(writeStatusSticker(QStringLiteral("10.20.20.254"), folder, false));
    const QString second = test::run(writeStatusSticker(QStringLiteral("10.20.20.254"), folder, false));
    EXPECT_TRUE(QFileInfo::exists(first));
    EXPECT_NE(first, second);
    EXPECT_TRUE(second.endsWith(QStringLiteral("_1.pdf"))) << second.toStdString();
    const QImage page = test::renderPage(first, 1, 300, dir.path());
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(test::decodeQr(page, dir.path()), QStringList{QStringLiteral("http://10.20.20.254/")});
    const QString text = test::runTool(QStringLiteral("pdftotext"), {first, QStringLiteral("-")}).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Scan to see your data left"))) << text.toStdString();

    EXPECT_EQ(statusStickerFolder(QStringLiteral("/srv/cards")), QStringLiteral("/srv/cards"));
    EXPECT_TRUE(statusStickerFolder(QStringLiteral("  ")).endsWith(QStringLiteral("Downloads/Quillmeade_Vouchers")));

    // The folder the shop chose for voucher PDFs on the create screen holds the sticker too.
    VoucherCardSettings cards(static_cast<PreferencesStore*>(nullptr));
    EXPECT_TRUE(statusStickerFolder(&cards).endsWith(QStringLiteral("Downloads/Quillmeade_Vouchers")));
    cards.setPdfFolder(dir.path());
    EXPECT_EQ(statusStickerFolder(&cards), dir.path());
    EXPECT_TRUE(statusStickerFolder(static_cast<const VoucherCardSettings*>(nullptr))
                    .endsWith(QStringLiteral("Downloads/Quillmeade_Vouchers")));
}

TEST(StatusStickerTest, TheSheetIsOneA4PageOfStickersForTheSameAddress) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/stickers");
    const QString sheet = test::run(writeStatusSticker(QStringLiteral("10.20.20.254"), folder, true));
    EXPECT_TRUE(QFileInfo(sheet).fileName().startsWith(QStringLiteral("Quillmeade_status_sticker_sheet")))
        << sheet.toStdString();
    const QString info = test::runTool(QStringLiteral("pdfinfo"), {sheet});
    EXPECT_TRUE(info.contains(QStringLiteral("Pages:           1"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    const QImage page = test::renderPage(sheet, 1, 150, dir.path());
    ASSERT_FALSE(page.isNull());
    const QStringList codes = test::decodeQr(page, dir.path());
    ASSERT_GT(codes.size(), 1) << "a sheet of stickers, not one";
    for (const QString& c : codes) EXPECT_EQ(c, QStringLiteral("http://10.20.20.254/"));
    const QString text =
        test::runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), sheet, QStringLiteral("-")}).simplified();
    EXPECT_GT(text.count(QStringLiteral("Scan to see your data left")), 1) << text.left(400).toStdString();
    const QString single = test::run(writeStatusSticker(QStringLiteral("10.20.20.254"), folder, false));
    EXPECT_FALSE(test::runTool(QStringLiteral("pdfinfo"), {single}).contains(QStringLiteral("(A4)")));
}

} // namespace status_page_ui_tests
} // namespace qm
