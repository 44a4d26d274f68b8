#pragma once

// The editing of one LAN port's name (its interface comment): the dialog texts,
// the live judgement of a typed name and the words for a refused or failed save.

#include <QString>

#include <exception>
#include <optional>

namespace qm {

class AppLocalizations;

class PortNameEdit {
public:
    // No present name reads as an empty one.
    PortNameEdit(QString port, const std::optional<QString>& current);

    const QString& port() const { return port_; }

    static QString title(const AppLocalizations& l10n);
    static QString saveLabel(const AppLocalizations& l10n);
    static QString cancelLabel(const AppLocalizations& l10n);
    static QString saved(const AppLocalizations& l10n);

    // The present name trimmed, empty when there is none.
    QString initialText() const;
    // Code points of the cleaned text, "/" and the limit: "12/40".
    static QString counter(const QString& text);
    // None when the text breaks no rule, else what is wrong with it.
    static std::optional<QString> problem(const AppLocalizations& l10n, const QString& text);
    // The cleaned text equals the cleaned present name (none counts as empty).
    bool isNoOp(const QString& text) const;
    // "Could not save: " and the short router reason of the failure.
    static QString failed(const AppLocalizations& l10n, const std::exception_ptr& error);
    // The words of a port-name refusal of the interface-comment service; none for any other failure.
    static std::optional<QString> refused(const AppLocalizations& l10n, const std::exception_ptr& error);

private:
    QString port_;
    QString current_;
};

} // namespace qm
