#pragma once

#include <QString>

#include <functional>

namespace qm {

// How the account pages leave: replace the page, open one on top, go back.
struct AuthNavigation {
    std::function<void(QString)> go;
    // Unset: opens by `go`.
    std::function<void(QString)> push;
    // Pops to the page below; false when there is none. Unset: none.
    std::function<bool()> back;

    // Each call runs a copy: navigating may destroy the page holding this.
    void goTo(const QString& path) const {
        if (auto f = go) f(path);
    }
    void pushTo(const QString& path) const {
        if (auto f = push)
            f(path);
        else
            goTo(path);
    }
    // Back to the page below, else to the sign-in page.
    void backOrLogin() const {
        if (auto f = back) {
            auto fallback = go;
            if (f()) return;
            if (fallback) fallback(QStringLiteral("/login"));
            return;
        }
        goTo(QStringLiteral("/login"));
    }
};

} // namespace qm
