#pragma once

// The Wi-Fi desktop panel: the shared Wi-Fi body in the panel's frame with a
// refresh action; it reads the router when first shown.

#include <QWidget>

namespace qm {

class WifiSettingsBody;
class WifiViewModel;

class WifiDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit WifiDesktopView(WifiViewModel& vm, QWidget* parent = nullptr);
    WifiSettingsBody* body() const { return body_; }

private:
    WifiSettingsBody* body_;
};

} // namespace qm
