#pragma once

#include <string>
#include <string_view>

// Only one Pipster watches from one folder: two would send every notice twice and write the same data.dat.
// The lock is an advisory lock (flock) on the folder itself, so it needs no file of its own and works in a
// read-only folder too; the system drops it when the process ends in any way, so a crash leaves no stale
// lock behind.
class TFolderLock {
public:
    // Takes the lock of `appDir` if no other holder has it; never waits.
    explicit TFolderLock(const std::string& appDir);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Another process (or another lock in this one) holds the folder. A folder that cannot be opened or
    // locked at all is no reason to stay away: then nobody holds it.
    bool HeldElsewhere() const { return heldElsewhere_; }

private:
    int folder_ = -1;
    bool heldElsewhere_ = false;
};

// The message box of a second Pipster started in the folder of a running one, before it ends (UTF-8; \r is
// a CR).
inline constexpr std::string_view AlreadyWatchingText =
    "V této složce už Pipster běží a hlídá poštu !!!\r\rDruhá kopie aplikace se nyní ukončí.";
inline constexpr std::string_view AlreadyWatchingCaption = "Pipster už běží !";
