#include "platform/cloud/read_batch.h"

#include "platform/cloud/embedded/embedded_document_store.h"

namespace qm::cloud {

ReadBatch::ReadBatch(DocumentStore& store) : embedded_(dynamic_cast<EmbeddedDocumentStore*>(&store)) {
    if (embedded_) embedded_->beginReadBatch();
}

ReadBatch::~ReadBatch() {
    if (embedded_) embedded_->endReadBatch();
}

} // namespace qm::cloud
