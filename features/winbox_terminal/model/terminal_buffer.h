#pragma once

// The terminal's lines as the copy and paste logic sees them: cells with a
// code point and a width, and whether a line continues the one above after a
// soft wrap; the selection over them.

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace qm {

struct TerminalCell {
    char32_t codePoint = 0; // 0: an empty cell
    int width = 1;          // 2 for a double-width character (its second cell is empty)
};

struct TerminalLine {
    QList<TerminalCell> cells;
    bool wrapped = false; // continues the line above

    static TerminalLine of(const QString& text, bool wrapped = false);
};

struct TerminalPoint {
    int line = 0;
    int column = 0;
    friend bool operator==(const TerminalPoint&, const TerminalPoint&) = default;
};

// A selection: `line` runs from `begin` to `end` through the lines between;
// `block` takes the same columns of every line.
struct TerminalRange {
    enum class Mode { line, block };
    TerminalPoint begin;
    TerminalPoint end;
    Mode mode = Mode::line;

    // The range with its beginning first.
    TerminalRange normalized() const;
    friend bool operator==(const TerminalRange&, const TerminalRange&) = default;
};

// A run of one line's cells; an open start or end is the line's start or end.
struct TerminalSegment {
    int line = 0;
    std::optional<int> start;
    std::optional<int> end;
};

QList<TerminalSegment> segmentsOf(const TerminalRange& range);

// The lines of a buffer (scroll-back and screen), oldest first.
class TerminalLines {
public:
    virtual ~TerminalLines() = default;
    virtual int lineCount() const = 0;
    virtual TerminalLine lineAt(int index) const = 0;
};

class TerminalLineList final : public TerminalLines {
public:
    explicit TerminalLineList(QList<TerminalLine> lines) : lines_(std::move(lines)) {}
    int lineCount() const override { return static_cast<int>(lines_.size()); }
    TerminalLine lineAt(int index) const override { return lines_.at(index); }

private:
    QList<TerminalLine> lines_;
};

// What the copy and paste logic needs of the terminal emulator.
class TerminalEmulator : public TerminalLines {
public:
    virtual int columns() const = 0;
    // DEC private mode 2004, set by the program in the shell.
    virtual bool bracketedPasteMode() const = 0;
    // Text typed into the terminal (as keys would be), on its way to the shell.
    virtual void textInput(const QString& text) = 0;
    // Text handed straight to the shell.
    virtual void output(const QString& text) = 0;
};

// The current selection, or none.
class TerminalSelectionController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<TerminalRange>& selection() const { return selection_; }
    void setSelection(TerminalRange range);
    void clearSelection();

signals:
    void changed();

private:
    std::optional<TerminalRange> selection_;
};

} // namespace qm
