#include "app/registry/installed_cloud_documents.h"
#include "platform/cloud/cloud.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace installed_cloud_documents_tests {

using qm::test::run;

class InstalledCloudDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override { qm::cloud::Cloud::resetInstance(); }
    void TearDown() override { qm::cloud::Cloud::resetInstance(); }
};

// Made before any cloud is installed, it reaches the one installed at each
// call, and asks nothing of a cloud not installed yet.
TEST_F(InstalledCloudDocumentsTest, ReachesTheCloudInstalledAtEachCall) {
    qm::InstalledCloudDocuments documents;
    EXPECT_FALSE(documents.hasPendingWrites());
    EXPECT_FALSE(qm::cloud::Cloud::hasInstance()) << "asking for pending writes opened a store";

    auto first = std::make_shared<qm::cloud::InMemoryCloud>();
    qm::cloud::Cloud::setInstance(first);
    run(documents.set(QStringLiteral("shops/S1"), {{QStringLiteral("name"), QStringLiteral("Corner")}}));
    EXPECT_EQ(run(first->documents().get(QStringLiteral("shops/S1"))).data.value(QStringLiteral("name")).toString(),
              QStringLiteral("Corner"));

    auto second = std::make_shared<qm::cloud::InMemoryCloud>();
    qm::cloud::Cloud::setInstance(second);
    EXPECT_FALSE(run(documents.get(QStringLiteral("shops/S1"))).exists);
    run(documents.commit(qm::cloud::WriteBatch().set(QStringLiteral("shops/S2"), {{QStringLiteral("name"), 2}})));
    EXPECT_TRUE(run(second->documents().get(QStringLiteral("shops/S2"))).exists);
    EXPECT_FALSE(run(first->documents().get(QStringLiteral("shops/S2"))).exists);
    EXPECT_EQ(run(documents.query(qm::cloud::Query(QStringLiteral("shops")))).size(), 1);
}

} // namespace installed_cloud_documents_tests
