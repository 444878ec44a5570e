#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The e-mail-to-SMS gateway a notice goes to, and how data.dat names it: line 9 (Operator) says which
// gateway and line 5 (PhoneNumber) the phone there. Everything that reads or writes those two lines, or
// checks what the user gave for them, asks here.

// Eurotel and Paegas take the six digits of the phone at their own mail domain and read the SMS text from
// the Subject and from the body. Another gateway is the whole address the user gives (line 5 holds it),
// reading the text from the Subject or from the body as the user says.
enum TOperator { opEurotel, opPaegas, opOtherSubject, opOtherBody };

// The mail domains of the operators' e-mail-to-SMS gateways.
inline constexpr std::string_view EurotelSmsDomain = "sms.eurotel.cz";
inline constexpr std::string_view PaegasSmsDomain = "sms.paegas.cz";

// Line 9 of data.dat for the operator: "1" Eurotel, "0" Paegas, "2" another gateway with the text in the
// Subject, "3" another gateway with the text in the body.
std::string_view OperatorLine(TOperator op);
// The operator a line 9 names: exactly "1", "2" or "3" as above; anything else, an empty or missing line
// included, is Paegas, as it always was.
TOperator OperatorOfLine(std::string_view line);

bool IsOtherGateway(TOperator op);
// Whether the gateway reads the SMS text from the Subject; the others read it from the one body line.
bool TextInSubject(TOperator op);

// Where another gateway reads the SMS text, in the order the window offers the two places.
enum TTextPlace { tpSubject, tpBody };
// Another gateway that reads the text at `place`.
TOperator OtherGateway(TTextPlace place);

// The longest address a path may carry (RFC 5321 4.5.3.1.3: 256 octets with the angle brackets).
inline constexpr std::size_t MaxMailAddressLength = 254;
// Whether `text` is one e-mail address, as it goes between the angle brackets of MAIL FROM and RCPT TO
// and bare into a To line: local@domain with one "@", both parts non-empty, at most MaxMailAddressLength
// characters, all of them printable ASCII without spaces and without the characters that would make it
// something else than one plain address (angle brackets, commas, quotes, parentheses, brackets, ":", ";",
// "\"). A Windows-1250 letter is refused too: no server takes it in an address without SMTPUTF8.
bool IsMailAddress(std::string_view text);

// Whether line 5 fits the operator: six characters for Eurotel and Paegas (only the length counts, as it
// always did), one e-mail address (IsMailAddress) for another gateway.
bool IsValidPhoneNumber(TOperator op, std::string_view phoneNumber);

// The address the notice goes to: the phone number at the operator's domain for Eurotel and Paegas, the
// number itself (the address the user gave) for another gateway.
std::string GatewayAddress(TOperator op, std::string_view phoneNumber);
