#include "features/network/model/topology_node.h"

namespace qm {

TopologyNodeData TopologyNodeData::fromMap(const QVariantMap& fields) {
    auto text = [&](const char* key) {
        const QVariant v = fields.value(QString::fromLatin1(key));
        return v.isNull() ? QString() : v.toString();
    };
    TopologyNodeData d;
    d.name = text("name");
    d.icon = text("icon");
    const QString path = text("photo_path");
    if (!path.isEmpty()) {
        d.photoPath = path;
        d.photoToken = text("photo_token");
    }
    return d;
}

TopologyNodeData TopologyNodeData::copyWith(const Changes& c) const {
    TopologyNodeData d = *this;
    if (c.name) d.name = *c.name;
    if (c.icon) d.icon = *c.icon;
    if (c.photoPath) d.photoPath = c.photoPath;
    if (c.photoToken) d.photoToken = c.photoToken;
    if (c.clearPhoto) {
        d.photoPath.reset();
        d.photoToken.reset();
    }
    return d;
}

TopologyPhotoAction topologyPhotoAction(const TopologyNodeData& record, const std::optional<TopologyPhoto>& cached) {
    if (!record.hasPhoto()) return TopologyPhotoAction::none;
    const QString token = record.photoToken.value_or(QString());
    if (!token.isEmpty() && cached && cached->token == token) return TopologyPhotoAction::useCache;
    return TopologyPhotoAction::fetch;
}

} // namespace qm
