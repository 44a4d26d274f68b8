// Pictures of long Myanmar texts where the program breaks or cuts them: a
// wrapped label, a table cell, a toast, a POS slip and a voucher card. Only the
// Myanmar run makes them.
#include "tools/printshots/myanmar_breaks.h"

#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/shell/placeholder_views.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/slip/api/pos_slip_spec.h"
#include "features/slip/widgets/pos_slip_preview.h"
#include "features/vouchers/api/voucher_card_preview.h"
#include "tools/shotkit/shot_kit.h"

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>

namespace printshots {

using namespace qm;

namespace {

// "Vouchers whose time has run out are taken off the router after 90 minutes;
// change that time on the Expired vouchers screen."
const char* const kSentence = "သက်တမ်းကုန်ဆုံးသွားသော ဘောက်ချာများကို ၉၀ မိနစ်ကြာပြီးနောက် router "
                              "ပေါ်မှ ဖယ်ရှားပါမည်။ ထိုအချိန်ကို သက်တမ်းကုန် ဘောက်ချာများ စာမျက်နှာတွင် ပြောင်းနိုင်ပါသည်။";
// "Fast internet all day, in every corner of the shop"
const char* const kComment = "ဆိုင်၏ နေရာတိုင်းတွင် တစ်နေ့လုံး မြန်ဆန်သော အင်တာနက်";

bool save(QWidget& w, const QString& file) { return shots::saveGrab(w, file, "printshots", 300); }

bool saveImage(const QImage& img, const QString& file) {
    const bool ok = !img.isNull() && img.save(file);
    std::fprintf(stderr, "printshots: %s %s\n", ok ? "wrote" : "failed to write", qPrintable(file));
    return ok;
}

QWidget* page(int width, int height) {
    auto* w = new QWidget;
    DesktopTheme::fill(w, DesktopTheme::windowBackground);
    w->resize(width, height);
    return w;
}

bool shootLabel(const QDir& out) {
    std::unique_ptr<QWidget> w(page(300, 260));
    auto* col = new QVBoxLayout(w.get());
    auto* label = new WrappingLabel(QString::fromUtf8(kSentence), w.get());
    col->addWidget(label);
    col->addStretch();
    w->show();
    return save(*w, out.filePath(QStringLiteral("breaks-label-my.png")));
}

bool shootTableCell(const QDir& out) {
    const QStringList rows{QString::fromUtf8("စုစုပေါင်းအသုံးပြုသောအချိန်ဖြင့်ဖြတ်မည်"),
                           QString::fromUtf8("တစ်ကဒ်လျှင်သုံးနိုင်သောစက်အရေအတွက်"), QString::fromUtf8(kComment)};
    DesktopTable<QString> table;
    table.resize(420, 260);
    DesktopTableConfig<QString> cfg;
    cfg.rows = {rows.begin(), rows.end()};
    using Text = std::function<QString(const QString&)>;
    const auto column = [](const QString& title, int share, Text text) {
        return DesktopColumn<QString>{title, std::nullopt, share, Breakpoint::compact, {}, std::move(text), {}, {},
                                      false};
    };
    cfg.columns = {column(QString::fromUtf8("အမည်"), 1, [](const QString& s) { return s; }),
                   column(QString::fromUtf8("ဖော်ပြချက်"), 2,
                          [](const QString& s) { return s + QStringLiteral(" ") + QString::fromUtf8(kComment); })};
    cfg.keyOf = [](const QString& s) { return s; };
    table.build(cfg);
    table.show();
    return save(table, out.filePath(QStringLiteral("breaks-table-cell-my.png")));
}

bool shootToast(const QDir& out) {
    std::unique_ptr<QWidget> w(page(560, 240));
    w->show();
    shots::settle(100);
    showAppToast(w.get(), QString::fromUtf8(kSentence));
    return save(*w, out.filePath(QStringLiteral("breaks-toast-my.png")));
}

bool shootSlip(const QDir& out) {
    PosSlipSpec::Fields f;
    f.showQr = false;
    f.showDate = true;
    f.showDescription = true;
    f.description = QString::fromUtf8(kComment);
    f.paper = PosPaper::mm58;
    PosSlipPreviewInputs in;
    in.spec = PosSlipSpec(std::move(f));
    in.shopName = QString::fromUtf8("ရွှေမြန်မာ အင်တာနက် ကော်ဖီဆိုင်");
    in.planName = QStringLiteral("1 Day 2GB");
    in.sampleCode = QStringLiteral("AB12CD34EF56GH78");
    in.width = 240;
    std::unique_ptr<QWidget> w(page(320, 520));
    auto* col = new QVBoxLayout(w.get());
    auto* slip = new PosSlipPreview(in, w.get());
    col->addWidget(slip);
    w->show();
    shots::waitFor([&] {
        for (auto* p : w->findChildren<PosDesignPicture*>())
            if (p->pendingRenders() > 0) return false;
        return true;
    });
    return save(*w, out.filePath(QStringLiteral("breaks-slip-my.png")));
}

bool shootCard(const QDir& out) {
    VoucherCardPreview::Inputs card;
    card.spec = VoucherCardSpec({.showQr = false,
                                 .showDescription = true,
                                 .showDate = true,
                                 .description = QString::fromUtf8(kComment),
                                 .borderStyle = VoucherBorderStyle::dashed});
    card.code = QStringLiteral("QM4711X");
    card.shopDisplayName = QString::fromUtf8("ရွှေမြန်မာ အင်တာနက် ကော်ဖီဆိုင် နှင့် စာအုပ်ဆိုင်");
    card.planName = QStringLiteral("1 Day");
    return saveImage(VoucherCardPreview(card, nullptr).render(4.0), out.filePath(QStringLiteral("breaks-card-my.png")));
}

bool shootPlaceholder(const QDir& out) {
    std::unique_ptr<QWidget> w(page(300, 420));
    auto* col = new QVBoxLayout(w.get());
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new PanelPlaceholder("railShopsRouters", QString(), w.get()));
    w->show();
    return save(*w, out.filePath(QStringLiteral("breaks-placeholder-my.png")));
}

} // namespace

int shootMyanmarBreaks(const QString& lang, const QDir& out) {
    if (lang != QLatin1String("my")) return 0;
    int rc = 0;
    for (bool ok : {shootLabel(out), shootTableCell(out), shootToast(out), shootSlip(out), shootCard(out),
                    shootPlaceholder(out)})
        if (!ok) rc = 1;
    return rc;
}

} // namespace printshots
