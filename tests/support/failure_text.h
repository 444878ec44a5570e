#pragma once

#include "net/errors.h"

#include <string>

// The text of the mail component failure `run` raised, empty when it raised none.
template <typename Run> std::string FailureText(Run run) {
    try {
        run();
    } catch (const ETcpIpError& error) {
        return error.what();
    }
    return {};
}
