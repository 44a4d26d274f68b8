#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QStackedWidget;
class QWidget;

namespace qm {

// One route of the app: its path, whether it is shown in the pre-shell group
// (inside the support footer) and whether it sits in the phone-width frame.
struct RouteSpec {
    QString path;
    bool preShell = false;
    bool framed = false;
};

// The app's one router: the route table, the gate before every navigation and
// a back stack over the page outlet.
class AppRouter : public QObject {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(const QVariantMap& params)>;
    // Reads the stored session for the gate: signed in, and whether a router is stored.
    using SessionProbe = std::function<std::pair<bool, bool>()>;

    static AppRouter& instance();
    static const std::vector<RouteSpec>& routes();
    static std::optional<RouteSpec> routeOf(const QString& path);
    // "/" starts at "/dashboard"; any other default route as it comes.
    static QString firstLocation(const QString& platformDefault = QStringLiteral("/"));

    // Where pages are shown; the router owns the pages it puts there.
    void setOutlet(QStackedWidget* outlet);
    QStackedWidget* outlet() const;
    void registerPage(const QString& path, PageFactory factory);
    void setSessionProbe(SessionProbe probe);

    // Opens `path` (after the gate) in place of the current page.
    void go(const QString& path, const QVariantMap& params = {});
    // Opens `path` (after the gate) on top of the current page.
    void push(const QString& path, const QVariantMap& params = {});
    bool canGoBack() const { return stack_.size() > 1; }
    void back();

    QString currentPath() const { return stack_.empty() ? QString() : stack_.back().path; }
    QWidget* currentPage() const;
    // Forgets pages, factories and the stack (tests).
    void reset();

signals:
    void navigated(const QString& path);

private:
    struct Entry {
        QString path;
        QPointer<QWidget> page;   // the route's own page
        QPointer<QWidget> holder; // what the outlet shows: the page in its frame
    };
    QString gated(const QString& path) const;
    QWidget* build(const QString& path, const QVariantMap& params);
    // The page in the frame its route gives it (support footer, phone frame).
    static QWidget* framedPage(const QString& path, QWidget* page);
    void show(QWidget* holder);
    void drop(Entry& e);

    QPointer<QStackedWidget> outlet_;
    std::map<QString, PageFactory> factories_;
    SessionProbe probe_;
    std::vector<Entry> stack_;
};

} // namespace qm
