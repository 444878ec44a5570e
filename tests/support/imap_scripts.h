#pragma once

// Scripted dialogues of an IMAP server, for the client's and the watch's tests against scripted servers:
// the login, the scan's FETCH responses and the IDLE, and a server whose count and FETCH disagree.
#include "support/scripted_server.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace imap_scripts {

using scripted::Expect;
using scripted::Join;
using scripted::Say;
using scripted::Script;

inline const std::string Greeting = "* OK [CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN] ready\r\n";
inline const std::string ScanItems = "(RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)])";
inline const std::string ScanCommand = "UID FETCH 1:* " + ScanItems;

// The scan on a kept connection: only the UIDs above `highest`, the highest one it read before.
inline std::string NewScanCommand(int highest) {
    return "UID FETCH " + std::to_string(highest + 1) + ":* " + ScanItems;
}

inline std::string Tag(int number) {
    return "P" + std::to_string(number);
}

// Greeting, LOGIN and EXAMINE of a mailbox of `exists` messages; the scan's command comes as P3.
inline Script LoginWith(int exists, const std::string& greeting = Greeting, const std::string& user = "eva",
                        const std::string& password = "tajne heslo") {
    return {Say(greeting), Expect("P1 LOGIN \"" + user + "\" \"" + password + "\""),
            Say("P1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"), Expect("P2 EXAMINE INBOX"),
            Say("* FLAGS (\\Answered \\Seen)\r\n* " + std::to_string(exists) +
                " EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\nP2 OK [READ-ONLY] Examine completed\r\n")};
}

inline std::string Header(const std::string& subject) {
    return "From: eva@example.cz\r\nDate: Sat, 23 Sep 2000 13:43:55 +0200\r\nSubject: " + subject +
           "\r\n\r\n";
}

// One FETCH response with the header as a literal; the UID is 100 + number unless given.
inline std::string Fetched(int number, const std::string& subject, int size = 1234, int uid = 0) {
    const std::string header = Header(subject);
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid ? uid : 100 + number) +
           " RFC822.SIZE " + std::to_string(size) + " BODY[HEADER.FIELDS (FROM DATE MESSAGE-ID SUBJECT)] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

// NOOP and IDLE go out together; the server answers both.
inline Script IdleBegins(int noop, int idle) {
    return {Expect(Tag(noop) + " NOOP"), Expect(Tag(idle) + " IDLE"), Say(Tag(noop) + " OK\r\n+ idling\r\n")};
}

// A server whose count and FETCH disagree: EXAMINE says `Exists`, and every FETCH brings `Fetched` (some
// of the messages 1 to 3, each of 1234 bytes) and ends with `End` after its tag. Each push in IDLE then
// announces one message more than the server ever announced; push n, if it delivers, brings its message in
// every later FETCH as message 4, 5 and so on, subject "Push<n>", PushSize(n) bytes; one that does not
// leaves the FETCH as it was.
inline int PushSize(std::size_t push) {
    return static_cast<int>(1000 * (push + 1) + 234); // "2kB" in a notice for the first
}

struct TContradiction {
    const char* Name;
    int Exists;
    std::string Fetched;
    std::string End;
    std::vector<std::string> Subjects; // of the messages the first FETCH delivers
};

inline std::vector<TContradiction> Contradictions() {
    return {
        {"a tagged NO after partial data",
         3,
         Fetched(1, "Jedna") + Fetched(2, "Dva"),
         "NO [SERVERBUG] message 3 could not be read\r\n",
         {"Jedna", "Dva"}},
        {"EXISTS far larger than the FETCH returns",
         50000,
         Fetched(1, "Jedna") + Fetched(2, "Dva") + Fetched(3, "Tri"),
         "OK done\r\n",
         {"Jedna", "Dva", "Tri"}},
        {"an EXISTS in the FETCH that the FETCH does not fill",
         2,
         "* 3 EXISTS\r\n" + Fetched(1, "Jedna") + Fetched(2, "Dva"),
         "OK done\r\n",
         {"Jedna", "Dva"}},
    };
}

// The dialogue of such a server from the greeting to the go-ahead of the IDLE after the last push's scan:
// every command the client may send, in order, and no other. Each push costs the client exactly NOOP, IDLE,
// DONE, NOOP and the FETCH. `next` becomes the tag number of the command after that last IDLE.
inline Script ContradictingServer(const TContradiction& server, const std::vector<bool>& pushDelivers,
                                  int& next, const std::string& user = "eva",
                                  const std::string& password = "tajne heslo") {
    Script script = Join({LoginWith(server.Exists, Greeting, user, password),
                          {Expect("P3 " + ScanCommand), Say(server.Fetched + "P3 " + server.End)}});
    next = 4;
    uint64_t count = static_cast<uint64_t>(std::max(server.Exists, 3));
    std::string delivered;
    int message = 3;
    for (std::size_t push = 0; push < pushDelivers.size(); ++push) {
        if (pushDelivers[push])
            delivered += Fetched(++message, "Push" + std::to_string(push + 1), PushSize(push + 1));
        script = Join({script,
                       IdleBegins(next, next + 1),
                       {Say("* " + std::to_string(++count) + " EXISTS\r\n"), Expect("DONE"),
                        Say(Tag(next + 1) + " OK\r\n"), Expect(Tag(next + 2) + " NOOP"),
                        Say(Tag(next + 2) + " OK\r\n"), Expect(Tag(next + 3) + " " + ScanCommand),
                        Say(server.Fetched + delivered + Tag(next + 3) + " " + server.End)}});
        next += 4;
    }
    script = Join({script, IdleBegins(next, next + 1)});
    next += 2;
    return script;
}

} // namespace imap_scripts
