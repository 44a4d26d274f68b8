#pragma once

#include "features/hotspot_theme/widgets/theme_preview_surface.h"

#include <QCoroTask>
#include <QUrl>

#include <memory>

class QLabel;
class QStackedLayout;
class QTemporaryDir;

namespace qm {

// The editor's preview pane: the page in an embedded web view once its
// runtime answers the probe; otherwise a panel that opens the page in the
// system's browser through a file in a private temporary folder.
class HotspotThemePreview final : public ThemePreviewSurface {
    Q_OBJECT
public:
    enum class Runtime { checking, available, missing };
    struct Seams {
        // The web view's module; the one in the program's project folder when empty.
        QString modulePath;
        // The runtime's version; none or empty where it cannot run.
        std::function<QCoro::Task<std::optional<QString>>()> runtimeVersion;
        // None when the view cannot be made.
        std::function<ThemePageView*(QWidget* parent)> pageView;
        // Opens a file with the system's handler; false when none took it.
        std::function<bool(const QUrl&)> openUrl;
        // The user's temporary folder.
        QString tempFolder;
    };
    static constexpr const char* kFileName = "quillmeade_theme_preview.html";
    static constexpr const char* kNoHandler = "the system had no handler for .html";

    explicit HotspotThemePreview(Seams seams = {}, QWidget* parent = nullptr);
    ~HotspotThemePreview() override;

    Runtime runtime() const { return runtime_; }
    const std::optional<QString>& browserError() const { return browserError_; }
    // The page file of the last opening (empty before one).
    QString browserCopy() const { return copyPath_; }
    void openInBrowser();

protected:
    void load(const std::optional<QString>& html) override;
    void showEvent(QShowEvent* e) override;

private:
    QCoro::Task<> probe();
    void rebuild();
    void push();

    Seams seams_;
    Runtime runtime_ = Runtime::checking;
    bool probing_ = false;
    bool pending_ = false;
    ThemePageView* view_ = nullptr;
    std::optional<QString> browserError_;
    std::unique_ptr<QTemporaryDir> copyFolder_;
    QString copyPath_;

    QStackedLayout* stack_ = nullptr;
    QWidget* building_ = nullptr;
    QWidget* frame_ = nullptr;
    QStackedLayout* inFrame_ = nullptr;
    QWidget* checking_ = nullptr;
    QWidget* missing_ = nullptr;
    QLabel* errorLine_ = nullptr;
};

// The preview pane over the embedded web view of the program's module.
ThemePreviewSurface* makeHotspotThemePreview(QWidget* parent);

} // namespace qm
