#include "core/desktop/table/desktop_table.h"
#include "tests/support/myanmar_text.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QHelpEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

using namespace qm;

namespace {

// A shown table of one text column, a row per text.
std::unique_ptr<DesktopTable<QString>> shownTextTable(const QString& label, const QStringList& texts) {
    auto table = std::make_unique<DesktopTable<QString>>();
    table->resize(600, 400);
    DesktopTableConfig<QString> cfg;
    cfg.rows = {texts.begin(), texts.end()};
    cfg.columns = {
        {label, std::nullopt, 1, Breakpoint::compact, {}, [](const QString& s) { return s; }, {}, {}, false}};
    cfg.keyOf = [](const QString& s) { return s; };
    table->build(cfg);
    table->show();
    test::drainEvents();
    return table;
}

} // namespace

TEST(DesktopTablePaint, HeaderCheckBoxIsDrawnWhenAllRowsAreSelected) {
    DesktopTable<int> table;
    table.resize(600, 400);
    DesktopTableConfig<int> cfg;
    cfg.rows = {1, 2, 3};
    cfg.columns = {{QStringLiteral("N"),
                    std::nullopt,
                    1,
                    Breakpoint::compact,
                    {},
                    [](const int& n) { return QString::number(n); },
                    {},
                    {},
                    false}};
    cfg.selection = QSet<QString>{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    cfg.keyOf = [](const int& n) { return QString::number(n); };
    table.build(cfg);
    table.show();
    test::drainEvents();
    QHeaderView* header = table.body()->horizontalHeader();
    const QImage img = header->grab().toImage();
    const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
    int accent = 0;
    for (int y = section.top(); y < section.bottom(); ++y)
        for (int x = section.left(); x < section.right(); ++x)
            if (QColor(img.pixel(x, y)).blue() > 120 && QColor(img.pixel(x, y)).red() < 60) ++accent;
    EXPECT_GT(accent, 40) << "section " << section.x() << "," << section.width();
}

// The current cell is not drawn as an editor: the row's focus is the accent bar,
// and the current cell of a focused table looks as when no cell is current.
TEST(DesktopTablePaint, TheCurrentCellShowsNoFocusFrame) {
    const auto table = shownTextTable(QStringLiteral("Name"), {QStringLiteral("Front"), QStringLiteral("Back")});
    QTableView* body = table->body();
    table->activateWindow();
    body->setFocus(Qt::TabFocusReason);
    test::drainEvents();
    const QRect cell = body->visualRect(body->model()->index(0, 0));
    const auto shown = [&](bool current) {
        body->selectionModel()->setCurrentIndex(current ? body->model()->index(0, 0) : QModelIndex(),
                                                QItemSelectionModel::NoUpdate);
        test::drainEvents();
        return body->viewport()->grab(cell).toImage();
    };
    ASSERT_TRUE(body->hasFocus());
    EXPECT_EQ(shown(true), shown(false));
}

namespace table_paint_myanmar_tests {

// A cell too narrow for its Myanmar text shows it cut between syllables,
// where the style's own eliding cuts inside them.
TEST(DesktopTablePaint, ANarrowCellCutsMyanmarBetweenSyllables) {
    // The plans' "Limit by total uptime" and "Devices per card" texts.
    const QStringList names = {QString::fromUtf8("စုစုပေါင်းအသုံးပြုသောအချိန်ဖြင့်ဖြတ်မည်"),
                               QString::fromUtf8("တစ်ကဒ်လျှင်သုံးနိုင်သောစက်အရေအတွက်")};
    const auto table = shownTextTable(QStringLiteral("Name"), names);
    QTableView* body = table->body();
    const QString ellipsis(QChar(0x2026));
    int qtCutInside = 0;
    for (int row = 0; row < names.size(); ++row) {
        const QModelIndex index = body->model()->index(row, 0);
        const QString name = index.data(Qt::DisplayRole).toString();
        for (int width : {70, 90, 110, 140, 170, 200}) {
            SCOPED_TRACE(width);
            QStyleOptionViewItem option;
            option.initFrom(body->viewport());
            option.widget = body;
            option.rect = QRect(0, 0, width, 36);
            option.font = body->font();
            option.fontMetrics = QFontMetrics(option.font);
            test::TextRecordingDevice device;
            {
                QPainter p(&device);
                body->itemDelegateForIndex(index)->paint(&p, option, index);
            }
            const QString shown = device.texts().join(QString());
            ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
            const QString kept = shown.chopped(1);
            EXPECT_TRUE(name.startsWith(kept)) << shown.toStdString();
            EXPECT_TRUE(test::myanmarSyllableStart(name, static_cast<int>(kept.size()))) << shown.toStdString();
            const QString qt = option.fontMetrics.elidedText(name, Qt::ElideRight, width - 40).chopped(1);
            if (!test::myanmarSyllableStart(name, static_cast<int>(qt.size()))) ++qtCutInside;
        }
    }
    // The fault this guards against.
    EXPECT_GT(qtCutInside, 0);
}

} // namespace table_paint_myanmar_tests

namespace table_tooltip_tests {

// Asks the cell's delegate for its tooltip, as hovering does, over a cell 80 px wide;
// gives the text as the tooltip's label renders it (empty when none shows).
QString tooltipOf(QTableView* body, const QModelIndex& index) {
    QStyleOptionViewItem option;
    option.initFrom(body->viewport());
    option.widget = body;
    option.rect = QRect(0, 0, 80, 36);
    option.font = body->font();
    option.fontMetrics = QFontMetrics(option.font);
    const QPoint at = body->viewport()->mapToGlobal(QPoint(10, 10));
    // A hidden tooltip keeps its text: one that stays means none was shown.
    const QString none = QStringLiteral("(no tooltip)");
    QToolTip::showText(at, none, body);
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), at);
    EXPECT_TRUE(body->itemDelegateForIndex(index)->helpEvent(&help, body, option, index));
    const QString shown = QToolTip::text() == none ? QString() : QToolTip::text();
    QToolTip::hideText();
    QTextDocument doc;
    if (Qt::mightBeRichText(shown))
        doc.setHtml(shown);
    else
        doc.setPlainText(shown);
    return doc.toPlainText();
}

// Cells hold router text: a cut cell's tooltip shows it as typed, tags and all.
TEST(DesktopTablePaint, ACutCellsTooltipShowsItsTextAsTyped) {
    const QStringList texts = {QStringLiteral("<b>x</b> a comment from the router that is far too long for the cell"),
                               QStringLiteral("<img src=x> & <a href='y'>link</a>   spaced   out over many words"),
                               QStringLiteral("&lt;escaped&gt; stays as typed, however long the comment runs on")};
    const auto table = shownTextTable(QStringLiteral("Comment"), texts);
    QTableView* body = table->body();
    for (int row = 0; row < texts.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(tooltipOf(body, body->model()->index(row, 0)), texts.at(row));
    }
}

// A cell's own tooltip (an icon-only status cell, say) shows whether or not its text
// is cut; a tooltip that only repeats a text that fits stays hidden.
TEST(DesktopTablePaint, ACellsOwnTooltipShows) {
    struct Case {
        const char* name;
        TableCell cell;
        QString expected;
    };
    const QString longText = QStringLiteral("a name that is far too long for a cell of eighty pixels");
    const std::vector<Case> cases = {
        {"icon only", {.tooltip = QStringLiteral("Saved to the cloud")}, QStringLiteral("Saved to the cloud")},
        {"short text, own tooltip",
         {.text = QStringLiteral("ok"), .tooltip = QStringLiteral("<b>not</b> uploaded")},
         QStringLiteral("<b>not</b> uploaded")},
        {"tooltip repeats a text that fits",
         {.text = QStringLiteral("ok"), .tooltip = QStringLiteral("ok")},
         QString()},
        {"tooltip repeats a cut text", {.text = longText, .tooltip = longText}, longText},
    };
    DesktopTable<int> table;
    table.resize(600, 400);
    DesktopTableConfig<int> cfg;
    for (int i = 0; i < static_cast<int>(cases.size()); ++i) cfg.rows.push_back(i);
    DesktopColumn<int> column;
    column.label = QStringLiteral("State");
    column.cell = [&cases](const int& i) { return cases.at(static_cast<size_t>(i)).cell; };
    cfg.columns = {column};
    cfg.keyOf = [](const int& i) { return QString::number(i); };
    table.build(cfg);
    table.show();
    test::drainEvents();
    QTableView* body = table.body();
    for (int row = 0; row < static_cast<int>(cases.size()); ++row) {
        SCOPED_TRACE(cases.at(static_cast<size_t>(row)).name);
        EXPECT_EQ(tooltipOf(body, body->model()->index(row, 0)), cases.at(static_cast<size_t>(row)).expected);
    }
}

} // namespace table_tooltip_tests

// A flexible column whose header needs more than its share keeps its header's
// width, and its neighbours share the rest: the columns fill the view without
// a sideways scroll while every column's need fits.
TEST(DesktopTablePaint, ALongHeaderNarrowsItsNeighboursBeforeTheBodyScrolls) {
    const QString longHeader = QStringLiteral("A header that reads much longer than its neighbours");
    DesktopTable<int> table;
    table.resize(1000, 300);
    DesktopTableConfig<int> cfg;
    cfg.rows = {1, 2};
    const auto col = [](const QString& label) {
        return DesktopColumn<int>{
            label, std::nullopt, 2, Breakpoint::compact, {}, [](const int& n) { return QString::number(n); }};
    };
    cfg.columns = {col(QStringLiteral("Plan")), col(QStringLiteral("Price")), col(longHeader),
                   col(QStringLiteral("Carried")), col(QStringLiteral("Revenue"))};
    cfg.keyOf = [](const int& n) { return QString::number(n); };
    table.build(cfg);
    table.show();
    test::drainEvents();
    QHeaderView* header = table.body()->horizontalHeader();
    QFont bold = table.body()->font();
    bold.setWeight(QFont::DemiBold);
    const int need = QFontMetrics(bold).horizontalAdvance(longHeader);
    ASSERT_GT(need, table.body()->viewport()->width() * 2 / 10) << "more than its share";
    int sum = 0;
    for (int i = 0; i < header->count(); ++i) sum += header->sectionSize(i);
    EXPECT_GE(header->sectionSize(2), need);
    EXPECT_LE(sum, table.body()->viewport()->width());
    EXPECT_GE(sum, table.body()->viewport()->width() - header->count()) << "the columns still fill the view";
    EXPECT_FALSE(table.body()->horizontalScrollBar()->isVisible());
}
