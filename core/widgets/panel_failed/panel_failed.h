#pragma once

#include <QWidget>

#include <functional>

namespace qm {

// The placeholder shown where a part of the screen failed to build.
class PanelFailed : public QWidget {
    Q_OBJECT
public:
    explicit PanelFailed(QWidget* parent = nullptr);
};

// Builds a part of the screen; when the build throws, logs it as "WIDGET BUILD"
// and gives the placeholder instead. Active once installErrorWidget() has run;
// before that a failure is rethrown.
QWidget* guardedBuild(const std::function<QWidget*()>& build, QWidget* parent = nullptr);

// Turns the guard on for the run.
void installErrorWidget();
bool errorWidgetInstalled();

} // namespace qm
