#pragma once

// The narrow Wi-Fi screen: a top bar with the centred title and a refresh
// icon over the shared Wi-Fi body; it reads the router when first shown.

#include <QWidget>

#include <functional>

namespace qm {

class WifiSettingsBody;
class WifiViewModel;

class WifiSettingsView : public QWidget {
    Q_OBJECT
public:
    WifiSettingsView(WifiViewModel& vm, std::function<void()> leave, QWidget* parent = nullptr);
    WifiSettingsBody* body() const { return body_; }

private:
    WifiSettingsBody* body_;
    std::function<void()> leave_;
};

} // namespace qm
