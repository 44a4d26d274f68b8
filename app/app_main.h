#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QWidget;

namespace qm {

class AppRegistry;
class PanelRegistry;
struct EnrolmentSeams;
struct FeatureContext;

// The module's main: start-up, then the application inside `view`; `shown` runs
// once the first frame is ready. The arguments are kept but not read.
QCoro::Task<> appMain(QStringList arguments, QWidget* view, std::function<void()> shown);

// The arguments the host handed over.
const QStringList& moduleArguments();

// Registers every feature (and the app's own panels) into `ctx`.
void registerFeatures(FeatureContext& ctx);

// The rail's panels that are built so far, every feature registered over the
// registry's entries (no page is added); the other entries show their placeholder.
PanelRegistry railPanels(AppRegistry& registry);

// The RouterOS API port of the router session made at the first start (8728;
// tests set a simulator's port before starting).
void setRouterApiPort(quint16 port);

// The seams of the router enrolment made at the first start (the router's
// addresses and ports, discovery's sockets, SSH, clocks; tests point them at a
// simulator before starting).
void setEnrolmentSeams(EnrolmentSeams seams);

} // namespace qm
