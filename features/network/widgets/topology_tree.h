#pragma once

// The network map as a top-down tree in a pan-and-zoom viewer: the internet,
// the gateway, a branch to each shown LAN port and the access points under
// each port, with the shop's names, icons and photos. Taps on the gateway, a
// port or an access point go to the screen's handlers.

#include <QByteArray>
#include <QColor>
#include <QGraphicsView>
#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace qm {

class TopologyViewModel;

struct TopologyMetrics {
    int panMargin = 600;
    int verticalSpace = 40;
    int radius = 12;
    int gatewayBranchHeight = 40;
    int switchBranchHeight = 30;
    int portNameGap = 8;
    int chipGap = 6;
    int chipRadius = 6;
    int chipPadH = 6;
    int chipPadV = 4;
    int chipIcon = 11;
    int chipIconGap = 4;
    int photoSize = 60;
    int iconSize = 36;
    int portColumn = 120;
    int accessPointColumn = 100;
    double minScale = 0.2;
};

struct TopologyStrings {
    QString internet;
    QString offline;
    QString online = QStringLiteral("Online");
    QString virtualSwitch = QStringLiteral("Virtual Switch");
    QString devices = QStringLiteral("Devices");
};

struct TopologyTapHandlers {
    std::function<void()> gateway;
    std::function<void(QString nodeKey, QString name)> port;
    std::function<void(QVariantMap accessPoint)> accessPoint;
};

// One width per shown port: 100 per access point for 2 or more, else 120.
QList<int> topologyPortWidths(const TopologyViewModel& vm, const TopologyMetrics& m = {});
// The Material glyph name of an icon word.
QString topologyIconFor(const QString& word);
// An access point's label: its record's name, else its own name.
QString topologyDeviceLabel(const TopologyViewModel& vm, const QVariantMap& accessPoint);
// Draws the branch over children of the given widths on a canvas of `size`.
void paintTreeBranch(QPainter& painter, const QList<int>& widths, const QColor& colour, QSize size);

// One node's picture: a card with a photo or an icon, a badge, a count, a title and a subtitle.
class TopologyNode : public QWidget {
    Q_OBJECT
public:
    struct Look {
        // The glyph's name (an icon word's through topologyIconFor).
        QString icon;
        QColor colour;
        QString title;
        std::optional<QString> subtitle;
        std::optional<QString> badge;
        std::optional<int> count;
        std::optional<QByteArray> photo;
        int iconSize = 36;
        bool flat = false;
    };
    TopologyNode(const TopologyMetrics& m, Look look, QWidget* parent = nullptr);
    bool showsPhoto() const { return !photo_.isNull(); }
    bool hasShadow() const { return !look_.flat && photo_.isNull(); }
    const Look& look() const { return look_; }
    void setTappable(std::function<void()> onTap);
    bool tappable() const { return static_cast<bool>(onTap_); }
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    class Card;
    Look look_;
    QImage photo_;
    std::function<void()> onTap_;
};

class TopologyTree : public QGraphicsView {
    Q_OBJECT
public:
    TopologyTree(const TopologyViewModel& vm, TopologyMetrics metrics, TopologyStrings strings,
                 std::optional<int> width, TopologyTapHandlers taps, QWidget* parent = nullptr);
    // The laid-out tree (in the viewer's scene).
    QWidget* content() const { return content_; }
    // Taps the node or chip under a point of the viewport; false when none reacts there.
    bool tapAt(QPoint viewportPoint);

protected:
    void wheelEvent(QWheelEvent* e) override;
    // Dragging pans; a press and release without a drag taps what is under it.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QWidget* build();
    QWidget* portColumn(const QVariantMap& port, int width);

    const TopologyViewModel& vm_;
    TopologyMetrics m_;
    TopologyStrings s_;
    std::optional<int> width_;
    TopologyTapHandlers taps_;
    QWidget* content_ = nullptr;
    std::optional<QPoint> pressedAt_;
};

} // namespace qm
