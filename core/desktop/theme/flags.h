#pragma once

#include <QIcon>
#include <QString>

namespace qm {

// The flag of a language's country, drawn (emoji flags have no glyph in the
// installed fonts): "en" the United States, "my" Myanmar; none otherwise.
QIcon languageFlag(const QString& code);

} // namespace qm
