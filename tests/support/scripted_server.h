#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A loopback server that plays scripted dialogues, for the replies a real server never gives. It listens on
// an ephemeral port of 127.0.0.1 and takes one connection per script, in order. Each script is a list of
// steps; after the last step it waits for the client to close, and anything the client still sends is a
// deviation. Finish() tells whether every script was played exactly.
namespace scripted {

struct Step {
    enum class Kind { Say, SayBytewise, Expect, ExpectPrefix, Hangup, Stall };
    Kind kind;
    std::string text;
};

inline Step Say(std::string bytes) {
    return {Step::Kind::Say, std::move(bytes)};
}
// Sends each byte in its own write, so that the client receives the reply in pieces.
inline Step SayBytewise(std::string bytes) {
    return {Step::Kind::SayBytewise, std::move(bytes)};
}
// Expects the client to send exactly this line followed by CR LF.
inline Step Expect(std::string line) {
    return {Step::Kind::Expect, std::move(line)};
}
// Expects a line (CR LF ended) that begins with this text.
inline Step ExpectPrefix(std::string prefix) {
    return {Step::Kind::ExpectPrefix, std::move(prefix)};
}
// Closes the connection at once; the script ends here.
inline Step Hangup() {
    return {Step::Kind::Hangup, {}};
}
// Says nothing more and keeps the connection open until the client gives up and closes it.
inline Step Stall() {
    return {Step::Kind::Stall, {}};
}

using Script = std::vector<Step>;

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Script> connections);
    ~ScriptedServer();

    uint16_t Port() const;
    // Waits until every script has been played (at most a few seconds) and returns the first deviation,
    // or an empty text when the client followed every script and closed each connection.
    std::string Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace scripted
