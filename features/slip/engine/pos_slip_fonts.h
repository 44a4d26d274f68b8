#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The two font families every slip text is set in: a Latin face and, for what
// it lacks, a Myanmar face, each regular and bold, from the application's
// assets. Loaded once per run on first use.
class PosSlipFonts {
public:
    static constexpr const char* kLatinAlias = "QuillmeadePosLatin";
    static constexpr const char* kMyanmarAlias = "QuillmeadePosMyanmar";
    static constexpr const char* kLatinRegular = ":/assets/images/pos-font-roboto-regular.ttf";
    static constexpr const char* kLatinBold = ":/assets/images/pos-font-roboto-bold.ttf";
    static constexpr const char* kMyanmarRegular = ":/assets/images/pos-font-noto-myanmar-regular.ttf";
    static constexpr const char* kMyanmarBold = ":/assets/images/pos-font-noto-myanmar-bold.ttf";

    // Registers both families; a failure (a missing or unreadable asset) is
    // thrown as AppException and the next call tries again.
    static void ensureLoaded();
    static bool loaded();
    // The toolkit family that an alias stands for (the alias itself before loading).
    static QString familyOf(const QString& alias);
    // The toolkit families for the Latin alias with the Myanmar alias as fallback.
    static QStringList families();
};

} // namespace qm
