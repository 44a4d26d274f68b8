// The floor of the start-up: a bare Qt Widgets window of the host's size and
// place, shown at once, its first frame reported as the host reports its own.
// Built with QM_ONE_LINE_OF_TEXT it shows one line of text, so it loads fonts.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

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
#ifdef QM_ONE_LINE_OF_TEXT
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
