// The newest-job runner: a newer job cancels and hides the older one, the
// runner's destruction cancels and joins, and no result reaches an owner
// that is gone.
#include "NewestJob.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 10'000;

// What the jobs of one test did, shared with the worker thread.
struct TLog {
    std::atomic<int> Ran{0};       // jobs whose work began
    std::atomic<int> SawCancel{0}; // jobs that found their flag set
    std::atomic<int> Ended{0};     // jobs whose work returned
    std::vector<int> Delivered;    // on the GUI thread only
    std::vector<quint64> Began;    // likewise
};

// A job that returns `value` at once, or, when `hold`, only once its flag is
// set or `gate` is released (then empty when cancelled).
auto Job(const std::shared_ptr<TLog>& log, int value, QSemaphore* gate = nullptr) {
    return [log, value, gate](const std::atomic<bool>* cancel) -> std::optional<int> {
        ++log->Ran;
        if (gate != nullptr) {
            while (!cancel->load() && !gate->tryAcquire(1, 5)) {
            }
        }
        const bool cancelled = cancel->load();
        if (cancelled)
            ++log->SawCancel;
        ++log->Ended;
        if (cancelled)
            return std::nullopt;
        return value;
    };
}

auto Deliver(const std::shared_ptr<TLog>& log) {
    return [log](int value) { log->Delivered.push_back(value); };
}

QThreadPool* PoolOf(QObject& owner) {
    return owner.findChild<QThreadPool*>(QStringLiteral("testPool"));
}

enum class TOlder { Running, Finished, Queued };

} // namespace

Q_DECLARE_METATYPE(TOlder)

class tst_NewestJob : public QObject {
    Q_OBJECT

private slots:
    void newerJobCancelsAndHidesOlder_data();
    void newerJobCancelsAndHidesOlder();
    void cancelHidesFinishedResult();
    void destructionCancelsAndJoins();
    void resultNeverReachesDeletedOwner();
};

void tst_NewestJob::newerJobCancelsAndHidesOlder_data() {
    QTest::addColumn<TOlder>("older");
    QTest::addColumn<int>("olderRuns");   // how many of the older jobs' work began
    QTest::addColumn<int>("olderCancel"); // how many of them saw their flag set
    QTest::newRow("older still running: cancelled") << TOlder::Running << 1 << 1;
    QTest::newRow("older finished, result on its way: hidden") << TOlder::Finished << 1 << 0;
    QTest::newRow("older waiting in the queue: never runs") << TOlder::Queued << 1 << 1;
}

void tst_NewestJob::newerJobCancelsAndHidesOlder() {
    QFETCH(TOlder, older);
    QFETCH(int, olderRuns);
    QFETCH(int, olderCancel);
    QObject owner;
    auto* runner = new TNewestJobRunner(&owner, QStringLiteral("testPool"));
    auto log = std::make_shared<TLog>();
    QSemaphore gate;
    switch (older) {
    case TOlder::Running:
        runner->Start(Job(log, 1, &gate), Deliver(log));
        QTRY_COMPARE(log->Ran.load(), 1);
        break;
    case TOlder::Finished:
        runner->Start(Job(log, 1), Deliver(log));
        PoolOf(owner)->waitForDone(); // posted, not yet handled
        QCOMPARE(log->Ended.load(), 1);
        break;
    case TOlder::Queued:
        // The first job holds the thread; the second waits behind it.
        runner->Start(Job(log, 1, &gate), Deliver(log));
        QTRY_COMPARE(log->Ran.load(), 1);
        runner->Start(Job(log, 2), Deliver(log));
        break;
    }
    runner->Start(Job(log, 3), Deliver(log),
                  [log, runner] { log->Began.push_back(runner->Generation()); });
    const quint64 newest = runner->Generation();
    QTRY_COMPARE(log->Delivered, std::vector<int>{3});
    PoolOf(owner)->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log->Delivered, std::vector<int>{3});
    QCOMPARE(log->Began, std::vector<quint64>{newest});
    QCOMPARE(log->Ran.load(), olderRuns + 1);
    QCOMPARE(log->SawCancel.load(), olderCancel);
}

void tst_NewestJob::cancelHidesFinishedResult() {
    QObject owner;
    auto* runner = new TNewestJobRunner(&owner, QStringLiteral("testPool"));
    auto log = std::make_shared<TLog>();
    const quint64 before = runner->Generation();
    runner->Start(Job(log, 1), Deliver(log));
    QCOMPARE(runner->Generation(), before); // the first job takes the current generation
    PoolOf(owner)->waitForDone();
    runner->Cancel();
    QVERIFY(runner->Generation() > before);
    QCoreApplication::sendPostedEvents();
    QVERIFY(log->Delivered.empty());
    // A new job after the cancel is delivered as usual.
    runner->Start(Job(log, 2), Deliver(log));
    QTRY_COMPARE(log->Delivered, std::vector<int>{2});
}

void tst_NewestJob::destructionCancelsAndJoins() {
    auto owner = std::make_unique<QObject>();
    auto* runner = new TNewestJobRunner(owner.get(), QStringLiteral("testPool"));
    auto log = std::make_shared<TLog>();
    QSemaphore gate; // never released: only the cancel ends the job
    runner->Start(Job(log, 1, &gate), Deliver(log));
    QTRY_COMPARE(log->Ran.load(), 1);
    owner.reset();
    // Joined: the job has ended by the time the runner is gone.
    QCOMPARE(log->Ended.load(), 1);
    QCOMPARE(log->SawCancel.load(), 1);
    QCoreApplication::sendPostedEvents();
    QVERIFY(log->Delivered.empty());
}

void tst_NewestJob::resultNeverReachesDeletedOwner() {
    // The result is posted while the owner still lives, and the owner goes
    // before the GUI thread handles it.
    auto owner = std::make_unique<QObject>();
    auto* runner = new TNewestJobRunner(owner.get(), QStringLiteral("testPool"));
    auto log = std::make_shared<TLog>();
    auto alive = std::make_shared<bool>(true);
    runner->Start(Job(log, 1), [log, alive](int value) {
        QVERIFY(*alive);
        log->Delivered.push_back(value);
    });
    PoolOf(*owner)->waitForDone();
    QCOMPARE(log->Ended.load(), 1);
    owner.reset();
    *alive = false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(log->Delivered.empty());
}

QTEST_GUILESS_MAIN(tst_NewestJob)
#include "tst_NewestJob.moc"
