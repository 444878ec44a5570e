#pragma once

#include "app/stage_runner.h"

#include <QObject>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Runs each blocking network stage on one worker thread, so that the window paints and takes input while a
// cycle waits on a server, and hands `done` back to the thread that created the runner (the GUI thread)
// through its event loop. The controller starts one stage at a time; a second Run before the first stage's
// `done` is a programming error.
class TThreadStageRunner final : public QObject, public TStageRunner {
    Q_OBJECT

public:
    TThreadStageRunner();
    ~TThreadStageRunner() override;

    void Run(std::function<void()> stage, std::function<void(std::exception_ptr)> done) override;

    // Ends the worker: waits for a running stage to finish (the caller first cancels the network waits with
    // StopWinsock) and drops every `done` not yet run. Later stages are refused. Idempotent.
    void Stop();

    // A stage is running or its `done` has not run yet.
    bool Busy() const { return busy_; }

signals:
    // A `done` has run and started no further stage: the cycle's network work is over.
    void Idle();

private:
    void Work();
    void Finish();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> stage_;                  // guarded by mutex_
    std::function<void(std::exception_ptr)> done_; // guarded by mutex_
    bool stopping_ = false;                        // guarded by mutex_
    bool stopped_ = false;                         // GUI thread only
    bool busy_ = false;                            // GUI thread only
    // Guarded by mutex_: the done of the stage just run, and what that stage raised.
    std::function<void(std::exception_ptr)> finished_;
    std::exception_ptr failure_;
    std::thread worker_;
};
