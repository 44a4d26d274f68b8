#pragma once

namespace qm {

// The size rule of network-map pictures, shared by the card-sheet logo: the
// long side at most 512 pixels, the proportions kept.
class TopologyImage {
public:
    static constexpr int kMaxSide = 512;
    struct Size {
        int height = 0;
        int width = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };
    // (0, 0) when a side is below 1; unchanged when neither side exceeds 512;
    // otherwise the long side becomes 512 and the short one follows, at least 1.
    static Size targetSize(int width, int height);
};

} // namespace qm
