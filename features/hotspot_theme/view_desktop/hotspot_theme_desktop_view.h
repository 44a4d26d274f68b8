/*
 * Declares the desktop theme editor and what it needs from outside. The view keeps the view model
 * by reference and asks for the selected router through a function. Dialogs, the picture library,
 * the colour picker and the preview surface come in through the seams. The private members fall
 * into two groups: methods that build or refresh widgets, and coroutines for work that has to
 * wait, such as picking an image or applying the theme to a router. The widget pointers are kept
 * as members so that those methods can reach the same controls.
 */
#pragma once

#include "core/services/router/router_model.h"
#include "features/hotspot_theme/view_desktop/theme_dialogs.h"
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"
#include "features/hotspot_theme/widgets/theme_preview_surface.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

// Forward declarations are enough here because the header only holds pointers to these widgets.
// Code that calls into them needs the full Qt headers.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace qm {

class Spinner;

// The theme editor: the controls, the live preview of each page and the
// upload to the selected router.
class HotspotThemeDesktopView : public QWidget {
    Q_OBJECT
public:
    struct Seams {
        ThemePreviewFactory preview;
        // The apply confirmation; true to go on.
        std::function<QCoro::Task<bool>(QWidget*, QString title, QString body)> confirmApply;
        // The theme name of the save dialog; none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>(QWidget*)> askName;
        std::function<QCoro::Task<std::optional<QVariantMap>>(QWidget*, HotspotThemeViewModel&)> library;
        ThemeColourField::Picker pickColour;
        // The member administers routers: may trust a router's new SSH key.
        std::function<bool()> administersRouters;
    };
    static constexpr int kMaxPriceRows = 20;
    static constexpr int kThumbSize = 40;

    // The selected router is passed as a function, so it can be asked for afresh at each use, and
    // it may answer none.
    HotspotThemeDesktopView(HotspotThemeViewModel& model, std::function<std::optional<RouterModel>()> selectedRouter,
                            Seams seams = {}, QWidget* parent = nullptr);

    ThemePreviewPage page() const { return page_; }
    // The label of an upload step on the overlay.
    static QString stepLabel(const std::optional<ThemeUploadStep>& step);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* buildControls();
    QWidget* buildPreview();
    QWidget* section(const char* title, QVBoxLayout* into);
    QComboBox* choice(const char* label, const QList<std::pair<QString, QString>>& values, QVBoxLayout* into,
                      std::function<void(const QString&)> set);
    QCheckBox* toggle(const char* label, QVBoxLayout* into);
    void refresh();
    void refreshPriceRows();
    void syncPriceFields();
    void fillShopTexts();
    void writeRows(QList<PriceRow> rows);
    // Declared ahead of its definition further down so that showThumb can take a reference to it.
    struct ImageField;
    void showThumb(ImageField& f, const std::optional<QByteArray>& bytes);
    // The view can be deleted while one of these coroutines is suspended. Code after a co_await
    // must know the view still exists before it touches a member.
    QCoro::Task<> startInit();
    QCoro::Task<> openLibrary();
    QCoro::Task<> saveTheme();
    QCoro::Task<> applyToRouter();
    QCoro::Task<> pickImage(bool logo);

    // Held by reference and not owned, so the model must outlive the view.
    HotspotThemeViewModel& model_;
    std::function<std::optional<RouterModel>()> selectedRouter_;
    Seams seams_;
    // Starts at login, so page() has a valid answer before any other page is chosen.
    ThemePreviewPage page_ = ThemePreviewPage::login;
    bool filled_ = false;
    bool started_ = false;
    bool syncQueued_ = false;

    QPushButton* applyButton_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* overlay_ = nullptr;
    QLabel* overlayLabel_ = nullptr;
    QList<QPushButton*> pageChips_;
    ThemePreviewSurface* preview_ = nullptr;
    QLineEdit* shopName_ = nullptr;
    QLineEdit* description_ = nullptr;
    QComboBox* loginMode_ = nullptr;
    QComboBox* fit_ = nullptr;
    QComboBox* font_ = nullptr;
    QComboBox* size_ = nullptr;
    QComboBox* shape_ = nullptr;
    QCheckBox* usePhoto_ = nullptr;
    QCheckBox* italic_ = nullptr;
    QCheckBox* showCard_ = nullptr;
    QCheckBox* showPrices_ = nullptr;
    QSlider* opacity_ = nullptr;
    QWidget* opacityRow_ = nullptr;
    QWidget* fitRow_ = nullptr;
    // One set of widgets per picture, so the logo and the background can share code such as
    // showThumb.
    struct ImageField {
        QWidget* row = nullptr;
        QLabel* thumb = nullptr;
        QByteArray thumbBytes;
        bool thumbShown = false;
        QLabel* caption = nullptr;
        Spinner* spinner = nullptr;
        QPushButton* choose = nullptr;
        QPushButton* remove = nullptr;
    };
    ImageField logo_;
    ImageField background_;
    ThemeColourField* bgColour_ = nullptr;
    ThemeColourField* textColour_ = nullptr;
    ThemeColourField* buttonColour_ = nullptr;
    QWidget* prices_ = nullptr;
    QVBoxLayout* priceRowsBox_ = nullptr;
    QLineEdit* listTitle_ = nullptr;
    QPushButton* addRow_ = nullptr;
    struct PriceFields {
        QWidget* line = nullptr;
        QLineEdit* label = nullptr;
        QLineEdit* price = nullptr;
    };
    QList<PriceFields> rowFields_;
};

// The platform's file chooser for a picture; none when cancelled.
QCoro::Task<std::optional<QString>> pickThemePicture(QWidget* parent);

} // namespace qm
