#include "features/create/widgets/create_form_parts.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/vouchers/voucher_code_texts.h"
#include "core/vouchers/voucher_outcome_texts.h"
#include "core/widgets/text/plain_label.h"
#include "features/plans/api/plan_choice.h"
#include "features/vouchers/api/voucher_printable_text.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>

namespace qm {

QLabel* createTintedLabel(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = plainLabel(text, QString(), PlainLabelLook{.wrap = true, .parent = parent});
    DesktopTheme::setTextColour(label, colour);
    return label;
}

CreateCodeFields::CreateCodeFields(QObject* owner, CreateVoucherViewModel* vm, std::function<bool()> quiet) {
    const auto& l10n = AppLocalizations::current();
    passwordType = new QComboBox;
    passwordType->setObjectName(QStringLiteral("cvPasswordType"));
    for (auto t : {PasswordType::numeric, PasswordType::alphabetic, PasswordType::alphanumeric, PasswordType::complex})
        passwordType->addItem(passwordTypeDisplayName(l10n, t), int(t));
    QComboBox* type = passwordType;
    QObject::connect(type, &QComboBox::activated, owner,
                     [vm, type](int i) { vm->selectPasswordType(PasswordType(type->itemData(i).toInt())); });
    letterCase = new QComboBox;
    letterCase->setObjectName(QStringLiteral("cvLetterCase"));
    for (auto c : {LetterCase::mixed, LetterCase::upper, LetterCase::lower})
        letterCase->addItem(letterCaseDisplayName(l10n, c), int(c));
    QComboBox* letters = letterCase;
    QObject::connect(letters, &QComboBox::activated, owner,
                     [vm, letters](int i) { vm->selectLetterCase(LetterCase(letters->itemData(i).toInt())); });
    avoid = new QCheckBox(l10n.text("cvAvoid"));
    avoid->setObjectName(QStringLiteral("cvAvoid"));
    QObject::connect(avoid, &QCheckBox::toggled, owner, [vm, quiet](bool on) {
        if (!quiet || !quiet()) vm->setAvoidLookAlikes(on);
    });
    avoidSub = createTintedLabel(l10n.text("cvAvoidSub"), DesktopTheme::secondaryText);
    mixedNote = createTintedLabel(l10n.text("cvMixedNote"), DesktopTheme::warning);
    mixedNote->setObjectName(QStringLiteral("cvMixedNote"));
}

void CreateCodeFields::refresh(const CreateVoucherViewModel& vm) const {
    const auto type = vm.passwordType().value_or(PasswordType::numeric);
    passwordType->setCurrentIndex(passwordType->findData(int(type)));
    const bool lettered = type == PasswordType::alphabetic || type == PasswordType::alphanumeric;
    if (letterCaseRow) letterCaseRow->setVisible(lettered);
    letterCase->setCurrentIndex(letterCase->findData(int(vm.letterCase())));
    const bool chosen = vm.passwordType() && *vm.passwordType() != PasswordType::numeric;
    avoid->setVisible(chosen);
    avoidSub->setVisible(chosen);
    avoid->setChecked(vm.avoidLookAlikes());
    mixedNote->setVisible(vm.avoidLookAlikes() && lettered && vm.letterCase() == LetterCase::mixed);
}

QString unprintableCardText(const AppLocalizations& l10n, const QString& plan, const QString& shopName,
                            const VoucherCardSpec& design) {
    const auto fields = VoucherPrintableText::unprintableFields(plan, shopName, design);
    QStringList names;
    for (const auto& [element, key] : std::initializer_list<std::pair<VoucherCardElement, const char*>>{
             {VoucherCardElement::shopName, "cvShopName"},
             {VoucherCardElement::plan, "cvPlan"},
             {VoucherCardElement::description, "cvDescription"},
             {VoucherCardElement::comment, "cvComment"}})
        if (fields.contains(element)) names << l10n.text(key);
    return names.isEmpty() ? QString() : l10n.format("cvUnprintable", {names.join(QStringLiteral(", "))});
}

void dropPlanLineWidget(QWidget* line) {
    line->hide();
    line->setParent(nullptr);
    line->deleteLater();
}

void followCreateModels(QObject* view, const CreateViewDeps& deps, const std::function<void()>& refresh) {
    for (auto signal : {&CreateVoucherViewModel::statusChanged, &CreateVoucherViewModel::busyChanged,
                        &CreateVoucherViewModel::errorChanged, &CreateVoucherViewModel::progressChanged,
                        &CreateVoucherViewModel::optionsChanged, &CreateVoucherViewModel::batchChanged})
        QObject::connect(deps.vm, signal, view, refresh);
    QObject::connect(deps.plans, &PlanChoice::changed, view, refresh);
}

void signCreateForm(CreateForm& form, const CreateViewDeps& deps, const std::optional<BatchReseller>& reseller) {
    const ProfileState& state = deps.plans->state();
    form.plan = state.selectedName;
    form.fullPlanName = form.plan ? planFullNameOf(*deps.plans, *form.plan) : std::nullopt;
    form.server = state.selectedServer;
    form.shopName = deps.shopName ? deps.shopName() : QString();
    form.creatorName = deps.memberName ? deps.memberName() : QString();
    form.reseller = reseller;
}

CreateAddPlanLine createAddPlanLine(const AppLocalizations& l10n) {
    CreateAddPlanLine line;
    line.row = new QHBoxLayout;
    line.add = new QPushButton(l10n.text("cvAddPlan"));
    line.add->setObjectName(QStringLiteral("cvAddPlan"));
    line.add->setFlat(true);
    line.total = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    line.total->setObjectName(QStringLiteral("cvTotalCodes"));
    line.total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line.row->addWidget(line.add);
    line.row->addWidget(line.total, 1);
    return line;
}

QComboBox* createResellerBox(QObject* context, const std::function<void(int)>& activated) {
    auto* box = new QComboBox;
    box->setObjectName(QStringLiteral("cvReseller"));
    QObject::connect(box, &QComboBox::activated, context, activated);
    return box;
}

} // namespace qm
