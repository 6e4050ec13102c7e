// SPDX-License-Identifier: MIT
// The capture read for the page viewer, called directly: reading the capture file through its
// folder, the message in place of a capture, the character set of the reply, and the raw file
// shown with its reply head and chunk-size lines, each checked on the text a reader shows.

#include "CaptureMessage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "CaptureText.h"

using korvanel::CaptureFileState;

namespace {

// Each line in head must bring its own CRLF, because only the blank line's CRLF is added here.
// With an empty head the status line is followed at once by the blank line, which is still a
// complete reply head.
QByteArray HttpReply(const QByteArray& head, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

// The text a reader of html shows: the document's plain text with runs of spaces as one.
QString ShownText(const QString& html) {
    // setHtml does the reading, so markup that the document does not display, such as a title,
    // leaves no text. The block breaks that toPlainText writes as newlines also become single
    // spaces, so "Hello page" and "second paragraph" from two blocks come out on one line.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().simplified();
}

}  // namespace

// Qt Test calls a slot once for each row that the slot of the same name with _data adds. There is
// no init or cleanup: a test that touches the disk makes its own QTemporaryDir, so no row sees
// another row's files.
class CaptureReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsCaptureFile_data();
    void readsCaptureFile();
    void failedReadKeepsWhatCameBefore();
    void messageInPlaceOfMissingCapture_data();
    void messageInPlaceOfMissingCapture();
    void showsRawFile_data();
    void showsRawFile();
    void charsetOfPage_data();
    void charsetOfPage();
};

// A row's values must have exactly the types of the columns. That is why the sizes are written as
// qsizetype{4} and not 4, and why the state travels as an int. Size is the number of bytes read,
// not the size of the file, so it is 0 wherever nothing may be opened.
void CaptureReaderTest::readsCaptureFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("state");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("bCut");
    const auto read = static_cast<int>(CaptureFileState::kRead);
    const auto missing = static_cast<int>(CaptureFileState::kMissing);
    const auto notPrivate = static_cast<int>(CaptureFileState::kFolderNotPrivate);
    const auto notWritten = static_cast<int>(CaptureFileState::kNotWritten);
    const auto unreadable = static_cast<int>(CaptureFileState::kUnreadable);
    QTest::newRow("regular file") << "regular" << read << qsizetype{4} << false;
    QTest::newRow("empty file") << "empty" << read << qsizetype{0} << false;
    // This row and the next pin the boundary. A file of exactly the limit is read whole and is not
    // cut; with one byte more, the same number of bytes comes back and bCut tells that something
    // was left out.
    QTest::newRow("exactly the limit")
        << "limit" << read << korvanel::kMaxCapturePageBytes << false;
    QTest::newRow("one byte past the limit")
        << "past" << read << korvanel::kMaxCapturePageBytes << true;
    QTest::newRow("read-only file") << "read-only" << read << qsizetype{4} << false;
    QTest::newRow("missing file") << "missing" << missing << qsizetype{0} << false;
    QTest::newRow("missing folder") << "missing folder" << missing << qsizetype{0} << false;
    QTest::newRow("empty path") << "empty path" << missing << qsizetype{0} << false;
    QTest::newRow("dangling symbolic link") << "dangling" << missing << qsizetype{0} << false;
    // The target is a readable page of the user's own, so the result can only come from the link
    // itself being refused. It counts as missing, just like the dangling link.
    QTest::newRow("symbolic link to a file") << "link" << missing << qsizetype{0} << false;
    QTest::newRow("another user's file") << "foreign" << notWritten << qsizetype{0} << false;
    QTest::newRow("directory") << "directory" << notWritten << qsizetype{0} << false;
    QTest::newRow("FIFO") << "fifo" << notWritten << qsizetype{0} << false;
    QTest::newRow("folder others may write")
        << "shared folder" << notPrivate << qsizetype{0} << false;
    QTest::newRow("folder through a link in a folder others may write")
        << "shared link" << notPrivate << qsizetype{0} << false;
    // Unlike a missing folder, a regular file in the place of a folder is an error and not an
    // absence, so the state is kUnreadable.
    QTest::newRow("file where a folder should be")
        << "file as folder" << unreadable << qsizetype{0} << false;
    QTest::newRow("no read permission") << "unreadable" << unreadable << qsizetype{0} << false;
}

void CaptureReaderTest::readsCaptureFile() {
    QFETCH(QString, kind);
    QFETCH(int, state);
    QFETCH(qsizetype, size);
    QFETCH(bool, bCut);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("capture.html"));
    // Taken before any branch changes path, so it names capture.html directly in the test's
    // folder. Only branches that leave path alone may use it.
    const QByteArray encoded = QFile::encodeName(path);
    // Writes to whatever path holds at the time of the call, so a branch that moves the capture
    // must set path first. The QFile is local, so the bytes are flushed and the file closed before
    // the capture is opened.
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    if (kind == u"regular") {
        write("<p>x");
    } else if (kind == u"read-only") {
        write("<p>x");
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    } else if (kind == u"empty") {
        write({});
    } else if (kind == u"limit" || kind == u"past") {
        // For "past" this is the limit plus 1 byte, of which the last must not come back.
        write(QByteArray(korvanel::kMaxCapturePageBytes + (kind == u"past" ? 1 : 0), 'y'));
    } else if (kind == u"missing folder") {
        path = dir.filePath(QStringLiteral("no/capture.html"));
    } else if (kind == u"empty path") {
        path.clear();
    } else if (kind == u"dangling") {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));
    } else if (kind == u"link") {
        const QString target = dir.filePath(QStringLiteral("target.html"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("<p>x"), 4);
        file.close();
        QVERIFY(QFile::link(target, path));
    } else if (kind == u"foreign") {
        // Root can open this file whoever owns it, so the refusal expected here rests on the owner
        // and not on a failed open.
        write("<p>x");
        const passwd* nobody = getpwnam("nobody");
        if (geteuid() != 0 || nobody == nullptr) {
            QSKIP("giving a file to the user nobody needs root and that user");
        }
        QCOMPARE(chown(encoded.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    } else if (kind == u"shared folder" || kind == u"shared link") {
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        // Sets mode 0703: everything for the owner, write and search for others. It is set after
        // mkdir because the umask would take the others' write bit out of the mode mkdir asks for.
        QVERIFY(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther));
        if (kind == u"shared folder") {
            path = shared + QStringLiteral("/capture.html");
        } else {
            // The link leads back to the test's own folder, so shared/link/capture.html is really
            // capture.html in that folder, and write creates it there. The file and the folder it
            // lies in are the user's; what makes the path not private is that others may replace
            // the link.
            QVERIFY(QFile::link(dir.path(), shared + QStringLiteral("/link")));
            path = shared + QStringLiteral("/link/capture.html");
        }
        write("<p>x");
    } else if (kind == u"file as folder") {
        write("<p>x");
        // The order matters: capture.html is first written as a file, and only then does path go
        // on through it as if it were a folder.
        path += QStringLiteral("/capture.html");
    } else if (kind == u"directory") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == u"fifo") {
        // Nothing ever opens this FIFO for writing, so an open for reading that waited for a
        // writer would hang here and return no state.
        QCOMPARE(mkfifo(encoded.constData(), 0600), 0);
    } else if (kind == u"unreadable") {
        if (geteuid() == 0) {
            QSKIP("root reads a file without read permission");
        }
        write("<p>secret");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    // QFileInfo::exists follows links, so this is false for the dangling link. If opening the
    // capture created a file through that link, the same check at the end would turn true and fail
    // the test.
    const bool bExisted = QFileInfo::exists(path);

    // Opened as the window opens it, read as the viewer reads what it is handed.
    const korvanel::CaptureFileHandle file =
        korvanel::OpenCaptureFile(QFile::encodeName(path).toStdString());
    // Stays as constructed when no file was opened, so the checks below also rely on a new
    // CaptureBytes being empty, not cut and not failed.
    korvanel::CaptureBytes captured;
    if (file.fd.Get() >= 0) {
        captured = korvanel::ReadCaptureBytes(file.fd.Get());
    }

    QCOMPARE(static_cast<int>(file.state), state);
    // Holds in both directions: a descriptor comes with kRead and with no other state, so a caller
    // may go by either.
    QCOMPARE(file.fd.Get() >= 0, state == static_cast<int>(CaptureFileState::kRead));
    QVERIFY(!captured.bFailed);
    QCOMPARE(captured.bytes.size(), size);
    QCOMPARE(captured.bCut, bCut);
    if (kind == u"regular") {
        QCOMPARE(captured.bytes, QByteArray("<p>x"));
    }
    QCOMPARE(QFileInfo::exists(path), bExisted);  // nothing created
}

void CaptureReaderTest::failedReadKeepsWhatCameBefore() {
    // A folder's descriptor opens but fails its first read (EISDIR).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Opened directly because OpenCaptureFile hands out no descriptor for a directory. The very
    // first read fails, so what is kept is empty, and the error must show in bFailed and not pass
    // for an empty file or a cut one.
    const int folder = open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    const korvanel::CaptureBytes captured = korvanel::ReadCaptureBytes(folder);
    // Closed before the checks, since a failing QVERIFY returns from the test at once.
    close(folder);
    QVERIFY(captured.bFailed);
    QVERIFY(captured.bytes.isEmpty());
    QVERIFY(!captured.bCut);
}

// The message column holds only the fixed text; the test appends the path or the folder, which
// depends on the temporary directory.
void CaptureReaderTest::messageInPlaceOfMissingCapture_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing" << QStringLiteral("还没有捕获文件:");
    QTest::newRow("directory") << "directory"
                               << QStringLiteral("无法写入捕获文件,它不是当前用户的普通文件:");
    QTest::newRow("folder not private")
        << "shared" << QStringLiteral("捕获文件夹不是当前用户私有的,不在其中写入或显示捕获:");
}

void CaptureReaderTest::messageInPlaceOfMissingCapture() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A path with markup in it is shown as text; a folder that is not private is named in
    // place of the file.
    QString folder = dir.path();
    if (kind == u"shared") {
        folder = dir.filePath(QStringLiteral("<i>shared & open"));
        QVERIFY(QDir().mkdir(folder));
        // A separate chmod, since the umask would narrow the mode given to mkdir.
        QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0777), 0);
    }
    // Only opening tags appear in the names, because the slash of a closing tag would split the
    // path. For "shared" this file is never created, yet the expected state is the folder's: the
    // folder is judged before the file is looked for.
    const QString path = folder + QStringLiteral("/<b>my & page.html");
    if (kind == u"directory") {
        QVERIFY(QDir().mkdir(path));
    }

    const std::string named = QFile::encodeName(path).toStdString();
    const korvanel::CaptureFileHandle file = korvanel::OpenCaptureFile(named);

    // The message is text, shown as it is: the viewer escapes it.
    QCOMPARE(korvanel::CaptureMessage(file.state, file.folder, named),
             message + (kind == u"shared" ? folder : path));
}

// The shown text is compared whole, so a row also fails when something extra appears. Captures are
// wrapped in QByteArray because a bare literal would go into the row as a QString.
void CaptureReaderTest::showsRawFile_data() {
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QString>("shown");  // the whole text shown, spaces collapsed

    QTest::newRow("page without reply head") << QByteArray("<p>just a page</p>") << "just a page";
    QTest::newRow("reply head before the page")
        << HttpReply("Content-Type: text/html\r\nServer: test-server\r\n",
                     "<html><head><title>T</title></head><body><h1>Hello page</h1>"
                     "<p>second paragraph</p></body></html>")
        << "HTTP/1.1 200 OK Content-Type: text/html Server: test-server Hello page second "
           "paragraph";
    QTest::newRow("reply head with LF line ends")
        << QByteArray("HTTP/1.0 200 OK\nServer: lf-server\n\n<p>lf body</p>")
        << "HTTP/1.0 200 OK Server: lf-server lf body";
    QTest::newRow("interim reply before the final one")
        << QByteArray(
               "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nServer: final\r\n\r\n"
               "<p>final body</p>")
        << "HTTP/1.1 100 Continue HTTP/1.1 200 OK Server: final final body";
    // The sizes are true: "<p>chun" is 7 bytes, "ked</p" is 6 and ">" is 1. The last size line
    // falls between "</p" and ">", so it is read as part of the closing tag, which is why the
    // expected text has 7, 6 and 0 but no 1.
    QTest::newRow("chunk sizes as they are")
        << HttpReply("Transfer-Encoding: chunked\r\n",
                     "7\r\n<p>chun\r\n6;name=value\r\nked</p\r\n1\r\n>\r\n0\r\nTrailer: t\r\n\r\n")
        << "HTTP/1.1 200 OK Transfer-Encoding: chunked 7 chun 6;name=value ked 0 Trailer: t";
    // No blank line ever ends this head, and what arrived of it must still show.
    QTest::newRow("reply cut off inside its head")
        << QByteArray("HTTP/1.1 200 OK\r\nServer: cut-server\r\n")
        << "HTTP/1.1 200 OK Server: cut-server";
    QTest::newRow("markup in a header is read as markup, as in the raw file")
        << HttpReply("X-Note: <b>bold</b>\r\n", "<p>body</p>")
        << "HTTP/1.1 200 OK X-Note: bold body";
}

void CaptureReaderTest::showsRawFile() {
    QFETCH(QByteArray, capture);
    QFETCH(QString, shown);

    const korvanel::DecodedCapture decoded = korvanel::DecodeCapture(capture);

    QCOMPARE(ShownText(decoded.strText), shown);
}

// charset is the name DecodeCapture reports, in lower case however the page spells it. shownText
// need only occur in the text, so rows with a reply head need not repeat it.
void CaptureReaderTest::charsetOfPage_data() {
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("needs");  // an encoding this Qt must decode, else skipped

    const QString cafe = QStringLiteral("caf\u00e9");
    const QString nihao = QStringLiteral("\u4f60\u597d");
    // The wrong charset cannot pass by chance: the lone E9 is not valid UTF-8, and C3 A9 read as
    // Latin-1 gives two characters. In these literals a hex escape takes in every hex digit that
    // follows it, so the character after it must not be one.
    const QByteArray latin1Cafe = "<p>caf\xE9</p>";
    const QByteArray utf8Cafe = "<p>caf\xC3\xA9</p>";
    const QByteArray gbkNihao = "<p>\xC4\xE3\xBA\xC3</p>";

    QTest::newRow("Latin-1 in the reply head")
        << HttpReply("Content-Type: text/html; charset=ISO-8859-1\r\n", latin1Cafe) << cafe
        << QByteArray("iso-8859-1") << QByteArray();
    QTest::newRow("quoted charset in the reply head")
        << HttpReply("content-type: text/html;charset=\"iso-8859-1\"\r\n", latin1Cafe) << cafe
        << QByteArray("iso-8859-1") << QByteArray();
    QTest::newRow("meta charset")
        << QByteArray("<html><head><meta charset=\"iso-8859-1\"></head><body>" + latin1Cafe) << cafe
        << QByteArray("iso-8859-1") << QByteArray();
    QTest::newRow("meta http-equiv")
        << HttpReply("Content-Type: text/html\r\n",
                     "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>" +
                         latin1Cafe)
        << cafe << QByteArray("iso-8859-1") << QByteArray();
    QTest::newRow("reply head wins over meta")
        << HttpReply("Content-Type: text/html; charset=utf-8\r\n",
                     "<meta charset=iso-8859-1>" + utf8Cafe)
        << cafe << QByteArray("utf-8") << QByteArray();
    QTest::newRow("meta inside a comment does not count")
        << QByteArray("<!-- <meta charset=iso-8859-1> -->" + utf8Cafe) << cafe
        << QByteArray("utf-8") << QByteArray();
    QTest::newRow("no charset is UTF-8")
        << HttpReply("", utf8Cafe) << cafe << QByteArray("utf-8") << QByteArray();
    QTest::newRow("byte-order mark wins over the reply head")
        << HttpReply("Content-Type: text/html; charset=iso-8859-1\r\n", "\xEF\xBB\xBF" + utf8Cafe)
        << cafe << QByteArray("utf-8") << QByteArray();
    // The length is given because the literal holds zero bytes, at the first of which a QByteArray
    // made from a plain C string would end. It is 2 bytes of mark and 11 characters of 2 bytes
    // each, 24 in all.
    QTest::newRow("UTF-16 with byte-order mark")
        << QByteArray("\xFF\xFE<\0p\0>\0c\0a\0f\0\xE9\0<\0/\0p\0>\0", 24) << cafe
        << QByteArray("utf-16le") << QByteArray();
    // The head is plain ASCII and only the body is UTF-16, so the two must be decoded apart; as
    // UTF-16 the head's bytes would pair up into other characters. The body is 2 + 7 * 2 = 16
    // bytes.
    QTest::newRow("UTF-16 body after a reply head, its head still shown")
        << HttpReply("Server: s16\r\n", QByteArray("\xFF\xFE<\0p\0>\0c\0a\0f\0\xE9\0", 16))
        << QStringLiteral("Server: s16 ") + cafe << QByteArray("utf-16le") << QByteArray();
    // Size A is 10 bytes: 3 of mark, 3 of tag, "caf" and E9. The mark stands after the size line
    // and not at the start of the body, and must still be found and not show. The lone E9, invalid
    // in UTF-8, becomes the replacement character.
    QTest::newRow("byte-order mark after the first chunk size")
        << HttpReply("Transfer-Encoding: chunked\r\n", "A\r\n\xEF\xBB\xBF<p>caf\xE9\r\n0\r\n\r\n")
        << QStringLiteral("A caf\ufffd") << QByteArray("utf-8") << QByteArray();
    QTest::newRow("unknown charset read as Latin-1")
        << HttpReply("Content-Type: text/html; charset=x-no-such-set\r\n", latin1Cafe) << cafe
        << QByteArray("iso-8859-1") << QByteArray();
    // A meta that can be read byte by byte as ASCII proves that the page is not in UTF-16, so the
    // name is dropped and the default, UTF-8, applies. The next rows hold the same rule against
    // other spellings and encodings.
    QTest::newRow("UTF-16 named in a meta is not believed")
        << QByteArray("<meta charset=utf-16>" + utf8Cafe) << cafe << QByteArray("utf-8")
        << QByteArray();
    QTest::newRow("UTF-16 spelled otherwise in a meta is not believed")
        << QByteArray("<meta charset=UTF_16>" + utf8Cafe) << cafe << QByteArray("utf-8")
        << QByteArray();
    QTest::newRow("UTF-32 in a meta http-equiv is not believed")
        << QByteArray("<meta http-equiv=content-type content='text/html; charset=utf32'>" +
                      utf8Cafe)
        << cafe << QByteArray("utf-8") << QByteArray();
    QTest::newRow("UTF-16 after a stray byte in a meta is not believed")
        << QByteArray("<meta charset=\x0e\"utf-16\">" + utf8Cafe) << cafe << QByteArray("utf-8")
        << QByteArray();
    // Needs the decoder although UTF-8 is expected: without it the row would try an unknown name
    // and not a known one that is refused.
    QTest::newRow("EBCDIC named in a meta is not believed")
        << QByteArray("<meta charset=ibm037>" + utf8Cafe) << cafe << QByteArray("utf-8")
        << QByteArray("IBM037");
    QTest::newRow("EBCDIC in the reply head is believed")
        << HttpReply("Content-Type: text/html; charset=ibm037\r\n", "\x83\x81\x86\x51") << cafe
        << QByteArray("ibm037") << QByteArray("IBM037");
    // Control bytes elsewhere in the tag do not spoil a charset that is itself well formed, and
    // content may come before http-equiv.
    QTest::newRow("Shift_JIS in a meta that holds control bytes")
        << QByteArray(
               "<meta content=\"text/html; charset=shift_jis\" http-equiv=Content-Type "
               "data-x=\"\x1a\x7f\"><p>\x82\xb1\x82\xf1</p>")
        << QStringLiteral("\u3053\u3093") << QByteArray("shift_jis") << QByteArray("Shift_JIS");
    QTest::newRow("Shift_JIS in meta")
        << QByteArray("<meta charset=\"Shift_JIS\"><p>\x82\xb1\x82\xf1</p>")
        << QStringLiteral("\u3053\u3093") << QByteArray("shift_jis") << QByteArray("Shift_JIS");
    QTest::newRow("GBK in meta")
        << QByteArray("<meta http-equiv=Content-Type content=\"text/html; charset=gbk\">" +
                      gbkNihao)
        << nihao << QByteArray("gbk") << QByteArray("GBK");
    // The same bytes as in the GBK row, but the name is reported as the reply gave it and not as
    // GBK.
    QTest::newRow("GB2312 in the reply head")
        << HttpReply("Content-Type: text/html; charset=gb2312\r\n", gbkNihao) << nihao
        << QByteArray("gb2312") << QByteArray("GB2312");
}

void CaptureReaderTest::charsetOfPage() {
    QFETCH(QByteArray, capture);
    QFETCH(QString, shownText);
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, needs);
    // Which encodings beyond the Unicode ones and Latin-1 can be decoded depends on how Qt was
    // built, so such a row is skipped and not failed.
    if (!needs.isEmpty() && !QStringDecoder(needs.constData()).isValid()) {
        QSKIP("this Qt build cannot decode the encoding");
    }

    const korvanel::DecodedCapture decoded = korvanel::DecodeCapture(capture);

    QCOMPARE(decoded.charset, charset);
    const QString shown = ShownText(decoded.strText);
    QVERIFY2(shown.contains(shownText), qPrintable(shown));
}

// Creates the application object before the tests run, which the QTextDocument in ShownText needs
// for its fonts.
QTEST_MAIN(CaptureReaderTest)

#include "capture_reader_test.moc"
