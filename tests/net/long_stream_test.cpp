// SPDX-License-Identifier: MIT
// Replies without end: a peer that streams a gibibyte, and counts that pass the 32-bit
// limits. Every byte is counted, shown chunk by chunk and captured, while the response text
// keeps to its budget and the process to a bounded size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AnsiText.h"
#include "HexDump.h"
#include "ResponseText.h"
#include "net/CheckedClientTransfer.h"
#include "net/NetTestSupport.h"
#include "net/StreamCheck.h"
#include "net/StreamPeer.h"

namespace korvanel {
namespace {

using test::Done;
using test::OpKind;
using test::Receiving;
using test::RecordedOp;
using test::ReplyDone;
using test::ShapeTail;
using test::StreamEnd;
using test::Utf8;

constexpr char16_t kRequest[] = u"GET /endless HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// The long reply: a gibibyte, sixteen times what the response text keeps. Under
// ThreadSanitizer, which makes the handling of every byte many times slower, a quarter of it
// (still four times what the text keeps, every chunk checked the same way) keeps the test
// within a few minutes.
constexpr std::uint64_t kLongReply = test::kThreadSanitizer ? kGiB / 4 : kGiB;
// A long reply under a sanitizer on a loaded two-core machine takes minutes.
constexpr auto kLongReplyLimit = std::chrono::milliseconds(600000);
constexpr auto kRequestLimit = std::chrono::milliseconds(60000);
constexpr std::uint64_t kBudgetChars = kResponseTextBudgetRows * kHexDumpRowLength;
// The process during a long reply: the response text's budget and its room to grow, far
// below the gibibyte that goes through it.
constexpr long long kResidentLimitKiB = 1536 * 1024;
constexpr std::size_t kResidentSampleViews = 4096;

std::size_t WireLength(std::u16string_view text) {
    return ToWireBytes(text).size();
}

// The count and the end of a reply of `total` bytes, as Shape() writes them.
std::string ReceivingShape(std::uint64_t total) {
    return Receiving(static_cast<std::int64_t>(total));
}
std::string DoneShape(std::uint64_t total) {
    return Done(static_cast<std::int64_t>(total));
}

TEST(LongStream, AGibibyteReplyIsCountedShownAndCapturedWithinBoundedMemory) {
    constexpr std::uint64_t kSeed = 0x619;
    const test::TempDir dir;
    const std::string capture = dir.File("my.html");
    test::StreamPeer peer({.seed = kSeed,
                           .bytes = kLongReply,
                           .requestBytes = WireLength(kRequest),
                           .end = StreamEnd::kClose,
                           .limit = kLongReplyLimit});
    // The process's size is sampled while the reply streams, the last time at its final
    // chunk, when the response text is at its largest; and once more at the end.
    long long largestResidentKiB = 0;
    std::size_t views = 0;
    test::CheckedClientTransfer client(capture, kSeed, 0, [&](const RecordedOp& op) {
        if (op.kind == OpKind::kResponse && ++views % kResidentSampleViews == 0) {
            largestResidentKiB = std::max(largestResidentKiB, test::ResidentKiB());
        }
        if (op.kind == OpKind::kStatus &&
            op.fact == BytesReceived{static_cast<std::int64_t>(kLongReply)}) {
            largestResidentKiB = std::max(largestResidentKiB, test::ResidentKiB());
        }
    });

    ASSERT_TRUE(
        client.Transfer().RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kLongReplyLimit));

    const long long residentKiB = test::ResidentKiB();
    RecordProperty("resident_KiB_at_end", std::to_string(residentKiB));
    RecordProperty("resident_KiB_largest", std::to_string(largestResidentKiB));
    RecordProperty("views", std::to_string(client.Window().CountOf(OpKind::kResponse)));
    RecordProperty("largest_view", std::to_string(client.Window().LargestView()));
    EXPECT_EQ(client.Window().Status(), ReplyDone(static_cast<std::int64_t>(kLongReply)));
    EXPECT_EQ(ShapeTail(client.Window().Ops(), 4),
              (std::vector<std::string>{ReceivingShape(kLongReply), DoneShape(kLongReply),
                                        "submit:on", "end"}))
        << test::Describe(client.Window().Ops());
    client.ExpectChecked(kLongReply, kBudgetChars);
    EXPECT_GT(client.Window().LargestView(), kBudgetChars / 2) << "the text grew to its budget";
    EXPECT_EQ(test::CompareWithPattern(capture, kSeed, kLongReply), "");
    EXPECT_GT(largestResidentKiB, 0);
    EXPECT_LT(largestResidentKiB, kResidentLimitKiB);
    EXPECT_LT(residentKiB, kResidentLimitKiB);
    client.ExpectIdle();
}

struct CountCase {
    const char* name;
    std::int64_t countBefore;  // set while the request is sent, before the first chunk
};

class LargeCount : public ::testing::TestWithParam<CountCase> {};

// The count is 64 bits wide: a reply that carries it past 2^31 or 2^32 reports the whole sums
// in every count and at its end.
TEST_P(LargeCount, CountsCarryTheWholeSum) {
    constexpr std::uint64_t kSeed = 0xC0;
    constexpr std::uint64_t kBytes = 256 * 1024;
    const std::int64_t before = GetParam().countBefore;
    const test::TempDir dir;
    const std::string capture = dir.File("my.html");
    test::StreamPeer peer({.seed = kSeed,
                           .bytes = kBytes,
                           .requestBytes = WireLength(kRequest),
                           .end = StreamEnd::kClose});
    // The run's count starts at 0; it is set here once the request is out, before the first
    // chunk is counted (under the window lock, while the request's run is held).
    test::CheckedClientTransfer client(
        capture, kSeed, before, [before, &client](const RecordedOp& op) {
            if (op.kind == OpKind::kStatus && op.fact == Phase::kRequestSent) {
                client.Transfer().State().m_hClientThread->nReceived = before;
            }
        });

    ASSERT_TRUE(
        client.Transfer().RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kRequestLimit));

    const auto after = static_cast<std::uint64_t>(before) + kBytes;
    EXPECT_EQ(client.Window().Status(), ReplyDone(static_cast<std::int64_t>(after)));
    EXPECT_EQ(
        ShapeTail(client.Window().Ops(), 4),
        (std::vector<std::string>{ReceivingShape(after), DoneShape(after), "submit:on", "end"}))
        << test::Describe(client.Window().Ops());
    // Every receiving text in between grew by its chunk (the checker reads each one).
    client.ExpectChecked(kBytes, kBudgetChars);
    EXPECT_EQ(client.Checked([](const test::DumpChecker& d) { return d.LastCount(); }),
              static_cast<std::int64_t>(after));
    EXPECT_EQ(test::CompareWithPattern(capture, kSeed, kBytes), "");
    client.ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LargeCount,
    ::testing::Values(CountCase{"PastTwoToThe31", (std::int64_t{1} << 31) - 100000},
                      CountCase{"PastTwoToThe32", (std::int64_t{1} << 32) - 100000},
                      CountCase{"PastTwoToThe53", (std::int64_t{1} << 53) - 100000}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace korvanel
