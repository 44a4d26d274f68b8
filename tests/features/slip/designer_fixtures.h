#pragma once

#include "features/slip/widgets/pos_design_picture.h"
#include "features/slip/api/pos_slip_spec.h"

namespace qm::test {

// The default slip with the code boxed: it prints as a picture.
inline PosSlipSpec boxedCode() {
    PosBox box;
    box.top = box.right = box.bottom = box.left = PosLineStyle::thin;
    return PosSlipSpec().withBox(PosSlipElement::code, box);
}

// The standard renders on the event loop, so tests can drain them.
inline PosPictureRenderer inlineRenderer() {
    PosPictureRenderer r = PosPictureRenderer::standard();
    r.onWorker = false;
    return r;
}

} // namespace qm::test
