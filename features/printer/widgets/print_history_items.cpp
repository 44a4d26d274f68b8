/*
 * Builds the widgets, item models and painting of the print history lists and of the lines above
 * one job's codes. All of it draws on one PrintHistoryViewModel: the job model copies the visible
 * jobs on reload(), while the code model keeps only row positions and reads the codes live. Ticks
 * are not stored here; a click or tap passes through the models or the select-all box into the
 * view model. One delegate paints both lists and picks the layout by the class of the index's
 * model. Row heights in sizeHint() and the offsets used in painting have to change together.
 */
#include "features/printer/widgets/print_history_items.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/printer/print_history_labels.h"
#include "l10n/app_localizations.h"
#include "core/utils/text_breaks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace print_history_items {

QColor statusColor(PrintJobStatus status) {
    switch (status) {
    case PrintJobStatus::done: return DesktopTheme::success;
    case PrintJobStatus::partial: return DesktopTheme::warning;
    case PrintJobStatus::failed: return DesktopTheme::error;
    }
    // The switch has no default, so a compiler can warn when a status is added; a value outside
    // the enum ends here and is coloured like a failure.
    return DesktopTheme::error;
}

// Counts the entries in job.reprints, not the codes in them: two entries show as 2.
QString reprintedText(const AppLocalizations& l10n, const PrintJob& job) {
    if (job.reprints.isEmpty()) return {};
    return l10n.format("phReprinted", {QString::number(job.reprints.size())});
}

// The counts lead and the optional parts follow, so a job with 8 of 10 sent and no parts reads "8
// / 10" without a trailing separator, and one with reprints reads "8 / 10 · " and the reprint
// text.
QString countsLine(const AppLocalizations& l10n, const PrintJob& job, bool narrow) {
    QStringList parts;
    if (!job.creatorEmail.isEmpty()) parts << job.creatorEmail;
    if (!job.reprints.isEmpty()) parts << reprintedText(l10n, job);
    if (narrow && job.reprintOf) parts << l10n.text("phEarlierJob");
    QString line = QString::number(job.sent) + QStringLiteral(" / ") + QString::number(job.total());
    if (!parts.isEmpty()) line += QStringLiteral(" · ") + parts.join(QStringLiteral(" · "));
    return line;
}

// The row is returned without a parent, so the caller places and owns it. Chips are appended to
// the given list, which is not cleared first. They share no button group: a click toggles only the
// clicked chip, and the caller has to set the checked states to match the chosen filter.
QWidget* filterChipRow(const AppLocalizations& l10n, const QMargins& margins, QObject* context,
                       const std::function<void(PrintHistoryFilter)>& choose, QList<QPushButton*>* chips) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(margins);
    for (const PrintHistoryFilter filter : kFilterChips) {
        QString label;
        switch (filter) {
        case PrintHistoryFilter::all: label = l10n.text("phFilterAll"); break;
        case PrintHistoryFilter::problems: label = l10n.text("phFilterProblems"); break;
        case PrintHistoryFilter::pos: label = QStringLiteral("POS"); break;
        case PrintHistoryFilter::pdf: label = QStringLiteral("PDF"); break;
        }
        auto* chip = new QPushButton(label);
        chip->setObjectName(QStringLiteral("phFilter_") + printHistoryFilterName(filter));
        chip->setCheckable(true);
        // The handler holds its own copies of `choose` and the filter, so the caller's function
        // object need not outlive this call. With `context` as the receiver, the connection ends
        // when that object is destroyed.
        QObject::connect(chip, &QPushButton::clicked, context, [choose, filter] { choose(filter); });
        h->addWidget(chip);
        *chips << chip;
    }
    h->addStretch(1);
    return row;
}

QLabel* readFailedLine(const AppLocalizations& l10n, const QMargins& margins) {
    auto* line = new QLabel(l10n.text("phReadFailed"));
    // A QLabel guesses the format by default; plain text keeps markup characters in the translated
    // text from being interpreted.
    line->setTextFormat(Qt::PlainText);
    line->setObjectName(QStringLiteral("phReadFailed"));
    line->setContentsMargins(margins);
    DesktopTheme::setTone(line, DesktopTheme::Tone::error);
    return line;
}

QLabel* emptyLine() {
    // Starts without text; the caller sets the wording that fits the reason for the empty list.
    auto* line = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    line->setObjectName(QStringLiteral("phEmpty"));
    line->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(line, DesktopTheme::Tone::muted);
    return line;
}

QListView* jobListView(PrintHistoryViewModel& vm, QAbstractItemModel* model, bool narrow) {
    auto* jobs = new QListView;
    jobs->setObjectName(QStringLiteral("phJobs"));
    jobs->setFrameShape(QFrame::NoFrame);
    // Job rows are several text lines high, so scrolling by whole items would jump.
    jobs->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    jobs->setModel(model);
    // A view owns neither its delegate nor its model. The list is therefore made the delegate's
    // parent, while the model's lifetime stays with the caller.
    jobs->setItemDelegate(new PrintHistoryRowDelegate(vm, narrow, jobs));
    return jobs;
}

QPushButton* loadMoreButton(const AppLocalizations& l10n, PrintHistoryViewModel& vm) {
    auto* more = new QPushButton(l10n.text("phLoadMore"));
    more->setObjectName(QStringLiteral("phLoadMore"));
    // The button is its own receiver, so the connection goes with it. The view model is captured
    // by reference and must outlive the button. A click handler cannot await the page, so the task
    // is handed to detach() with a label.
    QObject::connect(more, &QPushButton::clicked, more,
                     [&vm] { detach(vm.loadMore(), QStringLiteral("PrintHistory page")); });
    return more;
}

// The coroutine never suspends: exec() runs a nested event loop and returns once the dialog is
// closed. That keeps the dialog and the answer on this frame while the handlers refer to them.
QCoro::Task<std::optional<bool>> askReprint(QWidget* context, int count, bool narrow) {
    const AppLocalizations& t = AppLocalizations::current();
    QDialog dialog(context);
    dialog.setObjectName(QStringLiteral("phReprintDialog"));
    dialog.setWindowTitle(t.text("phPrintAgainTitle"));
    auto* v = new QVBoxLayout(&dialog);
    if (!narrow) {
        auto* title = plainLabel(t.text("phPrintAgainTitle"));
        QFont f = title->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.2);
        title->setFont(f);
        v->addWidget(title);
    }
    auto* body =
        plainLabel(t.format("phPrintAgainBody", {QString::number(count)}), QString(), PlainLabelLook{.wrap = true});
    if (!narrow) body->setFixedWidth(420);
    v->addWidget(body);
    auto* buttons = new QDialogButtonBox;
    auto* cancel = buttons->addButton(t.text("phCancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("phCancelReprint"));
    auto* anyway = buttons->addButton(t.text("phPrintAnyway"), QDialogButtonBox::AcceptRole);
    anyway->setObjectName(QStringLiteral("phPrintAnyway"));
    if (!narrow) anyway->setDefault(true);
    // Stays empty unless one of the two buttons is clicked, so closing the dialog by Escape or its
    // window button gives none rather than false.
    std::optional<bool> answer;
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] {
        answer = false;
        dialog.reject();
    });
    QObject::connect(anyway, &QPushButton::clicked, &dialog, [&] {
        answer = true;
        dialog.accept();
    });
    v->addWidget(buttons);
    dialog.exec();
    co_return answer;
}

} // namespace print_history_items

using namespace print_history_items;

namespace print_history_items_detail {
namespace {

// The families are tried in order, and the style hint steers the fallback to a fixed-width face
// when none of them is found.
QFont codeFont(bool narrow) {
    QFont f;
    f.setFamilies(narrow
                      ? QStringList{QStringLiteral("monospace"), QStringLiteral("Roboto")}
                      : QStringList{QStringLiteral("Consolas"), QStringLiteral("Segoe UI"), QStringLiteral("Roboto")});
    f.setStyleHint(QFont::Monospace);
    return f;
}

// A rounded, lightly tinted badge with a thin border; gives its width.
// The badge's small bold type, of a font given in points or in pixels.
QFont badgeFont(QFont f) {
    f.setBold(true);
    // pointSizeF() is -1 for a font set in pixels, so that case scales the pixel size instead: 13
    // becomes 10.4 and is rounded to 10. The lower bound of 1 is there because setPixelSize()
    // needs a value above zero.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * 0.8);
    else
        f.setPixelSize(std::max(1, qRound(f.pixelSize() * 0.8)));
    return f;
}

// Takes the unscaled font and applies badgeFont() itself; passing a font that is already reduced
// would shrink it twice. The padding is 6 on each side and 2 above and below, so a text 40 wide
// gives a badge 52 wide.
QSize badgeSize(const QFont& font, const QString& text) {
    const QFontMetrics fm(badgeFont(font));
    return {fm.horizontalAdvance(text) + 12, fm.height() + 4};
}

// The type size comes from the painter's current font, so the caller sets that first. Painter
// state is saved and restored, and later drawing is unaffected.
int paintBadge(QPainter* p, const QPoint& at, const QString& text, const QColor& colour) {
    const QFont f = badgeFont(p->font());
    const QRect box(at, badgeSize(p->font(), text));
    QColor fill = colour;
    // An alpha of 28 out of 255 is about 11 percent, which leaves the text readable in the same
    // colour as the fill.
    fill.setAlpha(28);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(colour, 1));
    p->setBrush(fill);
    // A pen 1 wide is centred on its path. Insetting by half a pixel keeps the whole border inside
    // the box: for a width of 52 the path runs from 0.5 to 51.5 and the stroke from 0 to 52.
    p->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p->setFont(f);
    p->drawText(box, Qt::AlignCenter, text);
    p->restore();
    return box.width();
}

} // namespace
} // namespace print_history_items_detail

using namespace print_history_items_detail;

PrintJobStatusChip::PrintJobStatusChip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("phStatusChip"));
    // Fixed in both directions, so a layout keeps the chip at sizeHint(), which is exactly the box
    // that paintBadge() fills.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PrintJobStatusChip::setStatus(const QString& label, PrintJobStatus status) {
    label_ = label;
    colour_ = print_history_items::statusColor(status);
    setProperty("status", label);
    setToolTip(label);
    // The label decides the width, so the layout has to ask for sizeHint() again; update() alone
    // would repaint at the old size.
    updateGeometry();
    update();
}

QSize PrintJobStatusChip::sizeHint() const { return badgeSize(font(), label_); }

void PrintJobStatusChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // paintBadge() measures from the painter's font, which must be the one sizeHint() uses or the
    // badge would not fit the widget.
    p.setFont(font());
    paintBadge(&p, QPoint(0, 0), label_, colour_);
}

PrintJobListModel::PrintJobListModel(PrintHistoryViewModel& vm, QObject* parent) : QAbstractListModel(parent), vm_(vm) {
    reload();
}

// Replaces the whole list inside a model reset, so views drop indexes that could now point at
// another job. The copy keeps rows and job() stable until the next call, even if the view model's
// own list changes in between.
void PrintJobListModel::reload() {
    beginResetModel();
    jobs_ = vm_.visible();
    endResetModel();
}

// The list is flat: a valid parent asks for the children of a row, and there are none.
int PrintJobListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(jobs_.size()); }

QVariant PrintJobListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= jobs_.size()) return {};
    const PrintJob& j = jobs_[index.row()];
    if (role == KeyRole) return QStringLiteral("phJob_") + j.id;
    // The delegate paints from job(), so changing this text does not change what a row shows.
    if (role == Qt::DisplayRole) return printJobKindLabel(j.kind) + QLatin1Char(' ') + printJobPlansLine(j);
    if (role == Qt::AccessibleTextRole) return printJobPlansLine(j);
    return {};
}

// Gives -1 when no visible job has the key, for instance because the current filter hides it.
int PrintJobListModel::rowOf(const QString& key) const {
    for (int i = 0; i < jobs_.size(); ++i)
        if (QStringLiteral("phJob_") + jobs_[i].id == key) return i;
    return -1;
}

PrintHistoryRowDelegate::PrintHistoryRowDelegate(PrintHistoryViewModel& vm, bool narrow, QObject* parent)
    : QStyledItemDelegate(parent), vm_(vm), narrow_(narrow) {}

// Has to agree with paintJob(). With a font height of 16 a job row is 74 high, and three lines of
// 20 below a top margin of 8 end at 68. A narrow row with an error is 106 high, and its two
// wrapped error lines end at 100. The width of 300 stands in while the option has no rectangle
// yet.
QSize PrintHistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics fm(option.font);
    const auto* jobs = qobject_cast<const PrintJobListModel*>(index.model());
    if (!jobs) return {1, fm.height() + 14}; // a code row spans the viewport (see paintCode)
    const bool error = narrow_ && printJobErrorLabel(AppLocalizations::current(), jobs->job(index.row()));
    return {option.rect.width() > 0 ? option.rect.width() : 300, fm.height() * (error ? 5 : 3) + 26};
}

// The layout depends on the concrete model class, so a proxy model placed between view and model
// would fail both casts and leave the rows unpainted.
void PrintHistoryRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (const auto* jobs = qobject_cast<const PrintJobListModel*>(index.model()))
        paintJob(p, option, jobs->job(index.row()));
    else if (qobject_cast<const HistoryCodeListModel*>(index.model()))
        paintCode(p, option, index);
}

void PrintHistoryRowDelegate::paintJob(QPainter* p, const QStyleOptionViewItem& option, const PrintJob& job) const {
    const AppLocalizations& t = AppLocalizations::current();
    // Read at paint time and not held in the model, so a change of the open job needs a repaint of
    // the view but no reload().
    const bool open = vm_.openJob() && vm_.openJob()->id == job.id;
    p->save();
    p->fillRect(option.rect, open ? DesktopTheme::accentContainer : DesktopTheme::surface);
    p->setPen(DesktopTheme::faintOutline);
    p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const QFontMetrics fm(option.font);
    const int lh = fm.height() + 4;
    QRect line = option.rect.adjusted(12, 8, -12, 0);
    line.setHeight(lh);

    // Line 1: the kind (a receipt or a document mark), the time, the status badge.
    const QString kind = printJobKindLabel(job.kind);
    const int iconSize = fm.height();
    const QString iconName =
        job.kind == PrintJobKind::pdf ? QStringLiteral("picture_as_pdf") : QStringLiteral("receipt");
    p->drawPixmap(QRect(line.left(), line.top() + (lh - iconSize) / 2, iconSize, iconSize),
                  AppIcons::pixmap(iconName, iconSize, DesktopTheme::secondaryText, p->device()->devicePixelRatioF()));
    QFont bold = option.font;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(DesktopTheme::text);
    p->drawText(line.adjusted(iconSize + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, kind);
    // Measured in bold because the kind is drawn in bold; the plain font would give too little
    // room and the time could touch it.
    const int kindW = iconSize + 6 + QFontMetrics(bold).horizontalAdvance(kind) + 10;
    const QString status = printJobStatusLabel(t, job.status);
    QFont badgeFont = option.font;
    badgeFont.setBold(true);
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.8);
    const int badgeW = QFontMetrics(badgeFont).horizontalAdvance(status) + 12;
    p->setFont(option.font);
    p->setPen(DesktopTheme::secondaryText);
    // The time gets what the kind and the badge leave, less a gap of 8: with a line of 276, a kind
    // of 80 and a badge of 52, that is 136. Eliding to this width keeps it from running under the
    // badge.
    const QRect when(line.left() + kindW, line.top(), line.width() - kindW - badgeW - 8, lh);
    p->drawText(when, Qt::AlignLeft | Qt::AlignVCenter,
                elideAtGrapheme(printJobWhen(job.createdAt, t.localeName()), when.width(), fm));
    paintBadge(p, QPoint(line.right() - badgeW, line.top()), status, statusColor(job.status));

    // Line 2: the plans.
    line.translate(0, lh);
    p->setPen(DesktopTheme::text);
    p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, elideAtGrapheme(printJobPlansLine(job), line.width(), fm));

    // Line 3: sent / codes, the creator and the reprints.
    line.translate(0, lh);
    const QString third = countsLine(t, job, narrow_);
    p->setPen(DesktopTheme::secondaryText);
    p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, elideAtGrapheme(third, line.width(), fm));

    if (narrow_) {
        if (const auto error = printJobErrorLabel(t, job)) {
            line.translate(0, lh);
            // Two line heights, for the extra room sizeHint() reserves under the same condition;
            // an error that wraps further is cut off.
            line.setHeight(lh * 2);
            p->setPen(DesktopTheme::error);
            p->drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *error);
        }
    }
    p->restore();
}

HistoryCodeListModel::HistoryCodeListModel(PrintHistoryViewModel& vm, QObject* parent)
    : QAbstractListModel(parent), vm_(vm) {
    reload();
}

// Groups the codes by plan index, in plan order. For plans A, B and C and codes with plan indexes
// 0, 2, 0, the rows are "A × 2", positions 0 and 2, "C × 1", position 1. B gets no heading, and a
// code whose index matches no plan gets no row.
void HistoryCodeListModel::reload() {
    beginResetModel();
    rows_.clear();
    const auto& job = vm_.openJob();
    // With onlyJob_ set and a different job open, the list ends up empty. showOnlyJob() just
    // stores the id, so it takes effect at the next reload().
    if (job && (!onlyJob_ || *onlyJob_ == job->id)) {
        const QList<HistoryCode>& codes = vm_.codes();
        for (qsizetype p = 0; p < job->plans.size(); ++p) {
            QList<qsizetype> mine;
            for (const HistoryCode& c : codes)
                if (c.code.p == p) mine << c.position;
            if (mine.isEmpty()) continue;
            rows_ << Row{job->plans[p].plan + QStringLiteral(" × ") + QString::number(mine.size()), -1};
            for (qsizetype position : mine) rows_ << Row{QString(), position};
        }
    }
    endResetModel();
}

// Null for a heading, a row out of range, or a position beyond the end of a code list that has
// shrunk since reload(). The position serves as the index into codes(), so the two must stay
// equal. The pointer refers to the view model's list: use it at once and do not keep it.
const HistoryCode* HistoryCodeListModel::codeAt(int row) const {
    if (row < 0 || row >= rows_.size() || rows_[row].position < 0) return nullptr;
    const qsizetype p = rows_[row].position;
    const QList<HistoryCode>& codes = vm_.codes();
    return p < codes.size() ? &codes[p] : nullptr;
}

int HistoryCodeListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant HistoryCodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& r = rows_[index.row()];
    // Headings answer these two roles only; having no key or check state, they show no box and
    // cannot be ticked.
    if (r.position < 0) {
        if (role == Qt::DisplayRole) return r.heading;
        if (role == HeadingRole) return true;
        return {};
    }
    const HistoryCode* c = codeAt(index.row());
    if (!c) return {};
    switch (role) {
    case Qt::DisplayRole: return c->code.n;
    case Qt::CheckStateRole: return c->ticked ? Qt::Checked : Qt::Unchecked;
    case KeyRole: return QStringLiteral("phCode_") + c->code.n;
    case HeadingRole: return false;
    case PositionRole: return qlonglong(c->position);
    // Doubles as the tag that paintCode() draws at the right edge; an empty string means no tag.
    case Qt::ToolTipRole: return historyCodeTag(AppLocalizations::current(), *c).value_or(QString());
    default: return {};
    }
}

// The one place that decides whether a row can be ticked: setData(), toggle() and paintCode() all
// test ItemIsUserCheckable. While the view model is busy every code row loses that flag and is
// disabled. Headings stay enabled but can be neither selected nor ticked.
Qt::ItemFlags HistoryCodeListModel::flags(const QModelIndex& index) const {
    const HistoryCode* c = codeAt(index.row());
    if (!c) return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable;
    if (c->selectable() && !vm_.busy()) f |= Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    return f;
}

// Writes the tick to the view model by the code's position in the job, not by its row, since
// headings shift the rows.
bool HistoryCodeListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const HistoryCode* c = codeAt(index.row());
    if (!c || role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
    vm_.setTicked(c->position, value.toInt() == Qt::Checked);
    return true;
}

// Ignores headings and locked rows, so a caller may pass any row it was tapped on.
void HistoryCodeListModel::toggle(int row) {
    const HistoryCode* c = codeAt(row);
    if (!c || !(flags(index(row)) & Qt::ItemIsUserCheckable)) return;
    vm_.setTicked(c->position, !c->ticked);
}

int HistoryCodeListModel::rowOf(const QString& key) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (data(index(i), KeyRole).toString() == key) return i;
    return -1;
}

void PrintHistoryRowDelegate::paintCode(QPainter* p, const QStyleOptionViewItem& given,
                                        const QModelIndex& index) const {
    QStyleOptionViewItem option = given;
    // sizeHint() gives a code row a width of 1, so the right edge is moved to the viewport's last
    // pixel, 359 for a width of 360. The background and the right-aligned tag both rely on it.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        option.rect.setRight(view->viewport()->width() - 1);
    p->save();
    p->fillRect(option.rect, DesktopTheme::surface);
    if (index.data(HeadingRole).toBool()) {
        QFont f = option.font;
        f.setBold(true);
        p->setFont(f);
        p->setPen(DesktopTheme::text);
        p->drawText(option.rect.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        // This early return needs its own restore() to balance the save() above.
        p->restore();
        return;
    }
    const bool selectable = index.flags() & Qt::ItemIsUserCheckable;
    // The tick box.
    QStyleOptionButton box;
    box.rect = QRect(option.rect.left() + 12, option.rect.center().y() - 8, 16, 16);
    // Without State_Enabled the style draws the box as disabled, in line with the grey text of a
    // row that cannot be ticked.
    box.state = (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off) |
                (selectable ? QStyle::State_Enabled : QStyle::State_None);
    QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, p);
    // The code and its tag.
    p->setFont(codeFont(narrow_));
    p->setPen(selectable ? DesktopTheme::text : DesktopTheme::hint);
    // The text starts at 40: a margin of 12, the box of 16 and a gap of 12. The code and its tag
    // share this rectangle, one aligned left and the other right.
    const QRect text = option.rect.adjusted(40, 0, -12, 0);
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    const QString tag = index.data(Qt::ToolTipRole).toString();
    if (!tag.isEmpty()) {
        QFont f = option.font;
        f.setPointSizeF(f.pointSizeF() * 0.9);
        p->setFont(f);
        p->setPen(selectable ? DesktopTheme::warning : DesktopTheme::hint);
        p->drawText(text, Qt::AlignRight | Qt::AlignVCenter, tag);
    }
    p->restore();
}

// The view is the parent, so the filter lives as long as the view. The constructor does not
// install it: the creator does that, on the view's viewport, because indexAt() expects viewport
// coordinates.
HistoryCodeTapToggle::HistoryCodeTapToggle(QListView* view, HistoryCodeListModel* model)
    : QObject(view), view_(view), model_(model) {}

bool HistoryCodeTapToggle::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const QModelIndex index = view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (index.isValid()) model_->toggle(index.row());
    // Each release is consumed, even one outside the rows. Otherwise the delegate's own check box
    // handling would also see a release on the box and flip the tick back.
    return true;
}

// The widgets are handed to the layout, the caller's spinner included. lead_ and chip_ are created
// for the desktop look alone and stay null on the narrow one, so any use of them must check the
// look first.
PrintJobDetailLines::PrintJobDetailLines(const AppLocalizations& l10n, Look look, PrintHistoryViewModel& vm,
                                         QWidget* spinner, QVBoxLayout* into)
    : look_(look), vm_(vm) {
    const bool desktop = look == Look::desktop;
    header_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    header_->setObjectName(QStringLiteral("phDetailHeader"));
    if (desktop) {
        // The kind and time in bold, the status badge, then the counts and names.
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(DesktopTheme::noMargins);
        h->setSpacing(DesktopTheme::spaceS);
        lead_ = plainLabel(QString(), QStringLiteral("phDetailLead"));
        QFont bold = lead_->font();
        bold.setBold(true);
        lead_->setFont(bold);
        h->addWidget(lead_, 0, Qt::AlignTop);
        chip_ = new PrintJobStatusChip;
        h->addWidget(chip_, 0, Qt::AlignTop);
        h->addWidget(header_, 1);
        into->addWidget(line);
    } else {
        into->addWidget(header_);
    }
    error_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    error_->setObjectName(QStringLiteral("phDetailError"));
    // Room for two lines: a font height of 16 gives a limit of 36. render() puts the full text in
    // the tool tip.
    if (desktop) error_->setMaximumHeight(error_->fontMetrics().height() * 2 + 4);
    DesktopTheme::setTone(error_, DesktopTheme::Tone::error);
    into->addWidget(error_);
    checking_ = new QWidget;
    auto* ck = new QHBoxLayout(checking_);
    ck->setContentsMargins(DesktopTheme::noMargins);
    ck->addWidget(spinner);
    ck->addWidget(plainLabel(l10n.text("phChecking")), 1);
    into->addWidget(checking_);
    stateUnchecked_ = plainLabel(l10n.text("phStateUnchecked"), QString(), PlainLabelLook{.wrap = true});
    stateUnchecked_->setObjectName(QStringLiteral("phStateUnchecked"));
    if (desktop) DesktopTheme::setTone(stateUnchecked_, DesktopTheme::Tone::warning);
    into->addWidget(stateUnchecked_);
    planBlocked_ = plainLabel(l10n.text("phPlanBlocked"), QString(), PlainLabelLook{.wrap = true});
    planBlocked_->setObjectName(QStringLiteral("phPlanBlocked"));
    if (desktop) DesktopTheme::setTone(planBlocked_, DesktopTheme::Tone::muted);
    into->addWidget(planBlocked_);

    auto* all = new QWidget;
    auto* ah = new QHBoxLayout(all);
    ah->setContentsMargins(DesktopTheme::noMargins);
    selectAll_ = new QCheckBox(l10n.text("phSelectAll"));
    selectAll_->setObjectName(QStringLiteral("phSelectAll"));
    // Needed so that render() can show a partly ticked job. A user's click would also step through
    // the partial state, which is why the handler below ignores the box's own state.
    selectAll_->setTristate(true);
    PrintHistoryViewModel* history = &vm_;
    // Decides from the view model: all ticked clears the ticks, while none or some ticked sets
    // them all. Capturing the view model's address instead of `this` means the handler does not
    // depend on this object's lifetime. clicked is not emitted by setCheckState(), so render()
    // cannot set it off.
    QObject::connect(selectAll_, &QCheckBox::clicked, selectAll_,
                     [history] { history->setAllTicked(history->allTicked() != std::optional<bool>(true)); });
    if (desktop) {
        ah->addWidget(selectAll_);
        ah->addStretch(1);
    } else {
        ah->addWidget(selectAll_, 1);
    }
    selectedCount_ = plainLabel(QString());
    selectedCount_->setObjectName(QStringLiteral("phSelectedCount"));
    ah->addWidget(selectedCount_);
    into->addWidget(all);
}

// Without a job the header and error stay as they are, but the lines and ticks below are still
// refreshed. The two flags keep the state of the view model's open job from appearing under
// another job's header.
int PrintJobDetailLines::render(const AppLocalizations& l10n, const PrintJob* job, bool ownLines, bool ownTicks) {
    const bool desktop = look_ == Look::desktop;
    if (job) {
        QStringList info;
        if (desktop) {
            lead_->setText(printJobKindLabel(job->kind) + QStringLiteral(" · ") +
                           printJobWhen(job->createdAt, l10n.localeName()));
            chip_->setStatus(printJobStatusLabel(l10n, job->status), job->status);
        } else {
            info << printJobStatusLabel(l10n, job->status);
        }
        info << QString::number(job->sent) + QStringLiteral(" / ") + QString::number(job->total());
        if (!job->creatorEmail.isEmpty()) info << job->creatorEmail;
        if (desktop && job->printer) info << *job->printer;
        if (!job->reprints.isEmpty()) info << print_history_items::reprintedText(l10n, *job);
        header_->setText(info.join(QStringLiteral("   ")));
        if (desktop) DesktopTheme::setTone(header_, DesktopTheme::Tone::normal);
        const auto error = printJobErrorLabel(l10n, *job);
        error_->setVisible(error.has_value());
        error_->setText(error.value_or(QString()));
        if (desktop) error_->setToolTip(error.value_or(QString()));
    }
    checking_->setVisible(ownLines && vm_.checking());
    stateUnchecked_->setVisible(ownLines && vm_.stateFailed());
    // A specific problem from the view model replaces the general wording; the fallback also
    // resets the label after an earlier problem.
    stateUnchecked_->setText(vm_.stateProblem().value_or(l10n.text("phStateUnchecked")));
    planBlocked_->setVisible(ownLines && vm_.hasBlockedPlanCodes());
    // None means some but not all codes are ticked and becomes the partial state. Ticks that
    // belong to another job show as unchecked, with a count of 0 and the box disabled.
    const std::optional<bool> all = ownTicks ? vm_.allTicked() : std::optional<bool>(false);
    selectAll_->setCheckState(!all ? Qt::PartiallyChecked : *all ? Qt::Checked : Qt::Unchecked);
    // The same busy lock that flags() puts on the single rows, so the ticks cannot change in bulk
    // either.
    selectAll_->setEnabled(ownTicks && !vm_.busy());
    const int ticked = ownTicks ? int(vm_.ticked().size()) : 0;
    selectedCount_->setText(l10n.format("phSelected", {QString::number(ticked)}));
    return ticked;
}

} // namespace qm
