#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The failures of the mail components. They never show anything; the caller turns them into status texts.
class ETcpIpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A socket could not be created or connected.
class ESocketError : public ETcpIpError {
public:
    explicit ESocketError(uint16_t errorCode) : ETcpIpError("Error creating socket"), ErrorCode(errorCode) {}
    uint16_t ErrorCode;
};

// A server's reply refused or broke the dialogue; the message is the server's reply text.
class EProtocolError : public ETcpIpError {
public:
    EProtocolError(std::string protocol, const std::string& message, uint16_t replyNumber)
        : ETcpIpError(message), ReplyNumber(replyNumber), Protocol(std::move(protocol)) {}
    uint16_t ReplyNumber;
    std::string Protocol;
};
