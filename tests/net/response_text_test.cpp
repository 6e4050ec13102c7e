// The response text: grows by whole rows, drops its oldest rows past its budget, and counts
// what it took in and let go so that a view can follow it.
#include <gtest/gtest.h>

#include <string>

#include "HexDump.h"
#include "ResponseText.h"

namespace korvanel::test {
namespace {

// Row `i` of a made-up dump: 64 characters naming the row, then CR LF.
std::string Row(std::size_t i) {
    std::string row = std::to_string(i);
    row.resize(kHexDumpRowLength - 2, '.');
    return row + "\r\n";
}

std::string Rows(std::size_t from, std::size_t to) {
    std::string rows;
    for (std::size_t i = from; i < to; ++i) {
        rows += Row(i);
    }
    return rows;
}

TEST(ResponseText, StartsEmptyAndKeepsEverythingWithinItsBudget) {
    ResponseText text(100);
    EXPECT_TRUE(text.Text().empty());
    EXPECT_EQ(text.Appended(), 0u);
    text.Append(Rows(0, 60));
    text.Append("");
    text.Append(Rows(60, 100));
    EXPECT_EQ(text.Text(), Rows(0, 100));
    EXPECT_EQ(text.Appended(), 100 * kHexDumpRowLength);
    EXPECT_EQ(text.Dropped(), 0u);
}

TEST(ResponseText, PastItsBudgetDropsTheOldestWholeRowsDownToSevenEighths) {
    ResponseText text(64);
    text.Append(Rows(0, 64));
    text.Append(Row(64));  // one row over: keep 56 rows, the newest
    EXPECT_EQ(text.Text(), Rows(9, 65));
    EXPECT_EQ(text.Dropped(), 9 * kHexDumpRowLength);
    EXPECT_EQ(text.Appended(), 65 * kHexDumpRowLength);
    // What a follower saw plus what was added, minus what was dropped, is the text.
    EXPECT_EQ(text.Appended() - text.Dropped(), text.Text().size());
}

TEST(ResponseText, GrowsFarPastItsFirstAllocationWithoutLosingAByte) {
    ResponseText text;
    std::string expected;
    for (std::size_t i = 0; i < 100000; ++i) {  // about 6.6 MB: several growths
        const std::string row = Row(i);
        char* at = text.Reserve(row.size());
        row.copy(at, row.size());
        text.Commit(row.size());
        expected += row;
    }
    EXPECT_EQ(text.Text().size(), expected.size());
    EXPECT_TRUE(text.Text() == expected);
    EXPECT_EQ(text.Dropped(), 0u);
}

TEST(ResponseText, EveryTextHasItsOwnId) {
    ResponseText first;
    ResponseText second;
    EXPECT_NE(first.Id(), second.Id());
}

}  // namespace
}  // namespace korvanel::test
