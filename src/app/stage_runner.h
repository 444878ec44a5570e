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

// Runs each stage on the caller's thread, then its continuation: the cycle as one blocking call.
class TInlineStageRunner final : public TStageRunner {
public:
    void Run(std::function<void()> stage, std::function<void(std::exception_ptr)> done) override {
        std::exception_ptr failure;
        try {
            stage();
        } catch (...) {
            failure = std::current_exception();
        }
        done(failure);
    }
};
