#pragma once

// The "Customize voucher" dialog: the card design of the PDF card sheets with
// a live preview, edited as a working copy and handed back on "Done"; and the
// border style picker.

#include "features/vouchers/api/voucher_card_spec.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace qm {

class AppLocalizations;
class VoucherCardPreview;

struct CustomizeVoucherInputs {
    VoucherCardSpec spec;
    double cardWidth = 133.5;
    double cardHeight = 70.0;
    // Asked at every rebuild, so a logo chosen or removed shows at once.
    std::function<std::optional<QByteArray>()> logoBytes;
    std::function<std::optional<QString>()> logoPath;
    // Lets the user pick a logo file; answers whether a logo is now set.
    std::function<QCoro::Task<bool>()> chooseLogo;
    std::function<QCoro::Task<>()> removeLogo;
    QString planName;
    QString sampleCode;
    QString shopDisplayName;
};

QString borderStyleLabel(const AppLocalizations& l10n, VoucherBorderStyle style);

class CustomizeVoucherDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomizeVoucherDialog(CustomizeVoucherInputs inputs, QWidget* parent = nullptr);

    const VoucherCardSpec& spec() const { return spec_; }
    // Applies a new working design and redraws everything that follows it.
    void set(const VoucherCardSpec& spec);

    // Opens the border style picker and applies its choice.
    void pickBorder();

private:
    struct Row {
        VoucherCardElement element;
        bool scaled = false;
        QCheckBox* check = nullptr;
        QWidget* details = nullptr;
        QWidget* sizeRow = nullptr;
        QSlider* size = nullptr;
        QLabel* sizeValue = nullptr;
        QWidget* gapRow = nullptr;
        QSlider* gap = nullptr;
        QLabel* gapValue = nullptr;
        QToolButton* up = nullptr;
        QToolButton* down = nullptr;
        QToolButton* left = nullptr;
        QToolButton* right = nullptr;
    };
    QWidget* buildRow(Row& row, const QString& checkKey, const QString& label, const QString& sizeKey,
                      const QString& sizeLabel, bool placeable, QWidget* extra);
    QWidget* buildLogoRow();
    QLineEdit* field(const QString& key, const QString& label, const QString& hint, int maxLength, const QString& text);
    void refresh();
    bool hasLogo() const;
    void chooseLogo();
    void forgetLogo();
    static QString keyName(VoucherCardElement element);

    CustomizeVoucherInputs inputs_;
    VoucherCardSpec spec_;
    bool refreshing_ = false;
    VoucherCardPreview* preview_ = nullptr;
    QList<Row> rows_;
    QCheckBox* keyGlyph_ = nullptr;
    QLineEdit* shop_ = nullptr;
    QLineEdit* description_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QLabel* commentCounter_ = nullptr;
    QLabel* logoName_ = nullptr;
    QPushButton* removeLogo_ = nullptr;
    QPushButton* border_ = nullptr;
};

// Shows the dialog modally: the edited design on "Done", none otherwise.
std::optional<VoucherCardSpec> showCustomizeVoucherDialog(QWidget* parent, CustomizeVoucherInputs inputs);

// The picker of border styles; the chosen style, or none when closed without a choice.
class BorderStylePicker : public QDialog {
    Q_OBJECT
public:
    BorderStylePicker(VoucherBorderStyle current, QWidget* parent = nullptr);
    std::optional<VoucherBorderStyle> chosen() const { return chosen_; }

private:
    std::optional<VoucherBorderStyle> chosen_;
};

std::optional<VoucherBorderStyle> showBorderStylePicker(QWidget* parent, VoucherBorderStyle current);

} // namespace qm
