#pragma once

// The cloud layer as one bundle: accounts, documents, file storage and
// functions, with the process-wide default backend.
//
//   auto& cloud = qm::cloud::Cloud::instance();
//   co_await cloud.accounts().signIn(email, password);
//   auto shop = co_await cloud.documents().get(QStringLiteral("shops/") + shopId);
//
// The default backend is the embedded store in the application-support folder
// (EmbeddedCloud); tests install an InMemoryCloud or an EmbeddedCloud of their
// own with setInstance.

#include "platform/cloud/accounts.h"
#include "platform/cloud/cloud_functions.h"
#include "platform/cloud/document_store.h"
#include "platform/cloud/file_storage.h"

#include <functional>
#include <memory>
#include <vector>

namespace qm::cloud {

class Cloud {
public:
    virtual ~Cloud() = default;
    virtual Accounts& accounts() = 0;
    virtual DocumentStore& documents() = 0;
    virtual FileStorage& storage() = 0;
    virtual CloudFunctions& functions() = 0;

    // The process-wide backend; opens the embedded store on first use.
    static Cloud& instance();
    static void setInstance(std::shared_ptr<Cloud> cloud);
    // Whether a backend is installed (instance() would not open the default).
    static bool hasInstance();
    // Drops the installed backend and the default store's key source (the next
    // instance() opens the default again).
    // Call it before the application object goes away at shutdown.
    static void resetInstance();
    // Runs `then` once a backend is installed: at once when one is, otherwise
    // when instance() opens the default or setInstance() installs one, from
    // inside that call. resetInstance() forgets what still waits.
    static void whenInstalled(std::function<void()> then);
};

} // namespace qm::cloud
