#pragma once

// What the print spooler's module gives the program: the system spooler behind
// one entry point, so the program links no spooler library (and none of what
// that library loads) until it prints. The spooler crosses as the SpoolerApi
// interface, whose header both sides build from: a change to it changes the
// interface version.

namespace qm {
class SpoolerApi;
}

#define QM_SPOOLER_ENTRY_NAME "qm_spooler_entry"
#define QM_SPOOLER_ABI_VERSION 1

extern "C" {

struct QmSpoolerModuleApi {
    int abiVersion;
    // A new spooler, owned by the caller.
    qm::SpoolerApi* (*makeSpooler)();
};

typedef const QmSpoolerModuleApi* (*QmSpoolerEntry)();
}
