#pragma once

#include <QUrl>
#include <QWidget>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace qm {

// Whether the preview may load or fetch `url`: its own page given as data only.
bool themePreviewAllows(const QUrl& url);

// The preview's web view: a profile of its own that keeps nothing on disk,
// every request but the page's own data refused, no windows, no permissions,
// no bridge to the program, zooming off.
class ThemeWebView final : public QWidget {
    Q_OBJECT
public:
    explicit ThemeWebView(QWidget* parent = nullptr);
    ~ThemeWebView() override;
    void showPage(const QString& html);
    QWebEngineView* view() const { return view_; }
    // Requests, navigations and windows refused so far.
    int refused() const { return refused_; }
    void noteRefused() { ++refused_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWebEngineProfile* profile_ = nullptr;
    QWebEnginePage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    int refused_ = 0;
};

} // namespace qm
