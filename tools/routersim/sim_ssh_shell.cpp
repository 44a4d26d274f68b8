#include "tools/routersim/sim_ssh_shell.h"

namespace qm::sim {

QByteArray SimShellEditor::prompt() const { return "\x1b[?2004h[" + user_.toUtf8() + "@MikroTik] > "; }

QByteArray SimShellEditor::lineEnd() { return "\x1b[?2004l\r\n"; }

QByteArray SimShellEditor::console(const QString& text) {
    QByteArray out = text.toUtf8();
    out.replace("\r\n", "\n");
    out.replace("\n", "\r\n");
    return out;
}

SimShellEditor::Step SimShellEditor::take(const QByteArray& bytes) {
    Step step;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (scan_ == Scan::escape) {
            scan_ = c == '[' ? Scan::csi : Scan::ground;
            continue;
        }
        if (scan_ == Scan::csi) {
            if (c >= 0x40 && c <= 0x7e) scan_ = Scan::ground;
            continue;
        }
        if (c == 0x1b) {
            scan_ = Scan::escape;
        } else if (c == '\r' || c == '\n') {
            if (c == '\n' && line_.isEmpty() && !step.lines.isEmpty()) continue; // CR LF
            step.echo += lineEnd();
            step.lines << QString::fromUtf8(line_);
            line_.clear();
        } else if (c == 0x7f || c == 0x08) {
            if (!line_.isEmpty()) {
                // Drop a whole UTF-8 character.
                qsizetype at = line_.size() - 1;
                while (at > 0 && (static_cast<unsigned char>(line_.at(at)) & 0xC0) == 0x80) --at;
                line_.truncate(at);
                step.echo += "\b \b";
            }
        } else if (c == 0x03) {
            line_.clear();
            step.echo += "\r\n";
        } else if (c >= 0x20 || c == '\t') {
            line_.append(ch);
            step.echo.append(ch);
        }
    }
    return step;
}

} // namespace qm::sim
