// SPDX-License-Identifier: MIT
#include "StatusWording.h"

#include <cerrno>
#include <initializer_list>

#include "CaptureFile.h"
#include "TlsSession.h"

namespace korvanel {

namespace {

// Appends the value in base ten. Digits come out lowest first, so they are gathered in a buffer
// and copied backwards; a 64-bit magnitude has at most 20 digits, which fit in the 24 places.
void AppendDecimal(std::u16string& out, std::int64_t value) {
    char16_t digits[24];
    std::size_t n = 0;
    // Work on the magnitude as unsigned so that the most negative value survives.
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        // Two's complement negation, which is well defined on unsigned values: for -42 the
        // inverted bits give 41, and adding one gives 42. The lowest 64-bit value gives 2^63,
        // which no signed 64-bit integer could hold.
        magnitude = ~magnitude + 1;
    }
    // The body runs at least once, so zero is written as "0" and not as nothing.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out += u'-';
    }
    while (n > 0) {
        out += digits[--n];
    }
}

// Replaces each "%d" from left to right with the next value. Values left over are ignored, and a
// "%d" with no value left stays as it is: "%d/%d" with only 5 gives "5/%d". There is no escape for
// a percent sign; one not followed by "d" is copied.
std::u16string Format(std::u16string_view pattern, std::initializer_list<std::int64_t> values) {
    std::u16string out;
    // Room for two values of up to 20 characters each, sign included; longer results still work,
    // as the string grows.
    out.reserve(pattern.size() + 40);
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The length test comes before the look at the next character, so a "%" at the very end is
        // copied and nothing past the pattern is read.
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u'd' &&
            next != values.end()) {
            AppendDecimal(out, *next++);
            // Steps over the "d"; the loop's own increment steps over the "%".
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// OpenSSL's and the system's words are ASCII: each byte becomes the code unit of the same value.
void AppendAscii(std::u16string& out, std::string_view ascii) {
    out.append(ascii.begin(), ascii.end());
}

// The words for a trust store that could not be read: which part, then why in brackets.
std::u16string TrustStoreText(const TrustStoreResult& result) {
    std::u16string text(kTlsReasonStoreUnreadable);
    // A store chosen through the environment is named by its variable, one from the defaults by
    // its own wording.
    if (result.bFromEnvironment) {
        text += result.part == TrustStorePart::kFile ? u"$SSL_CERT_FILE" : u"$SSL_CERT_DIR";
    } else {
        text +=
            result.part == TrustStorePart::kFile ? kTlsStoreDefaultFile : kTlsStoreDefaultFolder;
    }
    text += u'(';
    switch (result.fault) {
        case TrustStoreFault::kNotRegularFile:
            text += kTlsStoreNotRegularFile;
            break;
        case TrustStoreFault::kNotFolder:
            text += kTlsStoreNotFolder;
            break;
        case TrustStoreFault::kTooLarge:
            text += kTlsStoreTooLarge;
            break;
        case TrustStoreFault::kUnparsable:
            text += kTlsStoreUnparsable;
            break;
        case TrustStoreFault::kCannotOpen:
        // A result without a fault shares the wording for a store that cannot be opened, so the
        // brackets are not left without a case.
        case TrustStoreFault::kNone:
            text += kTlsStoreCannotOpen;
            break;
    }
    text += u')';
    return text;
}

// `lead`, OpenSSL's words, then `end`.
std::u16string Bracketed(std::u16string_view lead, std::string_view words,
                         std::u16string_view end) {
    std::u16string text(lead);
    AppendAscii(text, words);
    text += end;
    return text;
}

}  // namespace

// The words for each kind of fact; FactText picks one.
namespace {

// The switch has no default, so a compiler with switch warnings on can point out a new phase that
// lacks words.
std::u16string Words(Phase phase) {
    switch (phase) {
        case Phase::kConnecting:
            return std::u16string(kStatusConnecting);
        case Phase::kTlsHandshaking:
            return std::u16string(kStatusTlsHandshaking);
        case Phase::kTlsVerified:
            return std::u16string(kStatusTlsVerified);
        case Phase::kTlsUnverified:
            return std::u16string(kStatusTlsUnverified);
        case Phase::kRequestSent:
            return std::u16string(kStatusRequestSent);
        case Phase::kDataSent:
            return std::u16string(kStatusDataSent);
        case Phase::kNewConnection:
            return std::u16string(kStatusNewConnection);
        case Phase::kListenEnded:
            return std::u16string(kStatusListenEnded);
    }
    // Reached only by a value outside the cases above; the text is then empty.
    return {};
}

// The lookup's text, followed by the form of the name that was looked up in brackets when that
// is its IDNA form.
std::u16string Words(const LookedUp& lookedUp) {
    std::u16string text(lookedUp.bFound ? kStatusLookupSucceeded : kStatusLookupFailed);
    // An empty name means there is no form to show and the brackets are left out. The test does
    // not depend on `bFound`, so a failed lookup shows the form too.
    if (!lookedUp.idnaName.empty()) {
        text += kStatusLookedUpFormOpen;
        AppendAscii(text, lookedUp.idnaName);
        text += kStatusLookedUpFormClose;
    }
    return text;
}

std::u16string Words(const HostFault& fault) {
    switch (fault.error) {
        case HostTextError::kUnknownScheme:
            return std::u16string(kStatusHostUnknownScheme);
        case HostTextError::kPath:
            return std::u16string(kStatusHostHasPath);
        case HostTextError::kQuery:
            return std::u16string(kStatusHostHasQuery);
        case HostTextError::kUserInfo:
            return std::u16string(kStatusHostHasUserInfo);
        case HostTextError::kBadPort:
            return std::u16string(kStatusHostBadPort);
        case HostTextError::kEmptyName:
            return std::u16string(kStatusHostEmpty);
        case HostTextError::kBadBrackets:
            return std::u16string(kStatusHostBadBrackets);
        case HostTextError::kBadIdna:
            return std::u16string(kStatusHostBadIdna);
        case HostTextError::kNone:
            break;
    }
    // Reached for kNone, where there is no fault in the host text to name: the general words for a
    // failed lookup are used.
    return std::u16string(kStatusLookupFailed);
}

std::u16string Words(const EscapeFaultAt& fault) {
    return EscapeFaultText(fault.which, fault.fault);
}

// A failed verification gets its own lead and a closing hint after the reason; other failures end
// with the reason. Since TlsErrorText returns nothing for kNone, the lead can also stand without a
// reason.
std::u16string Words(const TlsFailed& failed) {
    if (failed.bVerification) {
        return std::u16string(kStatusTlsVerifyFailed) + TlsErrorText(failed.error) +
               std::u16string(kStatusTlsInsecureHint);
    }
    return std::u16string(kStatusTlsHandshakeFailed) + TlsErrorText(failed.error);
}

std::u16string Words(const BytesReceived& count) {
    return FormatStatus(kStatusReceiving, count.total);
}

// The order matters: the connection's count fills the first "%d" of the pattern and the total
// fills the second.
std::u16string Words(const PeerBytesReceived& count) {
    return FormatStatus(kStatusServerReceived, count.connection, count.total);
}

// A request's final count is followed by the note of a capture missing or cut short.
std::u16string Words(const RequestEnded& ended) {
    switch (ended.how) {
        case RequestEnd::kDone:
            // The note can be appended without a test, because CaptureNoteText returns an empty
            // string when the capture had no problem.
            return FormatStatus(kStatusReceiveDone, ended.received) +
                   CaptureNoteText(ended.capture);
        case RequestEnd::kOutOfMemory:
            return FormatStatus(kStatusOutOfMemory, ended.received) +
                   CaptureNoteText(ended.capture);
        // A stopped request reports its count but no capture note, and the two failures below
        // report neither.
        case RequestEnd::kStopped:
            return FormatStatus(kStatusRequestStopped, ended.received);
        case RequestEnd::kConnectFailed:
            return std::u16string(kStatusConnectFailed);
        case RequestEnd::kSendFailed:
            return std::u16string(kStatusSendFailed);
    }
    return {};
}

// The port fills the first "%d" and the wait in seconds the second, so the pattern must name them
// in that order.
std::u16string Words(const Listening& listening) {
    return FormatStatus(kStatusListening, listening.port, listening.waitSeconds);
}

// The parameter is unnamed because its type alone selects this overload.
std::u16string Words(const ListenFailed&) {
    return std::u16string(kStatusListenFailed);
}

std::u16string Words(const ConnectionEnded& ended) {
    switch (ended.how) {
        case ConnectionEnd::kOutOfMemory:
            return FormatStatus(kStatusOutOfMemory, ended.total);
    }
    // Reached only by an ending other than the one handled above.
    return {};
}

std::u16string Words(const PeerReplied& replied) {
    return std::u16string(replied.bSent ? kStatusReplySent : kStatusReplyFailed);
}

}  // namespace

// Turns an errno value into a reason. Codes that mean the same to the user share one text, such as
// a full disk and an exhausted quota; any other code is handed to the pattern as a number, so it
// can still be identified.
std::u16string WriteErrorText(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return std::u16string(kWriteReasonNoSpace);
        case EROFS:
            return std::u16string(kWriteReasonReadOnly);
        case EACCES:
        case EPERM:
            return std::u16string(kWriteReasonNoPermission);
        case EFBIG:
            return std::u16string(kWriteReasonTooLarge);
        default:
            return Format(kWriteReasonOther, {error});
    }
}

// Builds the note from an opening, a reason and a closing text. With no problem it returns before
// any of these is added, which lets callers append the result unconditionally.
std::u16string CaptureNoteText(const CaptureOutcome& outcome) {
    std::u16string reason;
    switch (outcome.problem) {
        case CaptureProblem::kNone:
            return {};
        case CaptureProblem::kNoPath:
            reason = kCaptureReasonNoPath;
            break;
        case CaptureProblem::kFolderMissing:
            reason = kCaptureReasonFolderMissing;
            break;
        case CaptureProblem::kFolderNotPrivate:
            reason = kCaptureReasonFolderNotPrivate;
            break;
        case CaptureProblem::kFolderUnreachable:
            reason = kCaptureReasonFolderUnreachable;
            break;
        case CaptureProblem::kReadOnlyCapture:
            reason = kCaptureReasonReadOnly;
            break;
        case CaptureProblem::kNameTaken:
            reason = kCaptureReasonNameTaken;
            break;
        // In these two cases the reason comes from `outcome.error`, read as an errno value; the
        // other problems have fixed words and do not look at it.
        case CaptureProblem::kNotMade:
        case CaptureProblem::kCutShort:
            reason = WriteErrorText(outcome.error);
            break;
    }
    // The opening separates a capture that was cut short from one that was not written at all;
    // each other problem counts as not written.
    return std::u16string(outcome.problem == CaptureProblem::kCutShort ? kStatusCaptureCutShort
                                                                       : kStatusCaptureNotWritten) +
           reason + std::u16string(kStatusCaptureNoteEnd);
}

// Most reasons are fixed texts. kAlert and kOther also use `error.words`, and kStoreUnreadable
// uses `error.store`; those members are not read for other reasons.
std::u16string TlsErrorText(const TlsError& error) {
    switch (error.reason) {
        case TlsReason::kNone:
            return {};
        case TlsReason::kSelfSigned:
            return std::u16string(kTlsReasonSelfSigned);
        case TlsReason::kSelfSignedRoot:
            return std::u16string(kTlsReasonSelfSignedRoot);
        case TlsReason::kExpired:
            return std::u16string(kTlsReasonExpired);
        case TlsReason::kNotYetValid:
            return std::u16string(kTlsReasonNotYetValid);
        case TlsReason::kNameMismatch:
            return std::u16string(kTlsReasonNameMismatch);
        case TlsReason::kAddressMismatch:
            return std::u16string(kTlsReasonAddressMismatch);
        case TlsReason::kUnknownIssuer:
            return std::u16string(kTlsReasonUnknownIssuer);
        case TlsReason::kPlainText:
            return std::u16string(kTlsReasonPlainText);
        case TlsReason::kAlert:
            return Bracketed(kTlsReasonAlert, error.words, kTlsReasonAlertEnd);
        case TlsReason::kTimeLimit:
            return std::u16string(kTlsReasonTimeLimit);
        case TlsReason::kPeerClosed:
            return std::u16string(kTlsReasonPeerClosed);
        case TlsReason::kPeerReset:
            return std::u16string(kTlsReasonPeerReset);
        case TlsReason::kOther:
            return Bracketed(kTlsReasonOther, error.words, kTlsReasonOtherEnd);
        case TlsReason::kSetupFailed:
            return std::u16string(kTlsReasonSetupFailed);
        case TlsReason::kNameNotSettable:
            return std::u16string(kTlsReasonNameNotSettable);
        case TlsReason::kStoreUnreadable:
            return TrustStoreText(error.store);
    }
    // A reason outside the cases above reads like a failed setup, so the caller still gets words
    // and not an empty text.
    return std::u16string(kTlsReasonSetupFailed);
}

// Joins the protocol, a space and the verification words, then a comma and a further text if the
// session was cut short. With protocol "TLSv1.3" the text starts "TLSv1.3 " and the words follow
// directly.
std::u16string TlsStateText(const TlsState& state) {
    std::u16string text;
    AppendAscii(text, state.protocol);
    text += u' ';
    text += state.bVerified ? kTlsStateVerified : kTlsStateUnverified;
    if (state.bCutShort) {
        text += u',';
        text += kTlsStateCutShort;
    }
    return text;
}

// The line goes into the first "%d" and the column into the second, in the pattern for the text
// that holds the fault.
std::u16string EscapeFaultText(EscapedText which, const EscapeFault& fault) {
    std::u16string text = FormatStatus(
        which == EscapedText::kRequest ? kStatusRequestEscapeFault : kStatusDataEscapeFault,
        static_cast<std::int64_t>(fault.line), static_cast<std::int64_t>(fault.column));
    // Appended after formatting, so a "%d" inside the faulty sequence is shown as typed and not
    // taken for a placeholder.
    text += fault.sequence;
    return text;
}

// Tests in a fixed order: an escape fault is reported first, then a text with no length, and only
// then is the length dereferenced and shown.
std::u16string EscapedGetLenStatusText(std::u16string_view request) {
    const EscapedLength length = EscapedGetLen(request);
    if (length.fault) {
        return EscapeFaultText(EscapedText::kRequest, *length.fault);
    }
    if (!length.bytes) {
        return std::u16string(kStatusGetLenNotARequest);
    }
    return FormatStatus(kStatusGetLenBytes, static_cast<std::int64_t>(*length.bytes));
}

// Unlike the request version, this has no separate wording for a missing length: without a fault,
// an absent count is shown as 0.
std::u16string EscapedDataLenText(std::u16string_view data) {
    const EscapedLength length = EscapedDataLen(data);
    if (length.fault) {
        return EscapeFaultText(EscapedText::kData, *length.fault);
    }
    return FormatStatus(kDataLenBytes, static_cast<std::int64_t>(length.bytes.value_or(0)));
}

// The overload of Words is chosen at compile time for each alternative the variant can hold, so
// adding an alternative that no overload accepts stops this from compiling.
std::u16string FactText(const TransferFact& fact) {
    return std::visit([](const auto& f) { return Words(f); }, fact);
}

// Gives callers outside this file a way to Format, which the unnamed namespace keeps local.
std::u16string FormatStatus(std::u16string_view pattern, std::int64_t first) {
    return Format(pattern, {first});
}

// The values are used in argument order, so swapping them swaps the numbers shown.
std::u16string FormatStatus(std::u16string_view pattern, std::int64_t first, std::int64_t second) {
    return Format(pattern, {first, second});
}

}  // namespace korvanel
