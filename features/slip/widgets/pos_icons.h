#pragma once

#include <QColor>
#include <QIcon>

namespace qm {

// Material Design icon glyphs used by the slip designer's screens.
namespace pos_icon {
constexpr char16_t visibility = 0xe8f4;
constexpr char16_t visibilityOff = 0xe8f5;
constexpr char16_t undo = 0xe166;
constexpr char16_t tune = 0xe429;
constexpr char16_t remove = 0xe15b;
constexpr char16_t add = 0xe145;
constexpr char16_t rotateLeft = 0xe419;
constexpr char16_t arrowUp = 0xe5d8;
constexpr char16_t arrowDown = 0xe5db;
constexpr char16_t arrowLeft = 0xe5c4;
constexpr char16_t arrowRight = 0xe5c8;
constexpr char16_t warning = 0xe002;
constexpr char16_t check = 0xe5ca;
constexpr char16_t reset = 0xe8ba;
constexpr char16_t touch = 0xe913;
constexpr char16_t borderClear = 0xe21a;
constexpr char16_t clear = 0xe14c;
constexpr char16_t borderOuter = 0xe22f;
constexpr char16_t borderInner = 0xe219;
constexpr char16_t borderTop = 0xe232;
constexpr char16_t borderBottom = 0xe229;
constexpr char16_t borderLeft = 0xe22a;
constexpr char16_t borderRight = 0xe230;
constexpr char16_t borderHorizontal = 0xe228;
constexpr char16_t borderVertical = 0xe233;
} // namespace pos_icon

// The glyph drawn in the icon font at a size and colour; a plain box when the
// font is missing.
QIcon posIcon(char16_t glyph, const QColor& colour, int size = 20);

} // namespace qm
