/*
 * Checks the rules that tie a gateway to its settings line, to the place where it reads the text,
 * and to the form of phone number it takes. The two operators take six characters and add their
 * own domain, while the two other gateways take a complete mail address and use it unchanged. The
 * tests call plain functions with no shared state, so their order does not matter.
 */
#include "app/gateway.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OperatorLine, EachGatewayHasItsLineAndReadsBackFromIt) {
    // These digits are what the settings file stores, so changing one would give existing files
    // another meaning.
    const std::pair<TOperator, const char*> lines[] = {
        {opEurotel, "1"}, {opPaegas, "0"}, {opOtherSubject, "2"}, {opOtherBody, "3"}};
    for (const auto& [op, line] : lines) {
        EXPECT_EQ(OperatorLine(op), line);
        EXPECT_EQ(OperatorOfLine(line), op) << line;
    }
}

TEST(OperatorOfLine, EveryOtherLineIsPaegas) {
    // The line has to match exactly: "02", "2 " and "1\r" are not read as numbers but fall back to
    // Paegas, as an empty line does.
    for (const char* line : {"", "4", "9", "11", "02", "2 ", " 3", "-1", "+2", "Eurotel", "1\r"})
        EXPECT_EQ(OperatorOfLine(line), opPaegas) << '"' << line << '"';
}

TEST(Gateway, WhereItReadsTheText) {
    EXPECT_TRUE(TextInSubject(opEurotel));
    EXPECT_FALSE(TextInSubject(opPaegas));
    EXPECT_TRUE(TextInSubject(opOtherSubject));
    EXPECT_FALSE(TextInSubject(opOtherBody));
    // The two other gateways differ in where the text goes, so choosing subject or body chooses
    // the gateway.
    EXPECT_EQ(OtherGateway(tpSubject), opOtherSubject);
    EXPECT_EQ(OtherGateway(tpBody), opOtherBody);
    EXPECT_FALSE(IsOtherGateway(opEurotel));
    EXPECT_FALSE(IsOtherGateway(opPaegas));
    EXPECT_TRUE(IsOtherGateway(opOtherSubject));
    EXPECT_TRUE(IsOtherGateway(opOtherBody));
}

TEST(IsMailAddress, TakesOnePlainAddressAndNothingElse) {
    // 64 characters, the "@" and 189 more make 254, the longest address accepted; the table also
    // tries one character more.
    const std::string longest = std::string(64, 'l') + "@" + std::string(189, 'd');
    ASSERT_EQ(longest.size(), MaxMailAddressLength);
    // Beside plain addresses, the table holds forms that mail headers allow, such as display
    // names, quotes, comments and lists, and these must be refused.
    const struct {
        std::string Text;
        bool Address;
    } cases[] = {
        {"420777123456@sms.example.net", true},
        {"+420777123456@sms.example.net", true},
        {"jan.novak@example.cz", true},
        {"o'brien+sms_1-x@mail.example.co.uk", true},
        {"a@b", true},
        {"jan@localhost", true},
        {"!#$%&*/=?^`{|}~@example.cz", true}, // the rest of an atom's characters
        {longest, true},
        {longest + "d", false},
        {"", false},
        {"jan.novak", false},
        {"@example.cz", false},
        {"jan@", false},
        {"jan@novak@example.cz", false},
        {"jan novak@example.cz", false},
        {"jan@example.cz ", false},
        {" jan@example.cz", false},
        {"jan\t@example.cz", false},
        {"jan@exa\rmple.cz", false},
        {"jan@example.cz\n", false},
        {std::string("jan\0@example.cz", 16), false},
        {"jan\x7f@example.cz", false},
        {"<jan@example.cz>", false},
        {"Jan <jan@example.cz>", false},
        {"jan@example.cz,eva@example.cz", false},
        {"\"jan novak\"@example.cz", false},
        {"jan(pozn)@example.cz", false},
        {"jan@[127.0.0.1]", false},
        {"jan;eva@example.cz", false},
        {"jan:eva@example.cz", false},
        {"jan\\@example.cz", false},
        {"nov\xE1k@example.cz", false}, // "á" in Windows-1250
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMailAddress(c.Text), c.Address) << '"' << c.Text << '"';
}

TEST(IsValidPhoneNumber, SixCharactersForTheOperatorsOneAddressForAnotherGateway) {
    for (const TOperator op : {opEurotel, opPaegas}) {
        EXPECT_TRUE(IsValidPhoneNumber(op, "603123"));
        EXPECT_TRUE(IsValidPhoneNumber(op, "abcdef")) << "only the length counts, as it always did";
        EXPECT_FALSE(IsValidPhoneNumber(op, "60312"));
        EXPECT_FALSE(IsValidPhoneNumber(op, "6031234"));
        // An address is no number for an operator, and a number is no address for the others, so
        // switching the gateway can make a stored value invalid.
        EXPECT_FALSE(IsValidPhoneNumber(op, "jan@example.cz"));
    }
    for (const TOperator op : {opOtherSubject, opOtherBody}) {
        EXPECT_TRUE(IsValidPhoneNumber(op, "420777123456@sms.example.net"));
        EXPECT_FALSE(IsValidPhoneNumber(op, "603123"));
        EXPECT_FALSE(IsValidPhoneNumber(op, ""));
    }
}

TEST(GatewayAddress, TheOperatorsDomainOrTheWholeAddress) {
    // The domain is added to an operator's number as it stands; an address for the other gateways
    // comes back unchanged.
    EXPECT_EQ(GatewayAddress(opEurotel, "603123"), "603123@sms.eurotel.cz");
    EXPECT_EQ(GatewayAddress(opPaegas, "603123"), "603123@sms.paegas.cz");
    EXPECT_EQ(GatewayAddress(opOtherSubject, "420777123456@sms.example.net"), "420777123456@sms.example.net");
    EXPECT_EQ(GatewayAddress(opOtherBody, "jan@example.cz"), "jan@example.cz");
}

} // namespace
