#pragma once

// When a report page reads its figures: once its first show is drawn, and
// after another router or shop was selected, at once while the page shows,
// else at its next show.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace qm {

class PageReads {
public:
    PageReads(QWidget* page, std::function<void()> read) : page_(page), read_(std::move(read)) {}

    // From the page's showEvent.
    void shown() {
        if (started_) {
            if (std::exchange(readOnShow_, false)) read_();
            return;
        }
        started_ = true;
        QTimer::singleShot(0, page_, [this, page = QPointer<QWidget>(page_)] {
            if (!page) return;
            if (page->isVisible())
                read_();
            else
                readOnShow_ = true;
        });
    }

    // Another router or shop was selected.
    void switched() {
        if (!started_) return;
        if (page_->isVisible())
            read_();
        else
            readOnShow_ = true;
    }

private:
    QWidget* page_;
    std::function<void()> read_;
    bool started_ = false;
    bool readOnShow_ = false;
};

} // namespace qm
