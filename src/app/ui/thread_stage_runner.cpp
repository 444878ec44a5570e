#include "app/ui/thread_stage_runner.h"

#include <QMetaObject>

#include <stdexcept>
#include <utility>

TThreadStageRunner::TThreadStageRunner() : worker_([this] { Work(); }) {}

TThreadStageRunner::~TThreadStageRunner() {
    Stop();
}

void TThreadStageRunner::Run(std::function<void()> stage, std::function<void(std::exception_ptr)> done) {
    if (stopped_)
        return;
    if (busy_)
        throw std::logic_error("a stage is already running");
    busy_ = true;
    {
        std::lock_guard lock(mutex_);
        stage_ = std::move(stage);
        done_ = std::move(done);
    }
    wake_.notify_one();
}

void TThreadStageRunner::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
    busy_ = false;
}

void TThreadStageRunner::Work() {
    for (;;) {
        std::function<void()> stage;
        std::function<void(std::exception_ptr)> done;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || stage_; });
            if (stopping_)
                return;
            stage = std::exchange(stage_, nullptr);
            done = std::exchange(done_, nullptr);
        }
        std::exception_ptr failure = RunCatching(stage);
        // What the stage did reaches the GUI thread through the mutex, a hand-over that ThreadSanitizer
        // sees (Qt's event queue, not built with it, is hidden from it); the queued call only says so. The
        // failure is moved, not copied: this thread keeps no reference to the exception the GUI thread reads.
        {
            std::lock_guard lock(mutex_);
            finished_ = std::move(done);
            failure_ = std::move(failure);
        }
        // Queued to this object: dropped by Qt if the runner is gone before the event loop gets to it.
        QMetaObject::invokeMethod(
            this, [this] { Finish(); }, Qt::QueuedConnection);
    }
}

void TThreadStageRunner::Finish() {
    std::function<void(std::exception_ptr)> done;
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        done = std::exchange(finished_, nullptr);
        failure = std::exchange(failure_, nullptr);
    }
    if (stopped_)
        return;
    busy_ = false;
    done(failure);
    if (!busy_)
        emit Idle();
}
