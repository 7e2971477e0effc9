// Starts either the program's window or a bare window with the same menu and
// an empty grid, and prints the nanoseconds from the launch time it was given
// to the end of its first paint.  Both run in this one executable so that they
// pay the same loading.

#include "DataModule.h"
#include "Unit1.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Watches every widget of the application for its first paint.
class FirstPaint : public QObject {
public:
    FirstPaint(long long launched, const TDM* dm)
        : m_launched(launched)
        , m_dm(dm)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Fires once the paint pass that this event belongs to has finished.
            QTimer::singleShot(0, [this] { report(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void report() const
    {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        std::printf("%lld %s\n", now - m_launched,
                    m_dm ? (m_dm->ADOConnection1.Connected() ? "connected" : "not-connected")
                         : "bare");
        std::fflush(stdout);
        // Tearing down is not part of start-up.
        _exit(0);
    }

    long long m_launched;
    const TDM* m_dm;
    bool m_seen = false;
};

std::unique_ptr<QMainWindow> bareWindow()
{
    auto window = std::make_unique<QMainWindow>();
    for (int i = 1; i <= 16; ++i)
        window->menuBar()->addAction(QString::number(i));
    auto* client = new QWidget(window.get());
    window->setCentralWidget(client);
    auto* grid = new QTableView(client);
    grid->setGeometry(40, 32, 441, 217);
    window->resize(508, 313 + window->menuBar()->sizeHint().height());
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s program|bare <launch time in ns>\n", argv[0]);
        return 2;
    }
    const bool program = std::strcmp(argv[1], "program") == 0;
    const long long launched = std::atoll(argv[2]);
    QApplication application(argc, argv);
    // The same order as the program's own start-up.
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<TDM> dm;
    if (program) {
        auto form = std::make_unique<TForm1>();
        dm = std::make_unique<TDM>();
        form->attach(*dm);
        window = std::move(form);
    } else {
        window = bareWindow();
    }
    FirstPaint watcher(launched, dm.get());
    application.installEventFilter(&watcher);
    window->show();
    return application.exec();
}
