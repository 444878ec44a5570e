/*
 * Checks what TFolderLock reports through HeldElsewhere against a lock in the same process, a lock
 * in a forked child that is killed, and a folder that does not exist. The fixture gives each test
 * a fresh temporary directory. TLockHolder's constructor blocks until the child reports over a
 * pipe, so a test can try the lock at once, without sleeping.
 */
#include "app/folder_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class FolderLockTest : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (std::filesystem::temp_directory_path() / "pipster-lock-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in name's own buffer, so Dir is copied only afterwards.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        Dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    std::string Dir;
};

// A process that takes the lock of `dir`, says so through a pipe and then waits until it is killed.
class TLockHolder {
public:
    explicit TLockHolder(const std::string& dir) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const TFolderLock lock(dir);
            const char taken = lock.HeldElsewhere() ? 'n' : 'y';
            if (write(ready[1], &taken, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        // With this copy of the write end closed, a child that dies before writing makes the read
        // below return 0 rather than block forever.
        close(ready[1]);
        char taken = 0;
        took_ = read(ready[0], &taken, 1) == 1 && taken == 'y';
        close(ready[0]);
    }
    ~TLockHolder() { Kill(); }

    bool Took() const { return took_; }

    // Ends it as a crash would, without any clean-up of its own.
    void Kill() {
        // The destructor comes here again after an explicit Kill; pid_ is then -1, which kill
        // would take as every process it may signal.
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        // Returns once the child has ended, so its descriptors are closed before a test tries the
        // lock again.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool took_ = false;
};

} // namespace

TEST_F(FolderLockTest, OnlyTheFirstHolderOfAFolderHasIt) {
    std::optional<TFolderLock> first(std::in_place, Dir);
    EXPECT_FALSE(first->HeldElsewhere());
    EXPECT_TRUE(TFolderLock(Dir).HeldElsewhere());
    EXPECT_TRUE(TFolderLock(Dir + "/.").HeldElsewhere()) << "the same folder by another name";
    const std::string other = Dir + "/other";
    std::filesystem::create_directory(other);
    EXPECT_FALSE(TFolderLock(other).HeldElsewhere());

    first.reset();
    EXPECT_FALSE(TFolderLock(Dir).HeldElsewhere()) << "released with its holder";
}

TEST_F(FolderLockTest, AnotherProcessHoldsItUntilItEndsEvenByACrash) {
    TLockHolder holder(Dir);
    ASSERT_TRUE(holder.Took());
    EXPECT_TRUE(TFolderLock(Dir).HeldElsewhere());
    holder.Kill();
    EXPECT_FALSE(TFolderLock(Dir).HeldElsewhere());
}

TEST_F(FolderLockTest, AFolderThatCannotBeOpenedIsHeldByNobody) {
    EXPECT_FALSE(TFolderLock(Dir + "/missing").HeldElsewhere());
}
