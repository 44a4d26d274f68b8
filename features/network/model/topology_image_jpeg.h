#pragma once

// A picked picture shrunk to the network map's stored form: the long side at
// most 512 pixels (TopologyImage::targetSize), smooth scaling, JPEG quality 80.

#include <QByteArray>

#include <optional>

namespace qm {

// None for empty bytes or bytes that are no picture.
std::optional<QByteArray> downscaleTopologyJpeg(const QByteArray& bytes);

} // namespace qm
