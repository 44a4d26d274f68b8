#pragma once

// The "Network topology" panel: the router's model and internet state with
// Reload, the scan's progress, and the map tree. A click on a node opens its
// dialog to name it, pick an icon and upload or remove a photo.

#include <QByteArray>
#include <QCoroTask>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace qm {

class TopologyViewModel;
class TopologyTree;

// Picks a picture: its bytes as read, or none when cancelled.
using TopologyImagePicker = std::function<QCoro::Task<std::optional<QByteArray>>(QWidget* owner)>;

class TopologyDesktopView : public QWidget {
    Q_OBJECT
public:
    TopologyDesktopView(TopologyViewModel& vm, TopologyImagePicker pickImage, QWidget* parent = nullptr);
    ~TopologyDesktopView() override;

    TopologyTree* tree() const { return tree_; }
    // The node taps (the tree's handlers).
    void editGateway();
    void editPort(const QString& nodeKey, const QString& name);
    void editAccessPoint(const QVariantMap& accessPoint);

private:
    void rebuild();
    void edit(const QString& subtitle, const QString& nodeKey, const QString& title);

    TopologyViewModel& vm_;
    TopologyImagePicker pickImage_;
    QWidget* toolbar_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* content_ = nullptr;
    TopologyTree* tree_ = nullptr;
};

// The file chooser for pictures.
QCoro::Task<std::optional<QByteArray>> pickTopologyImageFile(QWidget* owner);

} // namespace qm
