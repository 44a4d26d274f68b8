#pragma once

// What a feature is handed when it registers itself (`registerFeature`): the
// app's routes, the rail's panels, the app-wide entries by type, and the seams
// features lend each other (a dialog of a feature another one does not link).

#include "core/desktop/shell/nav_item.h"
#include "core/utils/app_exception.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <any>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

class QWidget;

namespace qm {

struct MembershipScopes;
class SharedPrefs;
namespace cloud {
class Cloud;
}

using PageFactory = std::function<QWidget*(const QVariantMap&)>;

// The app's page router as features use it.
struct FeatureRoutes {
    std::function<void(QString path, PageFactory factory)> add;
    // Replaces the current page.
    std::function<void(QString path)> go;
    // Replaces the current page with one given its data.
    std::function<void(QString path, QVariantMap data)> replace;
    // Opens a page on top, with its data.
    std::function<void(QString path, QVariantMap data)> push;
    // Pops to the page below; false when there is none.
    std::function<bool()> back;
    std::function<QWidget*()> currentPage;
    // Where a page is made: the outlet that shows it. A page made there is
    // styled once and keeps the field it focuses; one moved there later is
    // styled again, its whole tree, and loses that focus.
    std::function<QWidget*()> pageParent;
};

// Entries by type: lent by their owner (a lookup that may find none), or owned
// here and made on first use. Owned entries go in the reverse order they were made.
class FeatureEntries {
public:
    FeatureEntries() = default;
    FeatureEntries(const FeatureEntries&) = delete;
    FeatureEntries& operator=(const FeatureEntries&) = delete;
    ~FeatureEntries() { clear(); }

    // An entry owned elsewhere; `find` gives it or nullptr (then `get` throws).
    template <class T>
    void lend(std::function<T*()> find) {
        slots_[std::type_index(typeid(T))] = [find = std::move(find)]() -> void* { return find(); };
    }

    // An entry made here on first use by `make`; the made list names it
    // (`name`, when not empty) once it is made, then `started` runs on it.
    // The first registration of a type holds: registering the features again
    // keeps what they made.
    template <class T>
    void own(QString name, std::function<std::unique_ptr<T>()> make, std::function<void(T&)> started = {}) {
        if (slots_.count(std::type_index(typeid(T)))) return;
        auto made = std::make_shared<T*>(nullptr);
        slots_[std::type_index(typeid(T))] = [this, name, made, make = std::move(make),
                                              started = std::move(started)]() -> void* {
            if (!*made) {
                std::unique_ptr<T> instance = make();
                *made = instance.get();
                owned_.push_back(std::shared_ptr<void>(std::move(instance)));
                if (!name.isEmpty() && onMade) onMade(name);
                if (started) started(**made);
            }
            return *made;
        };
    }

    // Keeps an object a registration made until the entries go (not an entry:
    // nothing finds it).
    template <class T>
    T* keep(std::unique_ptr<T> object) {
        T* kept = object.get();
        owned_.push_back(std::shared_ptr<void>(std::move(object)));
        return kept;
    }

    template <class T>
    T* find() const {
        auto it = slots_.find(std::type_index(typeid(T)));
        return it == slots_.end() ? nullptr : static_cast<T*>(it->second());
    }

    template <class T>
    T& get() const {
        T* entry = find<T>();
        if (!entry) throw AppException(QStringLiteral("No entry ") + QString::fromLatin1(typeid(T).name()));
        return *entry;
    }

    // The router session's entry `T` that the entry named `forType` is made over;
    // throws "No router session for <forType>" when there is none.
    template <class T>
    T& sessionEntry(const char* forType) const {
        T* entry = find<T>();
        if (!entry) throw AppException(QStringLiteral("No router session for ") + QString::fromLatin1(forType));
        return *entry;
    }

    // A named seam one feature provides and others call.
    template <class Fn>
    void provide(const QString& name, std::function<Fn> fn) {
        seams_[name] = std::move(fn);
    }
    template <class Fn>
    bool provides(const QString& name) const {
        auto it = seams_.find(name);
        return it != seams_.end() && std::any_cast<std::function<Fn>>(&it.value());
    }
    // The seam as a call that looks it up when made (so the order features
    // register in does not matter); throws when no feature provides it.
    template <class Fn>
    std::function<Fn> seam(const QString& name) const {
        return [this, name](auto&&... args) {
            auto it = seams_.find(name);
            const auto* fn = it == seams_.end() ? nullptr : std::any_cast<std::function<Fn>>(&it.value());
            if (!fn || !*fn) throw AppException(QStringLiteral("No seam ") + name);
            return (*fn)(std::forward<decltype(args)>(args)...);
        };
    }

    // Seams several features add under one name, each under its own key.
    template <class Fn>
    void provideEach(const QString& name, const QString& key, std::function<Fn> fn) {
        seamLists_[name][key] = std::move(fn);
    }
    template <class Fn>
    std::vector<std::function<Fn>> each(const QString& name) const {
        std::vector<std::function<Fn>> out;
        for (const std::any& a : seamLists_.value(name))
            if (const auto* fn = std::any_cast<std::function<Fn>>(&a)) out.push_back(*fn);
        return out;
    }

    // Takes the owned entries down, the last made first.
    void clear() {
        while (!owned_.empty()) owned_.pop_back();
    }

    // Told the name of each owned entry once it is made.
    std::function<void(const QString&)> onMade;
    // Whether an entry of that name is made (the owner's made list).
    std::function<bool(const QString&)> isMade;

private:
    std::unordered_map<std::type_index, std::function<void*()>> slots_;
    std::vector<std::shared_ptr<void>> owned_;
    QHash<QString, std::any> seams_;
    QHash<QString, QMap<QString, std::any>> seamLists_;
};

// What the app lends every feature; small enough to copy into the callbacks a
// feature registers (the context itself is gone once registration is over).
struct AppServices {
    // The signed-in member's standing, which the session fills.
    MembershipScopes* scopes = nullptr;
    // The device preferences.
    SharedPrefs* prefs = nullptr;
    // The app's cloud as installed at the time of the call.
    std::function<cloud::Cloud&()> cloud;
};

// One feature's view of the app while it registers.
struct FeatureContext {
    FeatureRoutes routes;
    PanelRegistry* panels = nullptr;
    FeatureEntries* entries = nullptr;
    // The desktop shell (the rail and its panels) for the dashboard route.
    std::function<QWidget*()> shell;
    // The member's standing, the preferences and the cloud.
    AppServices app;

    void addPage(const QString& path, PageFactory factory) const {
        if (routes.add) routes.add(path, std::move(factory));
    }
    // `addPage` as a callback for the page registrations that take one.
    std::function<void(QString, PageFactory)> pageSink() const {
        return [add = routes.add](QString path, PageFactory factory) {
            if (add) add(std::move(path), std::move(factory));
        };
    }
    void addPanel(const QString& id, PanelBuilder builder) const {
        if (panels) panels->add(id, std::move(builder));
    }
};

} // namespace qm
