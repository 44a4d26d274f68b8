// The floor of the start-up: a bare Qt Widgets window of the host's size and
// place, shown at once, its first frame reported as the host reports its own.
// Built with QM_ONE_LINE_OF_TEXT it shows one line of text, so it loads fonts.
// Built with QM_START_UP_FLOOR it is that window with only what the host's
// start-up must have by its idle: SQLite opened and asked once, a network
// manager, and the faces its first page shows (bold, Myanmar, the icons).
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>
#ifdef QM_START_UP_FLOOR
#include <QDir>
#include <QNetworkAccessManager>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVBoxLayout>
#endif

#include <csignal>
#include <cstdio>
#include <functional>

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QMainWindow window;
    window.setMinimumSize(960, 640);
    window.setGeometry(10, 10, 1280, 720);
#if defined(QM_START_UP_FLOOR)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        db.setDatabaseName(QDir::home().filePath(QStringLiteral("floor.db")));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("select sqlite_version()"));
            q.next();
        }
    }
    new QNetworkAccessManager(&app);
    auto* page = new QWidget(&window);
    auto* column = new QVBoxLayout(page);
    column->addWidget(new QLabel(QStringLiteral("Sign in to your shop"), page));
    column->addWidget(new QLabel(QStringLiteral("<b>Sign in</b>"), page));
    column->addWidget(new QLabel(QString::fromUtf8("\u1019\u103C\u1014\u103A\u1019\u102C"), page));
    column->addWidget(new QLabel(QString::fromUtf8("<b>\u1019\u103C\u1014\u103A\u1019\u102C</b>"), page));
    auto* icon = new QLabel(QString(QChar(0xe8b8)), page);
    icon->setFont(QFont(QStringLiteral("Material Icons")));
    column->addWidget(icon);
    window.setCentralWidget(page);
#elif defined(QM_ONE_LINE_OF_TEXT)
    window.setCentralWidget(new QLabel(QStringLiteral("Sign in to your shop"), &window));
#else
    window.setCentralWidget(new QWidget(&window));
#endif
    window.show();
    // Polled like the host's window, every 5 ms.
    std::function<void()> watch = [&] {
        if (window.windowHandle() && window.windowHandle()->isExposed()) {
            std::printf("[Host] first frame after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            return;
        }
        QTimer::singleShot(5, &window, watch);
    };
    QTimer::singleShot(5, &window, watch);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    return QApplication::exec();
}
