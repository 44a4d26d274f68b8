#pragma once

// The keys of the network map's nodes: "gateway", "ap-" and 12 upper-case hex
// digits of a MAC address, or "port-" and a sanitised port name.

#include <QString>

#include <optional>

namespace qm {

class TopologyNodeKey {
public:
    static bool isValid(const QString& key);
    // Keeps 0-9, A-Z, a-z, "." and "-"; every other UTF-16 unit becomes "_u" and four upper-case hex digits.
    static QString sanitise(const QString& text);
    static QString defaultIconFor(const QString& key);
    // "port-" + the sanitised trimmed, lower-cased name; none for an empty name.
    static std::optional<QString> forPort(const QString& name);
    // "ap-" + the 12 hex digits of the MAC, when it holds exactly 12.
    static std::optional<QString> forAccessPoint(const QString& mac);
};

} // namespace qm
