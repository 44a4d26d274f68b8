#pragma once

#include <QObject>

#include <memory>

namespace qm {

// Deletes a QObject from the event loop. A coroutine resumed inside a signal of
// the object (or of a child, such as a network reply of its manager) may end
// while that signal is still being sent; the object must outlive the signal.
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object) object->deleteLater();
    }
};

template <class T>
using DeletedLater = std::unique_ptr<T, DeleteLater>;

} // namespace qm
