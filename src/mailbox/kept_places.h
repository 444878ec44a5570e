#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The messages of a mailbox's last scan that are still in the mailbox, by their place in that scan, as the
// server removes them by message number (IMAP's EXPUNGE: the n-th message still there); or those of a FETCH
// as it runs, places added as its messages come. Each removal, addition and look-up takes a few steps
// whatever the mailbox holds: a server that expunges thousands of messages at once costs no more than their
// number.
class TKeptPlaces {
public:
    // `count` places, every message still there.
    void Reset(std::size_t count);
    // `count` places more after the last, their messages there.
    void Append(std::size_t count);
    void Clear() { Reset(0); }
    // The messages still there.
    std::size_t Size() const { return size_; }
    // The place of the `number`-th message still there (1 for the first, at most Size()).
    uint32_t PlaceOf(std::size_t number) const;
    // Removes the `number`-th message still there; false where there is none such.
    bool Remove(std::size_t number);
    // Replaces `places` with the places of the messages still there, in their order.
    void Places(std::vector<uint32_t>& places) const;

private:
    // A Fenwick tree over the places: how many messages are still there in each range it covers. Empty
    // while none was removed, when the n-th message is at place n - 1.
    std::vector<uint32_t> tree_;
    std::size_t places_ = 0;
    std::size_t size_ = 0;

    void BuildTree();
};
