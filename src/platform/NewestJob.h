// "Newest job wins": work that can take longer than a frame runs off the GUI
// thread, one job at a time. Starting a job cancels the one before; only the
// newest job's result reaches the owner's thread, by a queued call, and the
// owner's thread never waits for a job, except when the runner goes.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class TNewestJobRunner : public QObject {
public:
    // The jobs run on a pool of one thread, a child named `poolName`, at
    // `priority`. The runner belongs to `owner` (its parent), so that a
    // result can never be delivered to an owner that is gone.
    TNewestJobRunner(QObject* owner, const QString& poolName,
                     QThread::Priority priority = QThread::InheritPriority)
        : QObject(owner), FPool(new QThreadPool(this)) {
        FPool->setObjectName(poolName);
        FPool->setMaxThreadCount(1);
        FPool->setThreadPriority(priority);
    }

    // Cancels the job in progress and waits for it: the cancel makes that
    // quick. A result it posted is dropped with the runner.
    ~TNewestJobRunner() override {
        Cancel();
        FPool->waitForDone();
    }

    TNewestJobRunner(const TNewestJobRunner&) = delete;
    TNewestJobRunner& operator=(const TNewestJobRunner&) = delete;

    // Runs `work(cancel)` on the pool, where `cancel` points to a flag the
    // work polls and that becomes true once the job is superseded or the
    // runner goes; the work returns std::optional<Result>, empty when it
    // gave up. `deliver(Result)` then runs on the runner's thread, only if
    // no newer job was started and no Cancel() came meanwhile. `began()`
    // runs there the same way when the job leaves the queue.
    template <class Work, class Deliver, class Began>
    void Start(Work work, Deliver deliver, Began began) {
        if (FNewestStarted)
            Cancel();
        FNewestStarted = true;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        FCancel = cancel;
        const quint64 job = FNewest;
        FPool->start([this, job, cancel, work = std::move(work), deliver = std::move(deliver),
                      began = std::move(began)]() mutable {
            // Jobs overtaken while they waited in the queue end here at once.
            if (cancel->load())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, job, began = std::move(began)]() mutable {
                    if (job == FNewest)
                        began();
                },
                Qt::QueuedConnection);
            auto result = work(static_cast<const std::atomic<bool>*>(cancel.get()));
            if (!result || cancel->load())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, job, deliver = std::move(deliver), value = std::move(*result)]() mutable {
                    if (job == FNewest)
                        deliver(std::move(value));
                },
                Qt::QueuedConnection);
        });
    }
    template <class Work, class Deliver> void Start(Work work, Deliver deliver) {
        Start(std::move(work), std::move(deliver), [] {});
    }

    // Cancels the job in progress; nothing of it or of any job before is
    // delivered from now on.
    void Cancel() {
        if (FCancel)
            FCancel->store(true);
        FCancel.reset();
        ++FNewest;
        FNewestStarted = false;
    }

    // The generation of the newest job: Cancel() begins a new one, and so
    // does Start() when a job has already started in the current one.
    [[nodiscard]] quint64 Generation() const { return FNewest; }

private:
    QThreadPool* FPool;
    quint64 FNewest = 0;
    bool FNewestStarted = false;
    std::shared_ptr<std::atomic<bool>> FCancel; // the newest job's
};
