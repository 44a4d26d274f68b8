/*
 * Declares the three desktop pages a router is added through, two dialogs they can raise and the
 * function that registers the pages. Each page works on a RouterEnrolment it does not own and
 * moves on through its own copy of RouterNavigation. The discovery page turns a found or chosen
 * router into a set-up mode, while the form and the basic set-up screen each run one long action
 * as a coroutine task. The dialogs are public std::function members, so a test can put its own
 * answer in before the action runs.
 */
#pragma once

#include "core/scripts/uplink_overlap.h"
#include "core/services/enrolment/enrolment_outcome.h"
#include "features/router/view_desktop/register_router_pages.h"
#include "features/router/view_desktop/router_select_desktop_view.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace qm {

class DesktopPreShellPage;
class ShopSession;
class RouterEnrolment;
class Timer;
template <typename T>
class DesktopTable;
struct DiscoveredRouter;

// "Set up <identity>": basic set-up, manual login or nothing.
enum class SetupModeChoice { cancel, basicSetup, manualLogin };

// The routers answering neighbour discovery, route "/router-create".
class RouterDiscoveryDesktopView : public QWidget {
    Q_OBJECT
public:
    // 5500 ms, that is 5.5 s. Public and constexpr, so code outside the class can use the same
    // figure instead of repeating it.
    static constexpr std::chrono::milliseconds kGrace{5500};

    RouterDiscoveryDesktopView(RouterEnrolment& enrolment, RouterNavigation nav, QWidget* parent = nullptr);
    // Defined out of line because Timer is only forward-declared here: destroying the unique_ptr
    // `grace_` needs the complete type, which the source file has to include.
    ~RouterDiscoveryDesktopView() override;

    // The mode dialog; tests answer it through this seam.
    std::function<QCoro::Task<SetupModeChoice>(QWidget*, QString identity)> askMode;
    void scanAgain();
    void choose(const DiscoveredRouter& router);
    bool graceOver() const { return graceOver_; }

private:
    void rebuild();
    void startGrace();
    void loadAddresses();
    void leave(const QString& path, const QVariantMap& data, bool push);
    // Takes its strings by value. A coroutine copies such parameters into its own frame, so they
    // stay valid after the first wait, whereas the DiscoveredRouter that choose() gets by
    // reference may be gone by then.
    QCoro::Task<> chooseFor(QString ip, QString identity);

    // Held by reference, not owned: the enrolment object must outlive the page and the tasks
    // started from it.
    RouterEnrolment& enrolment_;
    RouterNavigation nav_;
    DesktopPreShellPage* page_;
    QStackedWidget* stack_;
    QWidget* scanning_;
    QWidget* empty_;
    DesktopTable<DiscoveredRouter>* table_;
    QLabel* addresses_;
    QStringList addressLines_; // "<interface> <address>", as last listed
    std::unique_ptr<Timer> grace_;
    bool graceOver_ = false;
};

// The add-router form, route "/router-add-form".
class RouterCreateDesktopView : public QWidget {
    Q_OBJECT
public:
    RouterCreateDesktopView(RouterEnrolment& enrolment, ShopSession& home, RouterNavigation nav, QString ip,
                            bool fromBasicSetup, QWidget* parent = nullptr);

    // Returns a task, so a caller can wait for the end of the save; saving() can be asked in the
    // meantime.
    QCoro::Task<> save();
    bool saving() const { return saving_; }
    // The password basic set-up drew for this router.
    void presetPassword(const QString& password);
    // Dialog seams (tests answer them): the overlap question, the problem text, the report.
    std::function<QCoro::Task<bool>(QWidget*, QList<UplinkOverlap>, QString)> confirmOverlap;
    std::function<QCoro::Task<>(QWidget*, QString)> showProblem;
    std::function<QCoro::Task<>(QWidget*, EnrolmentOutcome)> showReport;

private:
    void loadNetwork();
    QCoro::Task<> loadShopName();
    void refresh();

    RouterEnrolment& enrolment_;
    ShopSession& home_;
    RouterNavigation nav_;
    bool fromBasicSetup_;
    DesktopPreShellPage* page_;
    QLineEdit* name_;
    QLineEdit* shop_;
    QLineEdit* address_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* saveButton_;
    QLabel* networkHeading_;
    QLabel* networkIcon_;
    QLabel* networkLines_;
    QWidget* networkPanel_;
    // The optional keeps "no name known" apart from a name that is known but empty.
    std::optional<QString> accountShopName_;
    bool shopTyped_ = false;
    bool saving_ = false;
    QString statusText_;
};

// The basic set-up screen, route "/router-basic-config".
class RouterBasicConfigDesktopView : public QWidget {
    Q_OBJECT
public:
    // `reprovision` selects the mode: empty means ordinary set-up, anything else restore. The
    // router list pushes this route with the router's id under that key when a connection has
    // failed.
    RouterBasicConfigDesktopView(RouterEnrolment& enrolment, RouterNavigation nav, QString ip, QString reprovision,
                                 QWidget* parent = nullptr);
    ~RouterBasicConfigDesktopView() override;

    QCoro::Task<> apply();
    std::function<QCoro::Task<bool>(QWidget*)> confirmRecommendations;
    std::function<QCoro::Task<bool>(QWidget*, QList<UplinkOverlap>, QString)> confirmOverlap;
    std::function<QCoro::Task<>(QWidget*, QString title, QString text)> showMessage;
    // "Router restored", closed with "Done".
    std::function<QCoro::Task<>(QWidget*, QString text)> showRestored;
    std::function<QCoro::Task<>(QWidget*, QString text)> showProblem;
    // Derived from `reprovision_` on each call, so there is no separate mode flag that could
    // disagree with it.
    bool restoreMode() const { return !reprovision_.isEmpty(); }

private:
    void refresh();
    void back();
    // By value for the same reason as chooseFor(): the texts must survive the waits, even if the
    // fields they came from are edited or destroyed.
    QCoro::Task<> restore(QString address, QString user, QString password);

    RouterEnrolment& enrolment_;
    RouterNavigation nav_;
    QString reprovision_;
    DesktopPreShellPage* page_;
    QLineEdit* address_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* applyButton_;
};

// "Check the internet line": true only for "Continue anyway".
QCoro::Task<bool> showUplinkOverlapDesktopDialog(QWidget* context, QList<UplinkOverlap> overlaps,
                                                 QString suggestedRange);
// "Router added — not everything landed".
QCoro::Task<> showEnrolmentReportDialog(QWidget* context, EnrolmentOutcome outcome);

// Registers "/router-create", "/router-add-form" and "/router-basic-config".
void registerEnrolmentPages(std::function<void(QString path, RouterPageFactory)> registerPage,
                            RouterEnrolment& enrolment, ShopSession& home, RouterNavigation nav);

} // namespace qm
