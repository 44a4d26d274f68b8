#pragma once

// The terminal emulator over libvterm: the shell's output bytes go straight to
// it (split UTF-8 and escape sequences join, malformed bytes show as U+FFFD);
// it keeps its own scroll-back and the soft-wrap flag of each line, which
// libvterm does not keep.

#include "features/winbox_terminal/model/terminal_buffer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace qm {

// A colour as the program asked for it: the default, an index of the 256
// colours, or red, green and blue.
struct TerminalColour {
    enum class Kind : quint8 { byDefault, indexed, rgb };
    Kind kind = Kind::byDefault;
    quint8 index = 0;
    quint8 red = 0, green = 0, blue = 0;
    friend bool operator==(const TerminalColour&, const TerminalColour&) = default;
};

// One cell: its character (0 for an empty cell) and its look. Combining
// characters that follow it are kept by the line, since few cells have them.
struct TerminalStyledCell {
    char32_t codePoint = 0;
    quint8 width = 1;
    bool bold = false, underline = false, italic = false, reverse = false;
    TerminalColour fg, bg;
    // Same look (colours and attributes).
    bool sameLook(const TerminalStyledCell& o) const {
        return fg == o.fg && bg == o.bg && bold == o.bold && underline == o.underline && italic == o.italic &&
               reverse == o.reverse;
    }
};

static_assert(std::is_trivially_copyable_v<TerminalStyledCell> && std::is_trivially_destructible_v<TerminalStyledCell>);

struct TerminalCellMarks {
    int column = 0;
    QString marks;
};

struct TerminalStyledLine {
    QList<TerminalStyledCell> cells;
    QList<TerminalCellMarks> marks; // by column, ascending
    // The cell's character with its combining characters; empty for an empty cell.
    QString textAt(int column) const;
};

class VtermTerminal final : public QObject, public TerminalEmulator {
    Q_OBJECT
public:
    // At most this many lines, the screen's and the scroll-back's together.
    static constexpr int kMaxLines = 10000;

    explicit VtermTerminal(int rows = 24, int columns = 80, QObject* parent = nullptr);
    ~VtermTerminal() override;

    // Bytes from the shell.
    void feed(const QByteArray& bytes);
    // Text for the screen itself (status lines): written as UTF-8.
    void write(const QString& text);
    void resize(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const override { return columns_; }
    int scrollbackCount() const { return static_cast<int>(scrollback_.size()); }
    int lineCount() const override { return scrollbackCount() + rows_; }
    TerminalLine lineAt(int index) const override;
    TerminalStyledLine styledLineAt(int index) const;
    TerminalPoint cursor() const; // in lines of the whole buffer
    bool cursorVisible() const { return cursorVisible_; }
    bool altScreen() const { return altScreen_; }
    bool bracketedPasteMode() const override;
    // The mouse reports the program asked for (0: none).
    int mouseMode() const { return mouseMode_; }

    void textInput(const QString& text) override;
    void output(const QString& text) override;
    // A key typed: Qt's key and modifiers and its text.
    void typeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

    // The mouse over the screen (row and column of the screen, not of the
    // scroll-back) and its buttons (1 left, 2 middle, 3 right, 4 and 5 the
    // wheel up and down), reported to the program as it asked.
    void mouseMove(int row, int column, Qt::KeyboardModifiers modifiers);
    void mouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers);

    // Bytes on their way to the shell.
    std::function<void(const QByteArray&)> onOutput;

signals:
    void contentChanged();
    void resized(int columns, int rows);

private:
    // The scroll-back's cells live in large slabs, filled in order and freed
    // once their last line has left, so a line costs no allocation of its own.
    struct SlabFree {
        void operator()(TerminalStyledCell* cells) const { ::operator delete(cells); }
    };
    struct Slab {
        // Raw storage: a cell is made when its line is written.
        std::unique_ptr<TerminalStyledCell[], SlabFree> cells;
        qsizetype capacity = 0;
        qsizetype used = 0;
        int lines = 0;
    };
    struct Line {
        Slab* slab = nullptr;
        const TerminalStyledCell* cells = nullptr;
        int width = 0;
        QList<TerminalCellMarks> marks;
        bool wrapped = false;
    };
    TerminalStyledCell* takeCells(int count, Slab*& slab);
    void dropLine(const Line& line, bool newest);
    friend struct VtermCallbacks;

    void writeRun(const char* data, qsizetype size);
    void markWrapped(int screenRow);
    TerminalStyledLine screenRow(int row) const;
    void changed() { dirty_ = true; }
    void trimScrollback();

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    int rows_;
    int columns_;
    std::deque<Line> scrollback_;
    std::deque<Slab> slabs_;
    QList<bool> screenWrapped_;
    qint64 pushed_ = 0;
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    int mouseMode_ = 0;
    // Damage seen while feeding: told once at the end.
    bool dirty_ = false;
    mutable bool probing_ = false;
    mutable QByteArray probe_;
    // Escape sequence state of the bytes fed so far.
    enum class Scan { ground, escape, csi, string, stringEscape };
    Scan scan_ = Scan::ground;
};

} // namespace qm
