/*
 * Keeps the folder's descriptor open as long as the object lives, because closing it gives up the
 * lock.
 */
#include "app/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

TFolderLock::TFolderLock(const std::string& appDir) {
    // An empty name means the root, as CurrentAppDir returns it.
    folder_ = ::open(appDir.empty() ? "/" : appDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return;
    int locked;
    do
        locked = ::flock(folder_, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    heldElsewhere_ = locked != 0 && errno == EWOULDBLOCK;
}

TFolderLock::~TFolderLock() {
    if (folder_ >= 0)
        ::close(folder_);
}
