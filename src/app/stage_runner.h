#pragma once

#include <exception>
#include <functional>

// Runs the blocking network stages of a watch cycle. `stage` may run on another thread; `done` runs on the
// controller's thread once `stage` has finished, with the exception it raised, or none. The controller
// starts one stage at a time and touches nothing a running stage uses, so a stage needs no locks.
class TStageRunner {
public:
    virtual ~TStageRunner() = default;
    virtual void Run(std::function<void()> stage, std::function<void(std::exception_ptr)> done) = 0;
};

// Runs a stage and gives back what it raised, or none: what a runner hands to `done`.
inline std::exception_ptr RunCatching(const std::function<void()>& stage) {
    try {
        stage();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Runs each stage on the caller's thread, then its continuation: the cycle as one blocking call.
class TInlineStageRunner final : public TStageRunner {
public:
    void Run(std::function<void()> stage, std::function<void(std::exception_ptr)> done) override {
        done(RunCatching(stage));
    }
};
