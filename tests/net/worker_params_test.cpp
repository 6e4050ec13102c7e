// SPDX-License-Identifier: MIT
// A job's parameters, built from the dialog's strings in one place.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "WorkerParams.h"

namespace korvanel {
namespace {

// Each row runs the whole conversion and compares all the fields, so a row about one text also
// pins down what the others become.
TEST(WorkerParams, AClientRequestTakesItsTargetBytesAndWaitFromTheTexts) {
    const struct {
        const char* label;
        // The texts stand in the order host, port, request, data, method, wait in seconds.
        ClientRequestTexts texts;
        HostTextError error;
        // Separate from `error`: the row with a NUL in its host expects kNone there and true here.
        // Its explicit length of 10 keeps the NUL, where a plain literal would end at it.
        bool bUnmatchable;
        // 65616 is 65536 + 80, so its low 16 bits give port 80. A port in the host field, such as
        // 8443, replaces that result.
        std::uint16_t port;
        std::string request;
        // No value means that no data is sent, which differs from sending an empty text. It takes
        // the exact method "POST"; "post" leaves this empty even though data was typed.
        std::optional<std::string> data;
        // Seconds become milliseconds, "5" giving 5000, but "0" and "-7" both give 2000, the same
        // as "2".
        long long firstByteWaitMs;
    } cases[] = {
        {"GET sends no data",
         {u"127.0.0.1", u"8080", u"GET / HTTP/1.0\r\n\r\n", u"a=1", u"GET", u"5"},
         HostTextError::kNone,
         false,
         8080,
         "GET / HTTP/1.0\r\n\r\n",
         std::nullopt,
         5000},
        {"POST, exactly, sends the data",
         {u"localhost", u"80", u"POST / HTTP/1.0\r\n\r\n", u"a=1", u"POST", u"3"},
         HostTextError::kNone,
         false,
         80,
         "POST / HTTP/1.0\r\n\r\n",
         "a=1",
         3000},
        {"another spelling of POST sends none",
         {u"localhost", u"80", u"x", u"a=1", u"post", u"3"},
         HostTextError::kNone,
         false,
         80,
         "x",
         std::nullopt,
         3000},
        {"the host field's port wins, ports keep their low 16 bits",
         {u"http://localhost:8443", u"65616", u"x", u"", u"GET", u"0"},
         HostTextError::kNone,
         false,
         8443,
         "x",
         std::nullopt,
         2000},
        {"the port field's low 16 bits",
         {u"localhost", u"65616", u"x", u"", u"GET", u"-7"},
         HostTextError::kNone,
         false,
         80,
         "x",
         std::nullopt,
         2000},
        {"the request goes up to its first zero, in the locale's bytes",
         {u"localhost", u"80", std::u16string(u"ab\0cd", 5), u"", u"GET", u"2"},
         HostTextError::kNone,
         false,
         80,
         "ab",
         std::nullopt,
         2000},
        {"a NUL in the host is matched by no name",
         {std::u16string(u"local\0host", 10), u"81", u"x", u"", u"GET", u"2"},
         HostTextError::kNone,
         true,
         81,
         "x",
         std::nullopt,
         2000},
        {"a host field that names no host",
         {u"ftp://localhost", u"80", u"x", u"", u"GET", u"2"},
         HostTextError::kUnknownScheme,
         false,
         80,
         "x",
         std::nullopt,
         2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ClientParams params = ReadClientParams(c.texts);
        EXPECT_EQ(params.host.error, c.error);
        EXPECT_EQ(params.bUnmatchable, c.bUnmatchable);
        EXPECT_EQ(params.port, c.port);
        EXPECT_EQ(params.request, c.request);
        EXPECT_EQ(params.data, c.data);
        EXPECT_EQ(params.firstByteWaitMs, c.firstByteWaitMs);
    }
}

TEST(WorkerParams, AListeningPeriodTakesItsPortAndWaitFromTheFields) {
    // The port wraps to 16 bits, so "-1" becomes 65535. The wait keeps its sign, "-3" staying -3,
    // unlike the client's wait, which is raised. Texts without a number, "" and "x", count as 0.
    const struct {
        std::u16string port;
        std::u16string wait;
        std::uint16_t expectedPort;
        std::int32_t expectedWait;
    } cases[] = {
        {u"8000", u"10", 8000, 10},
        {u"65616", u"0", 80, 0},
        {u"-1", u"-3", 65535, -3},
        {u"", u"x", 0, 0},
    };
    for (const auto& c : cases) {
        const ListenParams params = ReadListenParams(c.port, c.wait);
        EXPECT_EQ(params.port, c.expectedPort);
        EXPECT_EQ(params.nWaitSeconds, c.expectedWait);
    }
}

}  // namespace
}  // namespace korvanel
