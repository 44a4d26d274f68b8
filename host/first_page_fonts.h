#pragma once

#include <QStringList>

#include <thread>

class QWidget;

struct _FcConfig;

namespace qm::host {

// The fonts before the first frame. Qt lists every installed face and sorts
// them all for each font it makes; until the first page is shown the
// program's fontconfig set-up is the system's own with only the families
// that page draws with, then the system's set-up comes back whole.
class FirstPageFonts {
public:
    // After the application object and before any text: the system's faces
    // of `families` (each as the system's configuration matches it) and of
    // the Myanmar families the theme names. False when fontconfig could not
    // be set up, which leaves the system's set-up in place.
    bool narrow(const QStringList& families);
    // Reads the system's fontconfig configuration and its font list on a
    // thread of their own, before the application object exists; narrow()
    // takes what it read. Without this call narrow() reads them itself.
    void startReading();
    // Every installed face again, for the text laid out from now on and for
    // the widgets under `window`, which lay theirs out again.
    void widen(QWidget* window);
    bool narrowed() const { return narrowed_; }

    // The fontconfig rules that keep the faces of `families` alone.
    static QByteArray selectionRules(const QStringList& families);

    FirstPageFonts() = default;
    FirstPageFonts(const FirstPageFonts&) = delete;
    FirstPageFonts& operator=(const FirstPageFonts&) = delete;
    ~FirstPageFonts();

private:
    // The configuration startReading() read, once its thread is done.
    _FcConfig* takeRead();

    std::thread reader_;
    _FcConfig* read_ = nullptr;
    bool narrowed_ = false;
    int listHandle_ = -1;
};

} // namespace qm::host
