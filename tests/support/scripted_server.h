#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// A loopback server that plays scripted dialogues, for the replies a real server never gives. It listens on
// 127.0.0.1 (or another address it is given), on an ephemeral port or on the port it is given, and takes one
// connection per script, in order. Each script is a list of steps; after the last step it waits for the
// client to close, and anything the client still sends is a deviation. Finish() tells whether every script
// was played exactly.
// Given a certificate, it speaks TLS: from the first byte of every connection, or from a StartTls() step on.
// Every step then works as it does in plain text, over TLS; Hangup closes without a TLS goodbye
// (close_notify), as a server that drops the connection does. A handshake the client breaks off (it does
// not trust the certificate, say) is a deviation that says why, unless the script expects it.
namespace scripted {

struct Step {
    enum class Kind {
        Say,
        SayBytewise,
        SayForever,
        Trickle,
        Expect,
        ExpectPrefix,
        Hangup,
        Reset,
        Stall,
        StartTls,
        ExpectHandshakeFailure
    };
    Kind kind;
    std::string text;
    std::chrono::milliseconds pause{};
};

inline Step Say(std::string bytes) {
    return {Step::Kind::Say, std::move(bytes)};
}
// Sends each byte in its own write (over TLS: its own record), so that the client receives the reply in
// pieces; with a pause, waits that long before each byte.
inline Step SayBytewise(std::string bytes, std::chrono::milliseconds pause = {}) {
    return {Step::Kind::SayBytewise, std::move(bytes), pause};
}
// Sends the bytes again and again until the client closes the connection, waiting `pause` after each
// time; the script ends here.
inline Step SayForever(std::string bytes, std::chrono::milliseconds pause = {}) {
    return {Step::Kind::SayForever, std::move(bytes), pause};
}
// Sends the bytes one at a time, one every `pause`, again and again until the client closes the
// connection; the script ends here.
inline Step Trickle(std::string bytes, std::chrono::milliseconds pause) {
    return {Step::Kind::Trickle, std::move(bytes), pause};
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
// Resets the connection at once (the client sees ECONNRESET, not an orderly end); the script ends here.
inline Step Reset() {
    return {Step::Kind::Reset, {}};
}
// Says nothing more and keeps the connection open until the client gives up and closes it.
inline Step Stall() {
    return {Step::Kind::Stall, {}};
}

// Does the server's side of the TLS handshake here (after the reply to STARTTLS, say); the steps after it
// go over TLS. Bytes the client sent before the handshake and the server has not read are a deviation.
inline Step StartTls() {
    return {Step::Kind::StartTls, {}};
}
// Does the server's side of a TLS handshake that the client must abandon (it does not trust the
// certificate, say); the script ends here. As the first step of a server that speaks TLS from the first
// byte, it takes the place of that handshake.
inline Step ExpectHandshakeFailure() {
    return {Step::Kind::ExpectHandshakeFailure, {}};
}

using Script = std::vector<Step>;

// The parts played one after the other as one dialogue.
inline Script Join(std::initializer_list<Script> parts) {
    Script script;
    for (const Script& part : parts)
        script.insert(script.end(), part.begin(), part.end());
    return script;
}

// The certificate chain the server shows and its private key, both PEM files.
struct TlsFiles {
    std::string certificate;
    std::string key;
};

// Where TLS begins on every connection: at its first byte, or at the script's StartTls() step.
enum class TlsStart { FirstByte, StartTlsStep };

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Script> connections);
    // Listens on 127.0.0.1:`port`, which must be free.
    ScriptedServer(std::vector<Script> connections, uint16_t port);
    // Listens on `address` (dotted, a loopback one such as 127.0.0.3 beside a real server on 127.0.0.1).
    ScriptedServer(std::vector<Script> connections, const std::string& address, uint16_t port);
    // Listens on 127.0.0.1, on an ephemeral port, and speaks TLS with this certificate; throws
    // std::runtime_error when the files do not make one.
    ScriptedServer(std::vector<Script> connections, const TlsFiles& tls, TlsStart start);
    // The same on `address` (a loopback one), on an ephemeral port.
    ScriptedServer(std::vector<Script> connections, const std::string& address, const TlsFiles& tls,
                   TlsStart start);
    ~ScriptedServer();

    uint16_t Port() const;
    // The number of bytes sent to the client so far, over all connections; over TLS, those of the dialogue
    // (the handshake's and the records' own bytes not counted).
    std::size_t BytesSent() const;
    // Waits until every script has been played (at most a few seconds) and returns the first deviation,
    // or an empty text when the client followed every script and closed each connection.
    std::string Finish();

private:
    ScriptedServer(std::vector<Script> connections, const std::string& address, uint16_t port,
                   const TlsFiles* tls, TlsStart start);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace scripted
