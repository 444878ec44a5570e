#pragma once

#include "app/stage_runner.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

// A stage runner that holds every stage the controller hands it until the test lets it go, so that a test
// can act at any point of a cycle: before a stage runs, while it runs (on a thread of its own, where the
// stage may also pause itself, from a trace hook say), and after it ran but before the controller hears of
// it. The controller's side (Run and every `done`) stays on the test's thread.
class THeldStageRunner final : public TStageRunner {
public:
    ~THeldStageRunner() override {
        if (thread_.joinable()) {
            Resume();
            thread_.join();
        }
    }

    void Run(std::function<void()> stage, std::function<void(std::exception_ptr)> done) override {
        held_.push_back({std::move(stage), std::move(done)});
    }

    // Stages handed over whose `done` has not run, the one begun included.
    std::size_t Held() const { return held_.size(); }

    // Runs the first held stage here; its `done` waits for Finish.
    void RunStage() {
        Begin();
        result_ = RunCatching(held_.front().stage);
        ended_ = true;
    }

    // Starts the first held stage on a thread of its own and returns at once.
    void RunStageInBackground() {
        Begin();
        background_ = true;
        thread_ = std::thread([this, stage = held_.front().stage] {
            const std::exception_ptr result = RunCatching(stage);
            std::lock_guard lock(mutex_);
            result_ = result;
            ended_ = true;
            changed_.notify_all();
        });
    }

    // Runs the first held stage in the background until it pauses or ends; true when it paused.
    bool RunStageUntilPaused() {
        RunStageInBackground();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return paused_ || ended_; });
        return paused_ && !ended_;
    }

    // Called by a stage running in the background: it stops here until Finish. Elsewhere, and a second time
    // in one stage, it does nothing.
    void Pause() {
        if (!background_)
            return;
        std::unique_lock lock(mutex_);
        if (paused_)
            return;
        paused_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return resumed_; });
    }

    // Lets a paused stage go on, waits for the begun stage to end and hands its result to its `done`.
    void Finish() {
        if (!begun_)
            throw std::logic_error("no stage has begun");
        if (background_) {
            Resume();
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return ended_; });
            }
            thread_.join();
        }
        begun_ = background_ = false;
        std::function<void(std::exception_ptr)> done = std::move(held_.front().done);
        held_.pop_front();
        done(result_); // may hand over the next stage
    }

    // The first held stage and its `done`, here.
    void Release() {
        RunStage();
        Finish();
    }

    // Releases stages, those the released ones hand over included, until none is held.
    void ReleaseAll() {
        while (!held_.empty())
            Release();
    }

private:
    struct THeld {
        std::function<void()> stage;
        std::function<void(std::exception_ptr)> done;
    };

    void Begin() {
        if (held_.empty() || begun_)
            throw std::logic_error(held_.empty() ? "no stage is held" : "a stage has begun already");
        begun_ = true;
        std::lock_guard lock(mutex_);
        result_ = nullptr;
        paused_ = resumed_ = ended_ = false;
    }

    void Resume() {
        std::lock_guard lock(mutex_);
        resumed_ = true;
        changed_.notify_all();
    }

    std::deque<THeld> held_;
    bool begun_ = false;
    bool background_ = false; // written before the stage's thread starts and after it has ended
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::exception_ptr result_; // the rest guarded by mutex_ while a stage runs in the background
    bool paused_ = false;
    bool resumed_ = false;
    bool ended_ = false;
};
