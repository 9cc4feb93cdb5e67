#pragma once
// The longest time the event loop went without running a 5-ms timer, less
// what of it the main thread only waited for a processor (tests run many at
// once on a loaded machine): how long the window would not have answered.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace testsupport {

class TStallWatch
{
public:
    TStallWatch()
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 waited = RunQueueWaitMs();
            FLongest = std::max(FLongest, FSince.restart() - (waited - FWaited));
            FWaited = waited;
        });
        FWaited = RunQueueWaitMs();
        FSince.start();
        FTimer.start();
    }
    qint64 Longest() const { return FLongest; }
    // Runs the event loop for Ms milliseconds.
    static void Spin(int Ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < Ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The time the main thread has waited for a processor (ms), from the
    // scheduler's figures: a gap spent so is the machine's, not ours.
    static qint64 RunQueueWaitMs()
    {
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return f.readAll().split(' ').value(1).toLongLong() / 1000000;
    }

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    qint64 FLongest = 0;
    qint64 FWaited = 0;
};

} // namespace testsupport
