/*
 * Draws the network as a tree that can be zoomed and dragged: the internet, the gateway, then one
 * column per LAN port with its access points. TopologyTree::build reads the view model and lays
 * out ordinary widgets, which the constructor puts into a graphics scene through a proxy.
 * topologyPortWidths fixes the column widths once for both the connecting lines and the columns,
 * which is what makes the lines meet the nodes. Presses and releases go to the view, which tells a
 * click from a drag and lets tapAt find the node or chip under the point and run its handler.
 */
#include "features/network/widgets/topology_tree.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/text_breaks.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/network/viewmodel/topology_view_model.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace qm {

namespace topology_tree_detail {
namespace {

// A fixed-size strip that paints a branch, or a straight line when given one width.
class Branch : public QWidget {
public:
    // The widths are those of the columns below the strip, in pixels and from left to right. They
    // should add up to the strip's width, otherwise the drops miss the column centres.
    Branch(QList<int> widths, QColor colour, int width, int height, QWidget* parent = nullptr)
        : QWidget(parent), widths_(std::move(widths)), colour_(colour) {
        setObjectName(QStringLiteral("topoBranch"));
        setFixedSize(width, height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintTreeBranch(p, widths_, colour_, size());
    }

private:
    QList<int> widths_;
    QColor colour_;
};

// An access-point chip; a tap reaches the handler only when it has one.
class Chip : public QWidget {
public:
    using QWidget::QWidget;
    // Empty means that the chip cannot be tapped. tapAt checks and calls this directly, without a
    // mouse event reaching the chip.
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && onTap) onTap();
        QWidget::mouseReleaseEvent(e);
    }
};

// A list with one entry makes paintTreeBranch draw a straight line. The 1 itself is not used, and
// the strip is 2 wide to match the pen.
QWidget* line(int length, const QColor& colour, QWidget* parent) { return new Branch({1}, colour, 2, length, parent); }

QLabel* text(const QString& t, DesktopTheme::Type type, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(t, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter);
    QFont f = DesktopTheme::font(type);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

} // namespace
} // namespace topology_tree_detail

namespace ttd = topology_tree_detail;

// Gives one width per LAN port, in the order of lanPorts(), which build() relies on when it pairs
// them by index. Ports with two or more access points get room for all of them side by side: with
// an accessPointColumn of 120, three need 360. With none or one the plain portColumn is enough.
QList<int> topologyPortWidths(const TopologyViewModel& vm, const TopologyMetrics& m) {
    QList<int> out;
    for (const QVariantMap& port : vm.lanPorts()) {
        // The access points are keyed by port name in lower case, so the name is lowered before
        // the lookup. A port without an entry counts as having none.
        const qsizetype aps =
            vm.accessPointsByPort().value(port.value(QStringLiteral("name")).toString().toLower()).size();
        out << (aps >= 2 ? m.accessPointColumn * static_cast<int>(aps) : m.portColumn);
    }
    return out;
}

QString topologyIconFor(const QString& word) {
    if (word == QLatin1String("router")) return QStringLiteral("router");
    if (word == QLatin1String("hub")) return QStringLiteral("device_hub");
    if (word == QLatin1String("wifi")) return QStringLiteral("wifi");
    if (word == QLatin1String("pc")) return QStringLiteral("computer");
    if (word == QLatin1String("server")) return QStringLiteral("dns");
    if (word == QLatin1String("tv")) return QStringLiteral("tv");
    if (word == QLatin1String("phone")) return QStringLiteral("smartphone");
    if (word == QLatin1String("switch")) return QStringLiteral("developer_board");
    // Also the intended result for "ethernet", the word portColumn passes when a port has no icon
    // of its own.
    return QStringLiteral("settings_ethernet");
}

// Prefers the name stored for the node, then the access point's original name. The result is empty
// when neither exists.
QString topologyDeviceLabel(const TopologyViewModel& vm, const QVariantMap& accessPoint) {
    const QString key = accessPoint.value(QStringLiteral("nodeKey")).toString();
    const QString name = key.isEmpty() ? QString() : vm.nodeFor(key).name;
    if (!name.isEmpty()) return name;
    return accessPoint.value(QStringLiteral("originalName")).toString();
}

// Draws a stem from the top centre to half height, a bar across and one drop to the centre of each
// column. For widths 100, 200, 100 in a strip 400 by 40, the stem stands at x 200, the bar runs
// from 50 to 350 at y 20 and the drops are at 50, 200 and 350.
void paintTreeBranch(QPainter& painter, const QList<int>& widths, const QColor& colour, QSize size) {
    const double w = size.width(), h = size.height();
    QPen pen(colour, 2);
    // Flat ends stop exactly at the given points; Qt's default square cap would run half the pen's
    // width past them.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(w / 2, 0), QPointF(w / 2, h / 2));
    // A single column continues straight down from the strip's middle, whatever its width value
    // is.
    if (widths.size() == 1) {
        painter.drawLine(QPointF(w / 2, h / 2), QPointF(w / 2, h));
        return;
    }
    // Without columns just the upper stem remains. Returning here also keeps first() and last()
    // below from being called on an empty list.
    if (widths.isEmpty()) return;
    QList<double> centres;
    double before = 0;
    for (int cw : widths) {
        // The running sum is the left edge of the column, so half its width more is its centre.
        centres << before + cw / 2.0;
        before += cw;
    }
    painter.drawLine(QPointF(centres.first(), h / 2), QPointF(centres.last(), h / 2));
    for (double c : centres) painter.drawLine(QPointF(c, h / 2), QPointF(c, h));
}

// The card with its badge and count, painted.
class TopologyNode::Card : public QWidget {
public:
    // Room around the card for what sticks out of it. The count pill reaches 8 pixels past the
    // edge plus 1 for half its outline, and the shadow reaches 7 below, so a larger offset in
    // paintEvent needs a larger value here.
    static constexpr int kOverhang = 10;
    // The card gets its node while that node is still being constructed, so it may only store the
    // reference here and must leave reading it to paintEvent.
    Card(const TopologyMetrics& m, const TopologyNode& node, QWidget* parent) : QWidget(parent), m_(m), node_(node) {
        setFixedSize(m.photoSize + 2 * kOverhang, m.photoSize + 2 * kOverhang);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card(kOverhang, kOverhang, m_.photoSize, m_.photoSize);
        const Look& look = node_.look_;
        if (node_.hasShadow()) {
            // Four rounded rectangles lie on top of each other, moved down by 4 and each one pixel
            // larger on every side than the last. The largest, i = 3, reaches 3 past the sides and
            // 7 below, while its top stays 1 inside the card.
            for (int i = 0; i < 4; ++i) {
                p.setPen(Qt::NoPen);
                p.setBrush(DesktopTheme::mapShadow);
                p.drawRoundedRect(card.adjusted(-i, 4 - i, i, 4 + i), m_.radius + i, m_.radius + i);
            }
        }
        QPainterPath clip;
        clip.addRoundedRect(card, m_.radius, m_.radius);
        p.fillPath(clip, DesktopTheme::surface);
        // The image is null both when there was no photo and when its bytes could not be decoded,
        // so either case falls back to the icon.
        if (!node_.photo_.isNull()) {
            // The clip has to be undone before the badge and the count are drawn, since they hang
            // over the card's edge and would be cut off.
            p.save();
            p.setClipPath(clip);
            const QImage& img = node_.photo_;
            // The larger ratio fills the card completely and lets the excess be clipped. On a card
            // 80 square, a photo of 160 by 80 has ratios 0.5 and 1, so it is drawn at full size
            // and loses 40 on the left and right.
            const double scale = std::max(card.width() / img.width(), card.height() / img.height());
            const QSizeF drawn(img.width() * scale, img.height() * scale);
            const QRectF target(card.center().x() - drawn.width() / 2, card.center().y() - drawn.height() / 2,
                                drawn.width(), drawn.height());
            p.drawImage(target, img);
            p.restore();
        } else {
            const QPixmap icon = AppIcons::pixmap(look.icon, look.iconSize, look.colour);
            p.drawPixmap(QPointF(card.center().x() - look.iconSize / 2.0, card.center().y() - look.iconSize / 2.0),
                         icon);
        }
        const QFont small = DesktopTheme::font(DesktopTheme::Type::tiny);
        if (look.badge) {
            QFont bold = small;
            bold.setBold(true);
            p.setFont(bold);
            const QFontMetrics fm(bold);
            // The pill starts 5 pixels outside the top left corner and leaves 5 on either side of
            // the text.
            const QRectF pill(card.left() - 5, card.top() - 5, fm.horizontalAdvance(*look.badge) + 10, fm.height() + 2);
            p.setPen(Qt::NoPen);
            p.setBrush(DesktopTheme::outline);
            p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            p.setPen(DesktopTheme::mapGateway);
            p.drawText(pill, Qt::AlignCenter, *look.badge);
        }
        if (look.count) {
            QFont bold = small;
            bold.setBold(true);
            p.setFont(bold);
            const QString n = QString::number(*look.count);
            const QFontMetrics fm(bold);
            // The width does not fall below the height, so a single digit sits in a circle. At a
            // font height of 14, a digit 7 wide gives 18 by 18, while a number 21 wide gives 31 by
            // 18.
            const double pw = std::max<double>(fm.horizontalAdvance(n) + 10, fm.height() + 4);
            // The right edge is fixed at 8 past the card, so a longer number grows to the left and
            // stays within the overhang.
            const QRectF pill(card.right() + 8 - pw, card.top() - 8, pw, fm.height() + 4);
            p.setPen(QPen(DesktopTheme::surface, 2));
            p.setBrush(DesktopTheme::mapOnline);
            p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            p.setPen(DesktopTheme::onAccent);
            p.drawText(pill, Qt::AlignCenter, n);
        }
    }

private:
    // Both are references that are read at each paint. The node owns the card as its child, but
    // the metrics must be kept alive by whoever creates the node; TopologyTree passes its own
    // member.
    const TopologyMetrics& m_;
    const TopologyNode& node_;
};

// Stacks the card, an optional bold title and an optional subtitle. The look is fixed from here
// on: the labels are made once and the card paints from look_ and photo_.
TopologyNode::TopologyNode(const TopologyMetrics& m, Look look, QWidget* parent)
    : QWidget(parent), look_(std::move(look)) {
    setObjectName(QStringLiteral("topoNode"));
    // Decoded once here so that repaints while panning and zooming do not repeat it.
    if (look_.photo && !look_.photo->isEmpty()) photo_ = QImage::fromData(*look_.photo);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    col->addWidget(new Card(m, *this, this), 0, Qt::AlignHCenter);
    if (!look_.title.isEmpty()) {
        QLabel* t = ttd::text(look_.title, DesktopTheme::Type::caption, DesktopTheme::text, this);
        QFont f = t->font();
        f.setBold(true);
        t->setFont(f);
        t->setObjectName(QStringLiteral("topoNodeTitle"));
        col->addWidget(t);
    }
    if (look_.subtitle) {
        // Without a title the subtitle would touch the card, so a small gap takes its place.
        if (look_.title.isEmpty()) col->addSpacing(DesktopTheme::spaceS);
        // At most two lines, broken and cut between syllables.
        QFont f = DesktopTheme::font(DesktopTheme::Type::tiny);
        f.setWeight(QFont::DemiBold);
        // The text is measured with the same font and width that the label gets below. If one of
        // them changes alone, the lines broken here would no longer fit and the label would wrap
        // them again.
        const int room = m.portColumn - DesktopTheme::spaceXs;
        const QStringList lines = elideLines(*look_.subtitle, room, 2, QFontMetricsF(f));
        auto* s = new WrappingLabel(lines.join(QLatin1Char('\n')), this);
        s->setAlignment(Qt::AlignHCenter);
        s->setFont(f);
        QPalette pal = s->palette();
        pal.setColor(QPalette::WindowText, DesktopTheme::mapPort);
        s->setPalette(pal);
        s->setObjectName(QStringLiteral("topoNodeSubtitle"));
        s->setMaximumWidth(room);
        col->addWidget(s);
    }
}

// An empty function makes the node inert again and restores the arrow cursor.
void TopologyNode::setTappable(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Shared by the node's own mouse release and by TopologyTree::tapAt. It does nothing without a
// handler.
void TopologyNode::tap() {
    if (onTap_) onTap_();
}

// Releasing outside the node cancels the tap, as with a button.
void TopologyNode::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap();
    QWidget::mouseReleaseEvent(e);
}

// The view model is kept by reference and must outlive the tree. The metrics, strings and handlers
// are stored as members, and build() uses them, so it runs in the body once they are set.
TopologyTree::TopologyTree(const TopologyViewModel& vm, TopologyMetrics metrics, TopologyStrings strings,
                           std::optional<int> width, TopologyTapHandlers taps, QWidget* parent)
    : QGraphicsView(parent), vm_(vm), m_(metrics), s_(std::move(strings)), width_(width), taps_(std::move(taps)) {
    setObjectName(QStringLiteral("topoTree"));
    setFrameShape(QFrame::NoFrame);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setRenderHint(QPainter::Antialiasing);
    // Makes the zoom in wheelEvent keep the point under the cursor in place.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    auto* scene = new QGraphicsScene(this);
    scene->setBackgroundBrush(DesktopTheme::surface);
    content_ = build();
    // The proxy takes over the widget, which is why build() returns it without a parent.
    QGraphicsProxyWidget* proxy = scene->addWidget(content_);
    const QRectF r = proxy->boundingRect();
    // The margin around the content lets it be dragged beyond its edges, even when it would fit
    // the view as a whole.
    scene->setSceneRect(r.adjusted(-m_.panMargin, -m_.panMargin, m_.panMargin, m_.panMargin));
    setScene(scene);
    // Starts near the top of the tree instead of its middle when it is tall: content 1000 high is
    // centred 300 below its top, content 400 high at 200.
    centerOn(r.center().x(), r.top() + std::min<double>(r.height() / 2, 300));
}

void TopologyTree::wheelEvent(QWheelEvent* e) {
    // An exponential step makes equal turns in opposite directions cancel out. One usual notch of
    // 120 zooms by about 1.2, and -120 by about 0.84.
    const double factor = std::pow(1.0015, e->angleDelta().y());
    const double now = transform().m11();
    // Both axes are scaled alike and nothing rotates the view, so m11 is the current zoom. At 3.8
    // a notch would give about 4.55 and is held at 4.0.
    const double next = std::clamp(now * factor, m_.minScale, 4.0);
    // scale() multiplies the present transform, so it is given the ratio of the new zoom to the
    // old one.
    scale(next / now, next / now);
    // The base class is not called, as it would scroll the view as well.
    e->accept();
}

// The nodes see no release of their own in the viewer: the view starts a pan
// on every press no widget takes, so it tells a click from a drag itself.
void TopologyTree::mousePressEvent(QMouseEvent* e) {
    // A press of another button clears the remembered point, so its release cannot complete a
    // click.
    pressedAt_ = e->button() == Qt::LeftButton ? std::optional<QPoint>(e->position().toPoint()) : std::nullopt;
    QGraphicsView::mousePressEvent(e);
}

void TopologyTree::mouseReleaseEvent(QMouseEvent* e) {
    // The base class goes first so that the pan it started on the press has ended before a tap
    // handler runs.
    QGraphicsView::mouseReleaseEvent(e);
    // Taken and cleared in one step, so that none of the returns below leaves an old press behind.
    const std::optional<QPoint> from = std::exchange(pressedAt_, std::nullopt);
    if (e->button() != Qt::LeftButton || !from) return;
    const QPoint at = e->position().toPoint();
    // Horizontal and vertical movement are added up. With a drag distance of 10, moving by 4 and 5
    // is still a click, while 6 and 4 is a drag.
    if ((at - *from).manhattanLength() >= QApplication::startDragDistance()) return;
    tapAt(at);
}

// Runs the handler of the node or chip at a point of the viewport, and returns true only when
// there was one to run.
bool TopologyTree::tapAt(QPoint viewportPoint) {
    if (!content_ || !content_->graphicsProxyWidget()) return false;
    // Goes from the viewport to the scene and on to the proxy's own coordinates, which are those
    // of the content widget. Zoom and panning are thereby taken out.
    const QPointF inContent = content_->graphicsProxyWidget()->mapFromScene(mapToScene(viewportPoint));
    // childAt gives the innermost widget, such as a label or the card, so the loop climbs to the
    // node or chip around it. Over empty ground it reaches the content widget or starts with null,
    // and nothing is tapped.
    for (QWidget* w = content_->childAt(inContent.toPoint()); w && w != content_; w = w->parentWidget()) {
        if (auto* node = qobject_cast<TopologyNode*>(w)) {
            if (!node->tappable()) return false;
            node->tap();
            return true;
        }
        // Chip has no Q_OBJECT macro, so qobject_cast cannot be used for it.
        if (auto* chip = dynamic_cast<ttd::Chip*>(w)) {
            if (!chip->onTap) return false;
            chip->onTap();
            return true;
        }
    }
    return false;
}

// Builds the whole tree from top to bottom as one parentless widget. Lines, nodes and port columns
// share a single centred column without spacing, so that the line ends touch what is above and
// below them.
QWidget* TopologyTree::build() {
    const bool online = vm_.internetUp();
    const QColor lineColour = online ? DesktopTheme::mapLine : DesktopTheme::neutral;
    const QList<int> widths = topologyPortWidths(vm_, m_);
    int total = 0;
    for (int w : widths) total += w;
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("topoContent"));
    root->setAttribute(Qt::WA_TranslucentBackground);
    auto* col = new QVBoxLayout(root);
    col->setContentsMargins(DesktopTheme::spaceNone, m_.verticalSpace, DesktopTheme::spaceNone, m_.verticalSpace);
    col->setSpacing(DesktopTheme::spaceNone);
    // Ties the root's size to what its layout asks for, so the proxy has its real size when the
    // constructor reads boundingRect().
    col->setSizeConstraint(QLayout::SetFixedSize);

    TopologyNode::Look internet;
    internet.icon = QStringLiteral("public");
    internet.colour = online ? DesktopTheme::mapOnline : DesktopTheme::neutral;
    internet.iconSize = 38;
    internet.title = s_.internet;
    internet.flat = true;
    auto* inet = new TopologyNode(m_, internet, root);
    inet->setProperty("nodeKey", QStringLiteral("internet"));
    col->addWidget(inet, 0, Qt::AlignHCenter);
    col->addWidget(ttd::line(m_.gatewayBranchHeight, lineColour, root), 0, Qt::AlignHCenter);

    TopologyNode::Look gw;
    gw.icon = topologyIconFor(vm_.gatewayIcon());
    gw.colour = DesktopTheme::mapGateway;
    gw.title = vm_.gatewayAlias();
    gw.subtitle = vm_.modelLabel() + QStringLiteral(" \n ") + (online ? s_.online : s_.offline);
    gw.badge = QStringLiteral("R");
    // A gateway without wireless clients gets no pill at all rather than a zero.
    if (vm_.wirelessClients() >= 1) gw.count = vm_.wirelessClients();
    gw.photo = vm_.gatewayPhoto();
    auto* gateway = new TopologyNode(m_, gw, root);
    gateway->setProperty("nodeKey", QStringLiteral("gateway"));
    if (taps_.gateway) gateway->setTappable(taps_.gateway);
    col->addWidget(gateway, 0, Qt::AlignHCenter);

    // Without LAN ports the tree ends at the gateway, with no stem hanging below it.
    if (!widths.isEmpty()) {
        col->addWidget(new ttd::Branch(widths, lineColour, total, m_.gatewayBranchHeight, root), 0, Qt::AlignHCenter);
        auto* ports = new QWidget(root);
        auto* row = new QHBoxLayout(ports);
        row->setContentsMargins(DesktopTheme::noMargins);
        // The branch above places its drops from the widths alone, so a gap or margin here would
        // move the columns away from them.
        row->setSpacing(DesktopTheme::spaceNone);
        for (qsizetype i = 0; i < vm_.lanPorts().size(); ++i)
            row->addWidget(portColumn(vm_.lanPorts()[i], widths[i]), 0, Qt::AlignTop);
        col->addWidget(ports, 0, Qt::AlignHCenter);
    }
    const int minWidth = width_.value_or(0);
    if (minWidth > 0) root->setMinimumWidth(std::max(minWidth, total));
    return root;
}

// Builds one port's column: name, port node, then a chip and the access points when there are any.
// It has no parent until the caller adds it to a layout. The width must come from
// topologyPortWidths so that the row of access points fits.
QWidget* TopologyTree::portColumn(const QVariantMap& port, int width) {
    const bool online = vm_.internetUp();
    const QColor lineColour = online ? DesktopTheme::mapLine : DesktopTheme::neutral;
    const QString name = port.value(QStringLiteral("name")).toString();
    // Users and access points are looked up by the lowered name, while the label and the tap
    // handler get the name as it was written.
    const QString lower = name.toLower();
    const QString key = port.value(QStringLiteral("nodeKey")).toString();
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("topoPortColumn"));
    column->setProperty("port", name);
    column->setFixedWidth(width);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    QLabel* portName = ttd::text(name.isEmpty() ? QStringLiteral("Unknown") : name, DesktopTheme::Type::tiny,
                                 DesktopTheme::mapPortName, column);
    portName->setObjectName(QStringLiteral("topoPortName"));
    col->addWidget(portName, 0, Qt::AlignHCenter);
    col->addSpacing(m_.portNameGap);

    const TopologyNodeData record = vm_.nodeFor(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
    const int users = vm_.usersByPort().value(lower);
    TopologyNode::Look look;
    look.icon = topologyIconFor(record.icon.isEmpty() ? QStringLiteral("ethernet") : record.icon);
    look.colour = DesktopTheme::mapPort;
    look.title = record.name;
    look.subtitle = s_.online;
    if (users >= 1) look.count = users;
    look.photo = key.isEmpty() ? std::nullopt : vm_.photoFor(key);
    auto* node = new TopologyNode(m_, look, column);
    node->setProperty("nodeKey", key);
    // A port without a key has no record to open, so it stays inert. The handler, key and name are
    // copied because the closure outlives this function.
    if (!key.isEmpty() && taps_.port) node->setTappable([h = taps_.port, key, name] { h(key, name); });
    col->addWidget(node, 0, Qt::AlignHCenter);

    const QList<QVariantMap> aps = vm_.accessPointsByPort().value(lower);
    if (!aps.isEmpty()) {
        col->addSpacing(m_.chipGap);
        // A single access point is named on the chip and drawn directly below. Several are summed
        // up, for example "3" followed by the word for devices, and hang from a switch node.
        const bool one = aps.size() == 1;
        const QString chipLabel =
            one ? topologyDeviceLabel(vm_, aps.first()) : QString::number(aps.size()) + QLatin1Char(' ') + s_.devices;
        auto* chip = new ttd::Chip(column);
        chip->setObjectName(QStringLiteral("topoChip"));
        chip->setProperty("label", chipLabel);
        DesktopTheme::apply(chip, DesktopTheme::Role::box,
                            {.name = QStringLiteral("topoChip"),
                             .scope = DesktopTheme::Scope::widget,
                             .colour = DesktopTheme::accentContainer,
                             .second = DesktopTheme::mapOnline,
                             .size = m_.chipRadius});
        // A plain QWidget subclass does not paint a style sheet background unless this is set.
        chip->setAttribute(Qt::WA_StyledBackground);
        auto* cr = new QHBoxLayout(chip);
        cr->setContentsMargins(m_.chipPadH, m_.chipPadV, m_.chipPadH, m_.chipPadV);
        cr->setSpacing(m_.chipIconGap);
        auto* glyph = new QLabel(chip);
        AppIcons::show(glyph, one ? QStringLiteral("wifi") : QStringLiteral("device_hub"), m_.chipIcon,
                       DesktopTheme::mapOnline);
        cr->addWidget(glyph);
        QLabel* label = ttd::text(chipLabel, DesktopTheme::Type::tiny, DesktopTheme::accent, chip);
        label->setObjectName(QStringLiteral("topoChipLabel"));
        cr->addWidget(label);
        const QString apKey = aps.first().value(QStringLiteral("nodeKey")).toString();
        // Only a chip that stands for a single known access point can be tapped; with several
        // there is no one device to open, and their nodes take the taps instead.
        if (one && !apKey.isEmpty() && taps_.accessPoint)
            chip->onTap = [h = taps_.accessPoint, ap = aps.first()] { h(ap); };
        // Records whether a handler was set, so it has to follow the assignment above.
        chip->setProperty("tappable", static_cast<bool>(chip->onTap));
        col->addWidget(chip, 0, Qt::AlignHCenter);

        // The reference captures are fine because the lambda is called only within this function.
        // The tap closure it creates lives longer and therefore copies the handler and the access
        // point.
        auto apNode = [&](const QVariantMap& ap, bool withCount, QWidget* parent) {
            const QString k = ap.value(QStringLiteral("nodeKey")).toString();
            const TopologyNodeData r = vm_.nodeFor(k.isEmpty() ? std::nullopt : std::optional<QString>(k));
            TopologyNode::Look a;
            a.icon = topologyIconFor(r.icon.isEmpty() ? QStringLiteral("wifi") : r.icon);
            a.colour = online ? DesktopTheme::mapOnline : DesktopTheme::neutral;
            a.title = topologyDeviceLabel(vm_, ap);
            a.subtitle = online ? s_.online : s_.offline;
            // The number belongs to the port as a whole. It is shown on a lone access point, but
            // would be repeated on each of several.
            if (withCount && users >= 1) a.count = users;
            a.photo = k.isEmpty() ? std::nullopt : vm_.photoFor(k);
            auto* n = new TopologyNode(m_, a, parent);
            n->setProperty("nodeKey", k);
            if (!k.isEmpty() && taps_.accessPoint) n->setTappable([h = taps_.accessPoint, ap] { h(ap); });
            return n;
        };
        if (one) {
            col->addWidget(ttd::line(25, lineColour, column), 0, Qt::AlignHCenter);
            col->addWidget(apNode(aps.first(), true, column), 0, Qt::AlignHCenter);
        } else {
            col->addWidget(ttd::line(20, lineColour, column), 0, Qt::AlignHCenter);
            TopologyNode::Look sw;
            sw.icon = topologyIconFor(QStringLiteral("hub"));
            sw.colour = online ? DesktopTheme::mapSwitch : DesktopTheme::neutral;
            sw.title = s_.virtualSwitch;
            sw.badge = QStringLiteral("SW");
            // This node stands for no stored device and gets no tap handler, so tapAt returns
            // false on it.
            auto* vs = new TopologyNode(m_, sw, column);
            vs->setProperty("nodeKey", QStringLiteral("switch"));
            col->addWidget(vs, 0, Qt::AlignHCenter);
            // Equal widths, the same sum as topologyPortWidths uses for such a port: three at 120
            // make 360. The branch thus spans the full column and its drops fall on the centres of
            // the boxes below.
            QList<int> apWidths(aps.size(), m_.accessPointColumn);
            col->addWidget(new ttd::Branch(apWidths, lineColour, m_.accessPointColumn * static_cast<int>(aps.size()),
                                           m_.switchBranchHeight, column),
                           0, Qt::AlignHCenter);
            auto* row = new QWidget(column);
            auto* rl = new QHBoxLayout(row);
            rl->setContentsMargins(DesktopTheme::noMargins);
            rl->setSpacing(DesktopTheme::spaceNone);
            for (const QVariantMap& ap : aps) {
                auto* box = new QWidget(row);
                // The fixed width keeps the box centred under its drop even when the node's title
                // is shorter or longer than its neighbours'.
                box->setFixedWidth(m_.accessPointColumn);
                auto* bl = new QVBoxLayout(box);
                bl->setContentsMargins(DesktopTheme::noMargins);
                bl->addWidget(apNode(ap, false, box), 0, Qt::AlignHCenter | Qt::AlignTop);
                rl->addWidget(box, 0, Qt::AlignTop);
            }
            col->addWidget(row, 0, Qt::AlignHCenter);
        }
    }
    col->addStretch();
    return column;
}

} // namespace qm
