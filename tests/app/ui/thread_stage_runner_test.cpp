#include "app/ui/thread_stage_runner.h"
#include "mailbox/pop3.h"
#include "net/tcpip.h"
#include "support/scripted_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs the event loop until the runner has no stage left.
void WaitUntilIdle(TThreadStageRunner& runner) {
    if (!runner.Busy())
        return;
    QEventLoop loop;
    QObject::connect(&runner, &TThreadStageRunner::Idle, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(ThreadStageRunner, StagesRunOnOneWorkerAndDoneOnTheCallersThread) {
    TThreadStageRunner runner;
    const QThread* gui = QThread::currentThread();
    std::vector<std::thread::id> stageThreads;
    std::vector<const QThread*> doneThreads;
    int idles = 0;
    QObject::connect(&runner, &TThreadStageRunner::Idle, [&] { ++idles; });

    // Two stages chained the way the controller chains them: the second starts in the first one's done.
    runner.Run([&] { stageThreads.push_back(std::this_thread::get_id()); },
               [&](std::exception_ptr failure) {
                   EXPECT_FALSE(failure);
                   doneThreads.push_back(QThread::currentThread());
                   runner.Run([&] { stageThreads.push_back(std::this_thread::get_id()); },
                              [&](std::exception_ptr) { doneThreads.push_back(QThread::currentThread()); });
               });
    EXPECT_TRUE(runner.Busy());
    WaitUntilIdle(runner);

    ASSERT_EQ(stageThreads.size(), 2u);
    EXPECT_NE(stageThreads[0], std::this_thread::get_id());
    EXPECT_EQ(stageThreads[0], stageThreads[1]);
    EXPECT_EQ(doneThreads, (std::vector<const QThread*>{gui, gui}));
    EXPECT_EQ(idles, 1); // only after the last stage of the chain
    EXPECT_FALSE(runner.Busy());
}

TEST(ThreadStageRunner, DoneGetsTheStagesException) {
    TThreadStageRunner runner;
    std::string what;
    runner.Run([] { throw std::runtime_error("no route"); },
               [&](std::exception_ptr failure) {
                   try {
                       std::rethrow_exception(failure);
                   } catch (const std::runtime_error& e) {
                       what = e.what();
                   }
               });
    WaitUntilIdle(runner);
    EXPECT_EQ(what, "no route");
}

TEST(ThreadStageRunner, EventLoopRunsWhileAStageWaits) {
    // The stage waits for something only the event loop of this thread can give: with the stage on this
    // thread, the test would never end.
    TThreadStageRunner runner;
    std::promise<void> released;
    runner.Run([future = released.get_future().share()] { future.wait(); }, [](std::exception_ptr) {});
    QTimer::singleShot(0, [&] { released.set_value(); });
    WaitUntilIdle(runner);
    EXPECT_FALSE(runner.Busy());
}

// A POP3 client pointed at a scripted server instead of port 110.
class SilentServerPop3 : public T_Pop3 {
public:
    explicit SilentServerPop3(uint16_t port) : T_Pop3(nullptr) {
        Port = port;
        Hostname = "127.0.0.1";
    }
};

TEST(ThreadStageRunner, StopEndsAStageBlockedOnASilentServerAndDropsItsDone) {
    scripted::ScriptedServer server({{scripted::Stall()}});
    SilentServerPop3 pop(server.Port());
    StartWinsock();
    TThreadStageRunner runner;
    std::promise<void> entered;
    std::promise<bool> failed;
    bool doneRan = false;
    runner.Run(
        [&] {
            entered.set_value();
            try {
                pop.Login(); // waits for a greeting that never comes
                failed.set_value(false);
            } catch (...) {
                failed.set_value(true);
                throw;
            }
        },
        [&](std::exception_ptr) { doneRan = true; });
    entered.get_future().wait();

    StopWinsock(); // what the window does on close
    runner.Stop();
    EXPECT_TRUE(failed.get_future().get());
    QCoreApplication::processEvents(); // a done queued before Stop must not run either
    EXPECT_FALSE(doneRan);
    EXPECT_FALSE(runner.Busy());

    // The stop may have come before the connection or during the wait for the greeting; either way the
    // stage failed. Whatever connection is left goes with `pop`, whose goodbye may fail.
    StartWinsock();
}

TEST(ThreadStageRunner, RunAfterStopDoesNothing) {
    TThreadStageRunner runner;
    runner.Stop();
    bool ran = false;
    runner.Run([&] { ran = true; }, [&](std::exception_ptr) { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(runner.Busy());
}

} // namespace
