// SPDX-License-Identifier: MIT
// The window's words for what the transfers report: each fact, each TLS failure's reason, each
// capture note and the TLS field's states, as the status bar shows them, character for
// character; and the lengths that the Len buttons show with escapes on.

#include <QObject>
#include <QString>
#include <QTest>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "QtText.h"
#include "StatusWording.h"
#include "TransferFacts.h"

using korvanel::CaptureOutcome;
using korvanel::CaptureProblem;
using korvanel::HostTextError;
using korvanel::Phase;
using korvanel::RequestEnd;
using korvanel::RequestEnded;
using korvanel::TlsError;
using korvanel::TlsReason;
using korvanel::TransferFact;

namespace {

// One fact and the status bar's text for it.
struct Worded {
    // Rows start with a Phase, a LookedUp, a RequestEnded and so on; each converts to
    // TransferFact, so one table can mix them.
    TransferFact fact;
    const char16_t* text;
};

// The default capture stands for one with nothing to report: Done(3000000000LL) is expected to
// give the total with no note in brackets.
RequestEnded Done(std::int64_t received, CaptureOutcome capture = {}) {
    return {RequestEnd::kDone, received, capture};
}

// `words` is for the reasons that quote a detail, such as kAlert with "handshake failure". The
// kStoreUnreadable cases fill in `store` on the result afterwards.
TlsError Reason(TlsReason reason, std::string words = {}) {
    return {reason, std::move(words), {}};
}

// A failed QCOMPARE returns only from this helper, so the first mismatch ends the table but the
// calling test runs on. The failure is reported at the line below, and only the two printed
// strings tell which row it was.
void CompareEach(const std::vector<Worded>& cases) {
    for (const Worded& c : cases) {
        QCOMPARE(ToQString(korvanel::FactText(c.fact)), QString::fromUtf16(c.text));
    }
}

}  // namespace

// Qt Test runs each private slot as a test of its own. The class holds no members and no init or
// cleanup, so the tests depend neither on each other nor on their order.
class StatusWordingTest : public QObject {
    Q_OBJECT

private slots:
    void eachPhaseHasItsText() {
        // kRequestSent and kDataSent differ only in the bracketed number: a POST reports (1) once
        // the request is out and (2) after its data.
        CompareEach({
            {Phase::kConnecting, u"连接中,请等待..."},
            {Phase::kTlsHandshaking, u"TLS握手中..."},
            {Phase::kTlsVerified, u"TLS握手成功"},
            {Phase::kTlsUnverified, u"TLS握手成功(未验证证书)"},
            {Phase::kRequestSent, u"请求信息发送完毕(1)..."},
            {Phase::kDataSent, u"请求信息发送完毕(2)..."},
            {Phase::kNewConnection, u"新连接到达!"},
            {Phase::kListenEnded, u"监听结束..."},
        });
    }

    // The IDNA form that was looked up follows in brackets; an ASCII name adds nothing.
    void aLookupTellsTheFormAskedFor() {
        // The flag picks success or failure and the string is the looked-up form. An empty string
        // must drop the brackets too, and a failed lookup shows the form just as a successful one
        // does.
        CompareEach({
            {korvanel::LookedUp{true, ""}, u"域名解析成功~"},
            {korvanel::LookedUp{false, ""}, u"域名解析失败"},
            {korvanel::LookedUp{true, "xn--bcher-kva.example"},
             u"域名解析成功~(xn--bcher-kva.example)"},
            {korvanel::LookedUp{false, "xn--fsqu00a.xn--0zwm56d"},
             u"域名解析失败(xn--fsqu00a.xn--0zwm56d)"},
        });
    }

    void eachHostFaultSaysWhy() {
        using korvanel::HostFault;
        // The fault carries only its code, so these texts quote nothing the user typed. Where a
        // part is merely in the wrong place, the text says where it belongs, for example a path in
        // the request line.
        CompareEach({
            {HostFault{HostTextError::kUnknownScheme},
             u"主机名前的协议不受支持,可用 http://、https://、tls://、https+insecure:// 或 "
             u"tls+insecure://"},
            {HostFault{HostTextError::kPath}, u"主机名中不能带路径,路径请写在请求行中"},
            {HostFault{HostTextError::kQuery},
             u"主机名中不能带查询参数(?或#之后的部分),请写在请求行中"},
            {HostFault{HostTextError::kUserInfo},
             u"主机名中不能带用户名(@之前的部分),认证信息请写在请求头中"},
            {HostFault{HostTextError::kBadPort}, u"主机名中的端口号无效,应为1到65535之间的数字"},
            {HostFault{HostTextError::kEmptyName}, u"主机名为空"},
            {HostFault{HostTextError::kBadBrackets},
             u"方括号中只能写IPv6地址,如 [::1] 或 [::1]:8080"},
            {HostFault{HostTextError::kBadIdna},
             u"主机名不是有效的国际化域名(无法转换为IDNA形式),请检查其中的字符"},
        });
    }

    void anEscapeFaultNamesTheTextLineAndColumn() {
        using korvanel::EscapedText;
        using korvanel::EscapeFaultAt;
        // The numbers are line, then column, and the last member is the escape as typed, here a
        // backslash and a q. EscapedText alone decides whether the message opens with 请求 or 数据.
        CompareEach({
            {EscapeFaultAt{EscapedText::kRequest, {3, 5, u"\\q"}},
             u"请求第3行第5列的转义序列无效:\\q"},
            {EscapeFaultAt{EscapedText::kData, {3, 5, u"\\q"}},
             u"数据第3行第5列的转义序列无效:\\q"},
        });
    }

    // A failed verification ends with the hint that the +insecure forms skip it; any other
    // failure with its reason alone.
    void aTlsFailureTellsItsReason() {
        using korvanel::TlsFailed;
        // Both store errors must be complete before the table below is built, because its rows
        // take copies of them.
        korvanel::TlsError store = Reason(TlsReason::kStoreUnreadable);
        store.store = {korvanel::TrustStoreFault::kNotRegularFile, korvanel::TrustStorePart::kFile,
                       true, "/tmp/fifo"};
        // Here the flag is false and the part is the folder, so the text names the system's
        // default folder, where the first error names $SSL_CERT_FILE. Neither expected text
        // contains the path itself.
        korvanel::TlsError defaultFolder = Reason(TlsReason::kStoreUnreadable);
        defaultFolder.store = {korvanel::TrustStoreFault::kUnparsable,
                               korvanel::TrustStorePart::kFolder, false, "/etc/ssl/certs"};
        const std::u16string hint =
            u"(如确需连接,可在主机名前用 tls+insecure:// 或 https+insecure:// 跳过验证)";
        // The second member is only the reason; the loop puts the prefix before it and, for a
        // failed verification, the hint after it.
        const std::pair<TlsError, std::u16string> reasons[] = {
            {Reason(TlsReason::kSelfSigned), u"证书是自签名的,不受信任"},
            {Reason(TlsReason::kSelfSignedRoot), u"证书链的根证书是自签名的,不在受信任的证书中"},
            {Reason(TlsReason::kExpired), u"证书已过期"},
            {Reason(TlsReason::kNotYetValid), u"证书尚未生效(请检查本机时间)"},
            {Reason(TlsReason::kNameMismatch), u"证书与主机名不符"},
            {Reason(TlsReason::kAddressMismatch), u"证书与IP地址不符"},
            {Reason(TlsReason::kUnknownIssuer), u"证书的签发者未知(找不到签发它的受信任证书)"},
            {Reason(TlsReason::kPlainText),
             u"服务器似乎在用明文而不是TLS应答(该端口也许不是TLS端口)"},
            {Reason(TlsReason::kAlert, "handshake failure"),
             u"服务器拒绝了握手(TLS警报:handshake failure)"},
            {Reason(TlsReason::kTimeLimit), u"超时"},
            {Reason(TlsReason::kPeerClosed), u"连接被对方关闭"},
            {Reason(TlsReason::kPeerReset), u"连接被对方重置"},
            {Reason(TlsReason::kOther, "unexpected message"), u"其他错误(unexpected message)"},
            {Reason(TlsReason::kSetupFailed), u"无法建立TLS会话"},
            {Reason(TlsReason::kNameNotSettable), u"无法设置要验证的主机名或地址"},
            {store, u"证书库无法读取:$SSL_CERT_FILE(不是普通文件)"},
            {defaultFolder, u"证书库无法读取:系统默认证书目录(不含可读的证书)"},
        };
        // Every reason is tried with both values of the flag, whether or not a real handshake
        // would pair them, since the prefix and hint depend on the flag and not on the reason.
        for (const auto& [error, words] : reasons) {
            QCOMPARE(ToQString(korvanel::FactText(TlsFailed{false, error})),
                     ToQString(u"TLS握手失败:" + words));
            // With the flag true, kExpired reads "TLS证书验证失败:证书已过期" followed by the hint; with
            // false it reads "TLS握手失败:证书已过期" and stops there.
            QCOMPARE(ToQString(korvanel::FactText(TlsFailed{true, error})),
                     ToQString(u"TLS证书验证失败:" + words + hint));
        }
    }

    // The counts in plain decimal, 64 bits wide.
    void countsAreWrittenInDecimal() {
        // 4294967296 is 2^32, which would come out as 0 if cut to 32 bits, and 9000000000 as
        // 410065408. The -42 row shows that the sign is kept, and 1500 that digits are not
        // grouped.
        CompareEach({
            {korvanel::BytesReceived{0}, u"当前接收字节数:0"},
            {korvanel::BytesReceived{1500}, u"当前接收字节数:1500"},
            {korvanel::BytesReceived{-42}, u"当前接收字节数:-42"},
            {korvanel::PeerBytesReceived{12, 345}, u"本次接收字节数:12,当前共接收字节数:345"},
            {korvanel::PeerBytesReceived{4294967296LL, 9000000000LL},
             u"本次接收字节数:4294967296,当前共接收字节数:9000000000"},
        });
        QVERIFY(korvanel::IsCount(korvanel::BytesReceived{1}));
        QVERIFY(korvanel::IsCount(korvanel::PeerBytesReceived{1, 1}));
        // A finished request also carries a total but is not a count. The difference matters
        // because running counts may be passed over on the way to the status bar, while an end has
        // to be shown.
        QVERIFY(!korvanel::IsCount(Done(1)));
        QVERIFY(!korvanel::IsCount(Phase::kNewConnection));
    }

    // A request's end: its count, and after it what became of its capture when that is not
    // whole.
    void aRequestsEndTellsItsCountAndItsCapture() {
        // 3000000000 is beyond a signed 32-bit integer. The second capture member is an errno
        // value and shapes the text for kNotMade and kCutShort: ENOSPC and EDQUOT both read as a
        // full disk, while ENOENT and EIO, having no wording of their own, appear as 系统错误 with
        // their number. Of the last four ends, only running out of memory and being stopped give a
        // count.
        CompareEach({
            {Done(3000000000LL), u"接收数据完成!共接收字节数:3000000000"},
            {Done(1300, {CaptureProblem::kNoPath, 0}),
             u"接收数据完成!共接收字节数:1300(未写入捕获文件:找不到主目录)"},
            {Done(1300, {CaptureProblem::kFolderMissing, 0}),
             u"接收数据完成!共接收字节数:1300(未写入捕获文件:捕获文件夹不存在)"},
            {Done(1300, {CaptureProblem::kFolderNotPrivate, 0}),
             u"接收数据完成!共接收字节数:1300(未写入捕获文件:捕获文件夹属于其他用户或他人可写)"},
            {Done(1300, {CaptureProblem::kFolderUnreachable, 0}),
             u"接收数据完成!共接收字节数:1300(未写入捕获文件:无法进入捕获文件夹)"},
            {Done(1300, {CaptureProblem::kReadOnlyCapture, 0}),
             u"接收数据完成!共接收字节数:1300(未写入捕获文件:捕获文件是只读的,保持原样)"},
            {Done(1300, {CaptureProblem::kNameTaken, 0}),
             u"接收数据完成!共接收字节数:1300(未写入捕获文件:"
             u"该位置已有不属于当前用户的文件或非普通文件)"},
            {Done(5, {CaptureProblem::kNotMade, ENOSPC}),
             u"接收数据完成!共接收字节数:5(未写入捕获文件:磁盘已满)"},
            {Done(5, {CaptureProblem::kNotMade, EROFS}),
             u"接收数据完成!共接收字节数:5(未写入捕获文件:文件系统只读)"},
            {Done(5, {CaptureProblem::kNotMade, EACCES}),
             u"接收数据完成!共接收字节数:5(未写入捕获文件:没有写入权限)"},
            {Done(5, {CaptureProblem::kNotMade, ENOENT}),
             u"接收数据完成!共接收字节数:5(未写入捕获文件:系统错误2)"},
            {Done(5, {CaptureProblem::kCutShort, EDQUOT}),
             u"接收数据完成!共接收字节数:5(捕获文件不完整:磁盘已满)"},
            {Done(1300, {CaptureProblem::kCutShort, EFBIG}),
             u"接收数据完成!共接收字节数:1300(捕获文件不完整:超出文件大小限制)"},
            {Done(5, {CaptureProblem::kCutShort, EIO}),
             u"接收数据完成!共接收字节数:5(捕获文件不完整:系统错误5)"},
            {RequestEnded{RequestEnd::kOutOfMemory, 7, {}}, u"内存不足,接收中止!共接收字节数:7"},
            {RequestEnded{RequestEnd::kStopped, 100, {}}, u"请求已停止,共接收字节数:100"},
            {RequestEnded{RequestEnd::kConnectFailed, 0, {}}, u"连接失败"},
            {RequestEnded{RequestEnd::kSendFailed, 0, {}}, u"发送失败"},
        });
    }

    void theListenSideHasItsTexts() {
        // Listening holds the port, then the receive timeout in seconds. A connection that runs
        // out of memory has the same wording as a request that does, with its own count.
        CompareEach({
            {korvanel::Listening{8080, 10},
             u"监听8080端口成功,并分配给每个连接用户10s的接收超时时间^_^"},
            {korvanel::ListenFailed{}, u"绑定或监听错误!"},
            {korvanel::ConnectionEnded{korvanel::ConnectionEnd::kOutOfMemory, 9},
             u"内存不足,接收中止!共接收字节数:9"},
            {korvanel::PeerReplied{true}, u"给客户端发送数据成功!"},
            {korvanel::PeerReplied{false}, u"给客户端发送数据失败- -#"},
        });
    }

    void theTlsFieldNamesTheProtocolAndTheCheck() {
        // The members are the protocol name, whether the certificate was verified, and whether the
        // connection ended without a TLS close.
        QCOMPARE(ToQString(korvanel::TlsStateText({"TLSv1.3", true, false})),
                 QStringLiteral("TLSv1.3 已验证证书"));
        QCOMPARE(ToQString(korvanel::TlsStateText({"TLSv1.2", false, false})),
                 QStringLiteral("TLSv1.2 未验证证书"));
        // The third flag adds to the text and leaves the verified part standing, since the check
        // did succeed. Without a TLS close, the reader can't tell a complete reply from one cut
        // off.
        QCOMPARE(ToQString(korvanel::TlsStateText({"TLSv1.3", true, true})),
                 QStringLiteral("TLSv1.3 已验证证书,未经TLS关闭即断开"));
    }

    // The lengths count the bytes sent with escapes on.
    void theLengthsWithEscapesCountTheBytesSent() {
        // Each text is measured both as a request and as data. In the first, 14 characters, two
        // escaped CR LF pairs and "ab" make 14 + 4 + 2 = 20 bytes, 2 of them after the blank line.
        // In the third, the doubled backslash is one byte and leaves a plain "r", so the bytes are
        // A, backslash, r, LF, CR, LF: 6 in all, with no blank line.
        const struct {
            std::u16string text;
            // Expected from EscapedGetLenStatusText, which counts what follows the blank line and
            // calls a text without one, even an empty text, no valid request.
            const char16_t* getLen;
            // Expected from EscapedDataLenText, which counts the whole text and needs no blank
            // line, so empty text gives 0.
            const char16_t* dataLen;
        } cases[] = {
            {u"GET / HTTP/1.1\\r\\n\\r\\nab", u"HTTP请求包后续数据长度为:2(按转义后发送的字节计)",
             u"20(按转义后发送的字节计)"},
            {u"GET /\r\n\r\n\\x00\\x01\\xff", u"HTTP请求包后续数据长度为:3(按转义后发送的字节计)",
             u"12(按转义后发送的字节计)"},
            {u"A\\\\r\\n\\r\\n", u"这不是一个有效的HTTP请求!", u"6(按转义后发送的字节计)"},
            {u"", u"这不是一个有效的HTTP请求!", u"0(按转义后发送的字节计)"},
            {u"a\r\n\r\n\\q", u"请求第3行第1列的转义序列无效:\\q",
             u"数据第3行第1列的转义序列无效:\\q"},
        };
        for (const auto& c : cases) {
            QCOMPARE(ToQString(korvanel::EscapedGetLenStatusText(c.text)),
                     QString::fromUtf16(c.getLen));
            QCOMPARE(ToQString(korvanel::EscapedDataLenText(c.text)),
                     QString::fromUtf16(c.dataLen));
        }
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included here, after the class, for
// the test to link.
QTEST_MAIN(StatusWordingTest)
#include "status_wording_test.moc"
