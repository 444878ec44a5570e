/*
 * Maps the operator to and from its line in the settings, and builds and checks the address a
 * notice is sent to. For Eurotel and Paegas the phone number becomes the part before a fixed
 * domain; for the two other kinds the same field already holds the whole address.
 */
#include "app/gateway.h"

#include <algorithm>

namespace {

constexpr std::string_view EurotelLine = "1";
constexpr std::string_view PaegasLine = "0";
constexpr std::string_view OtherSubjectLine = "2";
constexpr std::string_view OtherBodyLine = "3";

// The specials of RFC 5322 3.2.3 that may not stand unquoted in an address; "@" is counted apart.
constexpr std::string_view AddressSpecials = "()<>[]:;\\,\"";

// Takes printable ASCII except the space and the specials; control characters and the bytes of
// non-ASCII UTF-8 letters are refused. "@" passes here, so IsMailAddress has to look for a second
// one itself.
bool IsAddressChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x7f && AddressSpecials.find(c) == std::string_view::npos;
}

} // namespace

std::string_view OperatorLine(TOperator op) {
    switch (op) {
    case opEurotel:
        return EurotelLine;
    case opPaegas:
        break;
    case opOtherSubject:
        return OtherSubjectLine;
    case opOtherBody:
        return OtherBodyLine;
    }
    return PaegasLine;
}

TOperator OperatorOfLine(std::string_view line) {
    if (line == EurotelLine)
        return opEurotel;
    if (line == OtherSubjectLine)
        return opOtherSubject;
    if (line == OtherBodyLine)
        return opOtherBody;
    // Any other line, an empty one included, reads as Paegas, matching the fallback of
    // OperatorLine.
    return opPaegas;
}

bool IsOtherGateway(TOperator op) {
    return op == opOtherSubject || op == opOtherBody;
}

bool TextInSubject(TOperator op) {
    return op == opEurotel || op == opOtherSubject;
}

TOperator OtherGateway(TTextPlace place) {
    return place == tpSubject ? opOtherSubject : opOtherBody;
}

bool IsMailAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    // Both sides of the first "@" must be non-empty: "@b" and "a@" fail, "a@b" passes.
    if (text.size() > MaxMailAddressLength || at == 0 || at == std::string_view::npos ||
        at + 1 == text.size())
        return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    return std::ranges::all_of(local, IsAddressChar) && std::ranges::all_of(domain, IsAddressChar) &&
           domain.find('@') == std::string_view::npos;
}

bool IsValidPhoneNumber(TOperator op, std::string_view phoneNumber) {
    return IsOtherGateway(op) ? IsMailAddress(phoneNumber) : phoneNumber.size() == 6;
}

std::string GatewayAddress(TOperator op, std::string_view phoneNumber) {
    std::string address(phoneNumber);
    if (!IsOtherGateway(op)) {
        address += '@';
        address += op == opEurotel ? EurotelSmsDomain : PaegasSmsDomain;
    }
    return address;
}
