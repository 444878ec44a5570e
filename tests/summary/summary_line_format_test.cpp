/*
 * Checks that splitting, joining and finding fields in a line separated by \a characters agree
 * with one another. The split cases state the expected fields outright. The join test takes its
 * result back through the split, and the find test uses the split as the reference for each
 * field's position and length. The sixth field runs to the end of the line, so later separators
 * belong to its text.
 */
#include "summary/summary_line_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::string_literals;
using Fields = std::vector<std::string_view>;

Fields FieldsOf(const TSummaryFields& split) {
    // Only the first Count entries of Text are taken, which tells a missing field from an empty
    // one: "a\ab\a" gives three fields, the last of them empty.
    return Fields(split.Text.begin(), split.Text.begin() + static_cast<std::ptrdiff_t>(split.Count));
}

TEST(SummaryLineFormat, SplitCutsAtTheSeparatorsAndKeepsTheSubjectWhole) {
    const struct {
        std::string line;
        Fields fields;
    } cases[] = {
        {"eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz",
         {"eva@x", "23.9.", "13:43:55", "1200", "<id@x>", "Dotaz"}},
        {"eva@x\a23.9.\a13:43:55\a1200\a<id@x>", {"eva@x", "23.9.", "13:43:55", "1200", "<id@x>"}},
        {"a\ab\ac\a1\aid\aSub\aject\a", {"a", "b", "c", "1", "id", "Sub\aject\a"}},
        {"\a\a\a\a", {"", "", "", "", ""}},
        {"no separator", {"no separator"}},
        {"", {""}},
        {"a\ab\a", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        const TSummaryFields split = SplitSummaryLine(c.line);
        EXPECT_EQ(FieldsOf(split), c.fields) << c.line;
        // A field is closed when a separator ends it, so the last one found never is. For "a\ab\a"
        // Count is 3: fields 0 and 1 are closed and field 2 is open.
        for (std::size_t i = 0; i < split.Count; ++i)
            EXPECT_EQ(split.Closed(static_cast<TSummaryField>(i)), i + 1 < split.Count) << c.line;
    }
}

TEST(SummaryLineFormat, JoinLeavesAnEmptySubjectOutAndSplitGivesTheFieldsBack) {
    TSummaryFields fields;
    fields[TSummaryField::Sender] = "eva@x";
    fields[TSummaryField::Date] = "23.9.";
    fields[TSummaryField::Time] = "13:43:55";
    fields[TSummaryField::Size] = "1200";
    fields[TSummaryField::MessageId] = "<id@x>";
    EXPECT_EQ(JoinSummaryLine(fields), "eva@x\a23.9.\a13:43:55\a1200\a<id@x>");
    fields[TSummaryField::Subject] = "Dotaz\ana";
    const std::string line = JoinSummaryLine(fields);
    EXPECT_EQ(line, "eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz\ana");
    EXPECT_EQ(SplitSummaryLine(line).Text, fields.Text);
    EXPECT_EQ(JoinSummaryLine({}), "\a\a\a\a") << "five empty fields";
}

TEST(SummaryLineFormat, FindLocatesOneFieldAsSplitDoes) {
    const std::string lines[] = {
        "eva@x\a23.9.\a13:43:55\a1200\a<id@x>\aDotaz", "a\ab\ac\a77", "a\ab\ac\a", "a\ab\ac", "\a\a\a\a", ""};
    for (const std::string& line : lines) {
        const TSummaryFields split = SplitSummaryLine(line);
        for (std::size_t i = 0; i < SummaryFieldCount; ++i) {
            const auto field = static_cast<TSummaryField>(i);
            const TFieldSpan span = FindSummaryField(line, field);
            if (!split.Has(field)) {
                EXPECT_EQ(span.Start, std::string_view::npos) << line << " field " << i;
                continue;
            }
            ASSERT_NE(span.Start, std::string_view::npos) << line << " field " << i;
            EXPECT_EQ(std::string_view(line).substr(span.Start, span.Length), split[field])
                << line << " " << i;
            // Comparing the text is not enough: in "\a\a\a\a" all five fields are empty, and only
            // their address in the line tells them apart.
            EXPECT_EQ(line.data() + span.Start, split[field].data()) << line << " " << i;
        }
    }
}

} // namespace
