// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "TransferFacts.h"

// The window's words for what the transfers report (net/TransferFacts.h) and for its own status
// texts: one table of every status text, and the functions that put a fact into them. The
// engine makes no text; only the window words it.
namespace korvanel {

// Every status text of the transfers; "%d" stands for a count.
inline constexpr std::u16string_view kStatusLookupFailed = u"域名解析失败";
// A host field that names no host to connect to: the request ends at once with one of these.
inline constexpr std::u16string_view kStatusHostUnknownScheme =
    u"主机名前的协议不受支持,可用 http://、https://、tls://、https+insecure:// 或 tls+insecure://";
inline constexpr std::u16string_view kStatusHostHasPath = u"主机名中不能带路径,路径请写在请求行中";
inline constexpr std::u16string_view kStatusHostHasQuery =
    u"主机名中不能带查询参数(?或#之后的部分),请写在请求行中";
inline constexpr std::u16string_view kStatusHostHasUserInfo =
    u"主机名中不能带用户名(@之前的部分),认证信息请写在请求头中";
inline constexpr std::u16string_view kStatusHostBadPort =
    u"主机名中的端口号无效,应为1到65535之间的数字";
inline constexpr std::u16string_view kStatusHostEmpty = u"主机名为空";
inline constexpr std::u16string_view kStatusHostBadBrackets =
    u"方括号中只能写IPv6地址,如 [::1] 或 [::1]:8080";
inline constexpr std::u16string_view kStatusHostBadIdna =
    u"主机名不是有效的国际化域名(无法转换为IDNA形式),请检查其中的字符";
inline constexpr std::u16string_view kStatusLookupSucceeded = u"域名解析成功~";
// A name written in letters beyond ASCII is looked up in its IDNA form, which the lookup's
// status text shows after it in brackets: "域名解析成功~(xn--bcher-kva.example)".
inline constexpr std::u16string_view kStatusLookedUpFormOpen = u"(";
inline constexpr std::u16string_view kStatusLookedUpFormClose = u")";
inline constexpr std::u16string_view kStatusConnecting = u"连接中,请等待...";
inline constexpr std::u16string_view kStatusConnectFailed = u"连接失败";
inline constexpr std::u16string_view kStatusSendFailed = u"发送失败";
inline constexpr std::u16string_view kStatusRequestSent = u"请求信息发送完毕(1)...";
inline constexpr std::u16string_view kStatusDataSent = u"请求信息发送完毕(2)...";
inline constexpr std::u16string_view kStatusReceiving = u"当前接收字节数:%d";
inline constexpr std::u16string_view kStatusReceiveDone = u"接收数据完成!共接收字节数:%d";
// Stop (停止) ended a client request: the bytes it had received by then.
inline constexpr std::u16string_view kStatusRequestStopped = u"请求已停止,共接收字节数:%d";
// The response view could not take more rows: the system has no memory left for them.
inline constexpr std::u16string_view kStatusOutOfMemory = u"内存不足,接收中止!共接收字节数:%d";
// A TLS request's handshake, between the connect and the send; a failure text is followed by
// the reason, and a failed verification then by the hint that the +insecure forms skip it.
inline constexpr std::u16string_view kStatusTlsHandshaking = u"TLS握手中...";
inline constexpr std::u16string_view kStatusTlsVerified = u"TLS握手成功";
inline constexpr std::u16string_view kStatusTlsUnverified = u"TLS握手成功(未验证证书)";
inline constexpr std::u16string_view kStatusTlsVerifyFailed = u"TLS证书验证失败:";
inline constexpr std::u16string_view kStatusTlsHandshakeFailed = u"TLS握手失败:";
inline constexpr std::u16string_view kStatusTlsInsecureHint =
    u"(如确需连接,可在主机名前用 tls+insecure:// 或 https+insecure:// 跳过验证)";
// The reasons after those two texts. What the certificate check found:
inline constexpr std::u16string_view kTlsReasonSelfSigned = u"证书是自签名的,不受信任";
inline constexpr std::u16string_view kTlsReasonSelfSignedRoot =
    u"证书链的根证书是自签名的,不在受信任的证书中";
inline constexpr std::u16string_view kTlsReasonExpired = u"证书已过期";
inline constexpr std::u16string_view kTlsReasonNotYetValid = u"证书尚未生效(请检查本机时间)";
inline constexpr std::u16string_view kTlsReasonNameMismatch = u"证书与主机名不符";
inline constexpr std::u16string_view kTlsReasonAddressMismatch = u"证书与IP地址不符";
inline constexpr std::u16string_view kTlsReasonUnknownIssuer =
    u"证书的签发者未知(找不到签发它的受信任证书)";
// What the handshake met:
inline constexpr std::u16string_view kTlsReasonPlainText =
    u"服务器似乎在用明文而不是TLS应答(该端口也许不是TLS端口)";
// The server's alert ends the reason, in OpenSSL's words, then kTlsReasonAlertEnd.
inline constexpr std::u16string_view kTlsReasonAlert = u"服务器拒绝了握手(TLS警报:";
inline constexpr std::u16string_view kTlsReasonAlertEnd = u")";
inline constexpr std::u16string_view kTlsReasonTimeLimit = u"超时";
inline constexpr std::u16string_view kTlsReasonPeerClosed = u"连接被对方关闭";
inline constexpr std::u16string_view kTlsReasonPeerReset = u"连接被对方重置";
// Any other reason: OpenSSL's (or the system's) words in brackets after this lead.
inline constexpr std::u16string_view kTlsReasonOther = u"其他错误(";
inline constexpr std::u16string_view kTlsReasonOtherEnd = u")";
inline constexpr std::u16string_view kTlsReasonSetupFailed = u"无法建立TLS会话";
inline constexpr std::u16string_view kTlsReasonNameNotSettable = u"无法设置要验证的主机名或地址";
// A trust store that could not be read: the lead, which part, then why in brackets.
inline constexpr std::u16string_view kTlsReasonStoreUnreadable = u"证书库无法读取:";
inline constexpr std::u16string_view kTlsStoreDefaultFile = u"系统默认证书文件";
inline constexpr std::u16string_view kTlsStoreDefaultFolder = u"系统默认证书目录";
inline constexpr std::u16string_view kTlsStoreNotRegularFile = u"不是普通文件";
inline constexpr std::u16string_view kTlsStoreNotFolder = u"不是目录";
inline constexpr std::u16string_view kTlsStoreCannotOpen = u"无法打开";
inline constexpr std::u16string_view kTlsStoreTooLarge = u"文件过大";
inline constexpr std::u16string_view kTlsStoreUnparsable = u"不含可读的证书";

// The words for a failed handshake's reason, which follow kStatusTlsVerifyFailed or
// kStatusTlsHandshakeFailed: ours for the reasons above, the lead and OpenSSL's words for an
// alert or another reason; empty for kNone.
std::u16string TlsErrorText(const TlsError& error);

// The status bar's TLS field after a handshake: OpenSSL's name of the protocol, whether the
// certificate was checked, and whether the connection then ended without the peer's TLS close.
inline constexpr std::u16string_view kTlsStateVerified = u"已验证证书";
inline constexpr std::u16string_view kTlsStateUnverified = u"未验证证书";
inline constexpr std::u16string_view kTlsStateCutShort = u"未经TLS关闭即断开";

// The TLS field's text: "TLSv1.3 已验证证书", with the note of a cut connection after it.
std::u16string TlsStateText(const TlsState& state);

inline constexpr std::u16string_view kStatusListening =
    u"监听%d端口成功,并分配给每个连接用户%ds的接收超时时间^_^";
inline constexpr std::u16string_view kStatusListenFailed = u"绑定或监听错误!";
inline constexpr std::u16string_view kStatusListenEnded = u"监听结束...";
inline constexpr std::u16string_view kStatusNewConnection = u"新连接到达!";
inline constexpr std::u16string_view kStatusServerReceived =
    u"本次接收字节数:%d,当前共接收字节数:%d";
inline constexpr std::u16string_view kStatusReplySent = u"给客户端发送数据成功!";
inline constexpr std::u16string_view kStatusReplyFailed = u"给客户端发送数据失败- -#";

// GET's Len: the body's length, or that the text has no blank line ending a request head. With
// escapes on, the lengths are the bytes sent, and the texts say so.
inline constexpr std::u16string_view kStatusGetLen = u"HTTP请求包后续数据长度为:%d";
inline constexpr std::u16string_view kStatusGetLenNotARequest = u"这不是一个有效的HTTP请求!";
inline constexpr std::u16string_view kStatusGetLenBytes =
    u"HTTP请求包后续数据长度为:%d(按转义后发送的字节计)";
inline constexpr std::u16string_view kDataLenBytes = u"%d(按转义后发送的字节计)";
// A malformed escape in the request or the data text: its line and column, then the sequence.
inline constexpr std::u16string_view kStatusRequestEscapeFault = u"请求第%d行第%d列的转义序列无效:";
inline constexpr std::u16string_view kStatusDataEscapeFault = u"数据第%d行第%d列的转义序列无效:";

// The settings file at start: a bad one was renamed (its new name between these two texts), or
// the folder is not private, so nothing is read or written there.
inline constexpr std::u16string_view kStatusSettingsSetAside = u"设置文件有误,已改名为 ";
inline constexpr std::u16string_view kStatusSettingsSetAsideEnd = u",本次使用默认设置";
inline constexpr std::u16string_view kStatusSettingsNotPrivate =
    u"设置文件夹属于其他用户或他人可写,不读取也不保存设置";

// A request whose capture could not be written, or only in part: the receive's final text is
// followed by one of these leads and the reason.
inline constexpr std::u16string_view kStatusCaptureNotWritten = u"(未写入捕获文件:";
inline constexpr std::u16string_view kStatusCaptureCutShort = u"(捕获文件不完整:";
inline constexpr std::u16string_view kStatusCaptureNoteEnd = u")";
inline constexpr std::u16string_view kCaptureReasonNoPath = u"找不到主目录";
inline constexpr std::u16string_view kCaptureReasonFolderMissing = u"捕获文件夹不存在";
inline constexpr std::u16string_view kCaptureReasonFolderNotPrivate =
    u"捕获文件夹属于其他用户或他人可写";
inline constexpr std::u16string_view kCaptureReasonFolderUnreachable = u"无法进入捕获文件夹";
inline constexpr std::u16string_view kCaptureReasonReadOnly = u"捕获文件是只读的,保持原样";
inline constexpr std::u16string_view kCaptureReasonNameTaken =
    u"该位置已有不属于当前用户的文件或非普通文件";
// Why a file could not be written, from the system's error number.
inline constexpr std::u16string_view kWriteReasonNoSpace = u"磁盘已满";
inline constexpr std::u16string_view kWriteReasonReadOnly = u"文件系统只读";
inline constexpr std::u16string_view kWriteReasonNoPermission = u"没有写入权限";
inline constexpr std::u16string_view kWriteReasonTooLarge = u"超出文件大小限制";
inline constexpr std::u16string_view kWriteReasonOther = u"系统错误%d";

// The settings file could not be written at Submit (or when the window closed): the lead, then
// why. The file written last stays as it was.
inline constexpr std::u16string_view kStatusSettingsNotSaved = u"设置未能保存:";
inline constexpr std::u16string_view kSettingsReasonTooLarge = u"各项文本合计超过16 MiB";
inline constexpr std::u16string_view kSettingsReasonNoFolder = u"找不到或无法创建设置文件夹";
inline constexpr std::u16string_view kSettingsReasonNotPrivate =
    u"设置文件夹属于其他用户或他人可写";
// The status bar's field that tells of a failed save, as screen readers name it.
inline constexpr std::u16string_view kSettingsFieldName = u"设置保存状态";

// The words for a write that failed with the system's error number `error`.
std::u16string WriteErrorText(int error);

// The status text of a malformed escape: "请求第3行第5列的转义序列无效:\q".
std::u16string EscapeFaultText(EscapedText which, const EscapeFault& fault);

// GET's Len with escapes on (EscapedGetLen): the body's length in bytes sent, the text that says
// the request is none, or the fault's text.
std::u16string EscapedGetLenStatusText(std::u16string_view request);

// DATA's Len with escapes on (EscapedDataLen): the bytes the data text sends, or the fault's text.
std::u16string EscapedDataLenText(std::u16string_view data);

// The status bar's text for `fact`: a lookup's text is followed by the IDNA form looked up in
// brackets ("域名解析成功~(xn--bcher-kva.example)"), a TLS failure's by its reason (and a failed
// verification then by the hint that the +insecure forms skip it), a request's final count by
// the note of a capture missing or cut short.
std::u16string FactText(const TransferFact& fact);

// The note that follows a request's final text when its capture is missing or cut short: a lead,
// the reason and the closing bracket; empty when the capture holds every byte received.
std::u16string CaptureNoteText(const CaptureOutcome& outcome);

// Replaces each "%d" of `pattern`, in order, by the next value in plain decimal.
std::u16string FormatStatus(std::u16string_view pattern, std::int64_t first);
std::u16string FormatStatus(std::u16string_view pattern, std::int64_t first, std::int64_t second);

}  // namespace korvanel
