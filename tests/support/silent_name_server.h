#pragma once

#include <chrono>
#include <string>
#include <vector>

// A name server that takes every query and never answers: UDP port 53 on 127.0.0.1, which the private
// /etc/resolv.conf of scripts/mail-servers names. Only there (it needs the private network and root); a
// lookup of a name that is not in /etc/hosts then waits as long as the resolver's own retries last. When
// it goes, it answers every query it took with "no such name", so that lookups given up by the code under
// test end then instead of lingering into the next test.
class TSilentNameServer {
public:
    // A name that only a name server could know.
    static constexpr const char* kUnknownHost = "mail.pipster-silent.test";

    // Throws std::runtime_error when the port cannot be taken.
    TSilentNameServer();
    ~TSilentNameServer();
    TSilentNameServer(const TSilentNameServer&) = delete;
    TSilentNameServer& operator=(const TSilentNameServer&) = delete;

    // Waits at most `limit` for a query and takes those that came; true when one came.
    bool WaitForQuery(std::chrono::milliseconds limit);

private:
    struct Query {
        std::string bytes;
        std::string from; // the sender's socket address
    };
    void TakeQueries();

    int socket_ = -1;
    std::vector<Query> taken_;
};
