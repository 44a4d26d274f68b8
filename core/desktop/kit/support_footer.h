#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace qm {

class Timer;

// The strip under the pages shown before the shell: the help pill with the
// support chat handle and, when given, a trailing element (the language choice).
class SupportFooter : public QWidget {
    Q_OBJECT
public:
    explicit SupportFooter(QWidget* trailing = nullptr, QWidget* parent = nullptr);
    ~SupportFooter() override;

    // 44 without a trailing element; with one 72 + 2 extra when stacked, else 44 + extra,
    // extra = (12 x textScale - 12) x 1.35 when positive.
    static double heightFor(double width, double textScale, bool hasTrailing);
    // The help pill and the trailing element stand one above the other below 480 x factor.
    static bool stacks(double width, double textScale);
    // 0 while the on-screen keyboard covers the bottom, else heightFor.
    static double reservedHeight(double width, double textScale, double bottomInset, bool hasTrailing = false);

    // Tap: open the chat; long press: copy the handle.
    void openChat();
    void copyHandle();
    // The launcher (the platform's by default); false when it could not open.
    static void setLauncherForTests(std::function<bool(const QUrl&)> launcher);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void retranslate();
    void relayout();
    QLabel* pill_;
    QWidget* trailing_;
    std::unique_ptr<Timer> longPress_;
    bool longPressed_ = false;
};

// Shows a page with the support footer at its bottom centre.
class SupportFooterShell : public QWidget {
    Q_OBJECT
public:
    SupportFooterShell(QWidget* page, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    SupportFooter* footer() const { return footer_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* page_;
    SupportFooter* footer_;
    bool hasTrailing_;
};

// Puts the support footer (with an optional trailing element) at the bottom
// of a page, over it, and keeps the page's content clear of it; the page stays
// the widget the caller holds.
SupportFooter* attachSupportFooter(QWidget* page, QWidget* trailing = nullptr);

} // namespace qm
