// SPDX-License-Identifier: MIT
// The capture page's reader, called directly: reading the capture file, the character set of the
// reply, the raw file shown with its reply head and chunk-size lines, and the bounds that keep
// any page's layout short, each checked on the HTML handed to the browser.

#include "CaptureReader.h"
#include "PageBounds.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using korvanel::CaptureFileState;

namespace {

QByteArray HttpReply(const QByteArray& head, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

// The text a reader of html shows: the document's plain text with runs of spaces as one.
QString ShownText(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().simplified();
}

// The deepest nesting of <name> elements in html, from its start and end tags.
int MaxNesting(const QString& html, const QString& name) {
    const QRegularExpression tag(QStringLiteral("<(/?)%1[\\s>]").arg(name));
    int depth = 0;
    int deepest = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        depth += it.next().captured(1).isEmpty() ? 1 : -1;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// The largest number in the attributes or style declarations that match pattern's first group.
double LargestNumber(const QString& html, const QString& pattern) {
    double largest = 0;
    const QRegularExpression expression(pattern);
    for (auto it = expression.globalMatch(html); it.hasNext();) {
        largest = std::max(largest, it.next().captured(1).toDouble());
    }
    return largest;
}

qsizetype StartTags(const QString& html) {
    static const QRegularExpression startTag(QStringLiteral("<[a-z]"));
    return html.count(startTag);
}

QByteArray NestedTables(int depth) {
    return QByteArray("<table><tr><td>").repeated(depth) + "x" +
           QByteArray("</td></tr></table>").repeated(depth);
}

}  // namespace

class CaptureReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsCaptureFile_data();
    void readsCaptureFile();
    void messageInPlaceOfMissingCapture_data();
    void messageInPlaceOfMissingCapture();
    void showsRawFile_data();
    void showsRawFile();
    void charsetOfPage_data();
    void charsetOfPage();
    void keepsPageSafe_data();
    void keepsPageSafe();
    void boundsHostilePage_data();
    void boundsHostilePage();
    void leavesOrdinaryPageWhole();
    void clampsCss_data();
    void clampsCss();
};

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
    QTest::newRow("exactly the limit")
        << "limit" << read << korvanel::kMaxCapturePageBytes << false;
    QTest::newRow("one byte past the limit")
        << "past" << read << korvanel::kMaxCapturePageBytes << true;
    QTest::newRow("read-only file") << "read-only" << read << qsizetype{4} << false;
    QTest::newRow("missing file") << "missing" << missing << qsizetype{0} << false;
    QTest::newRow("missing folder") << "missing folder" << missing << qsizetype{0} << false;
    QTest::newRow("empty path") << "empty path" << missing << qsizetype{0} << false;
    QTest::newRow("dangling symbolic link") << "dangling" << missing << qsizetype{0} << false;
    QTest::newRow("symbolic link to a file") << "link" << missing << qsizetype{0} << false;
    QTest::newRow("another user's file") << "foreign" << notWritten << qsizetype{0} << false;
    QTest::newRow("directory") << "directory" << notWritten << qsizetype{0} << false;
    QTest::newRow("FIFO") << "fifo" << notWritten << qsizetype{0} << false;
    QTest::newRow("folder others may write")
        << "shared folder" << notPrivate << qsizetype{0} << false;
    QTest::newRow("folder through a link in a folder others may write")
        << "shared link" << notPrivate << qsizetype{0} << false;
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
    const QByteArray encoded = QFile::encodeName(path);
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
        write("<p>x");
        const passwd* nobody = getpwnam("nobody");
        if (geteuid() != 0 || nobody == nullptr) {
            QSKIP("giving a file to the user nobody needs root and that user");
        }
        QCOMPARE(chown(encoded.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    } else if (kind == u"shared folder" || kind == u"shared link") {
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther));
        if (kind == u"shared folder") {
            path = shared + QStringLiteral("/capture.html");
        } else {
            QVERIFY(QFile::link(dir.path(), shared + QStringLiteral("/link")));
            path = shared + QStringLiteral("/link/capture.html");
        }
        write("<p>x");
    } else if (kind == u"file as folder") {
        write("<p>x");
        path += QStringLiteral("/capture.html");
    } else if (kind == u"directory") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == u"fifo") {
        QCOMPARE(mkfifo(encoded.constData(), 0600), 0);
    } else if (kind == u"unreadable") {
        if (geteuid() == 0) {
            QSKIP("root reads a file without read permission");
        }
        write("<p>secret");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    const bool bExisted = QFileInfo::exists(path);

    const korvanel::CaptureFileBytes file =
        korvanel::ReadCaptureFile(QFile::encodeName(path).toStdString());

    QCOMPARE(static_cast<int>(file.state), state);
    QCOMPARE(file.bytes.size(), size);
    QCOMPARE(file.bCut, bCut);
    if (kind == u"regular") {
        QCOMPARE(file.bytes, QByteArray("<p>x"));
    }
    if (kind == u"past") {
        const QString note =
            korvanel::ReadCapturePage(QFile::encodeName(path).toStdString()).strNote;
        QVERIFY2(note.contains(QStringLiteral("文件 32 MB 之后的部分")), qPrintable(note));
    }
    QCOMPARE(QFileInfo::exists(path), bExisted);  // nothing created
}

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
        QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0777), 0);
    }
    const QString path = folder + QStringLiteral("/<b>my & page.html");
    if (kind == u"directory") {
        QVERIFY(QDir().mkdir(path));
    }

    const korvanel::CapturePage page =
        korvanel::ReadCapturePage(QFile::encodeName(path).toStdString());

    QCOMPARE(ShownText(page.strHtml), message + (kind == u"shared" ? folder : path));
    QVERIFY(page.strNote.isEmpty());
}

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
    QTest::newRow("chunk sizes as they are")
        << HttpReply("Transfer-Encoding: chunked\r\n",
                     "7\r\n<p>chun\r\n6;name=value\r\nked</p\r\n1\r\n>\r\n0\r\nTrailer: t\r\n\r\n")
        << "HTTP/1.1 200 OK Transfer-Encoding: chunked 7 chun 6;name=value ked 0 Trailer: t";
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

    const korvanel::CapturePage page = korvanel::PageOfCapture(capture);

    QCOMPARE(ShownText(page.strHtml), shown);
    QVERIFY2(page.strNote.isEmpty(), qPrintable(page.strNote));
}

void CaptureReaderTest::charsetOfPage_data() {
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("needs");  // an encoding this Qt must decode, else skipped

    const QString cafe = QStringLiteral("caf\u00e9");
    const QString nihao = QStringLiteral("\u4f60\u597d");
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
    QTest::newRow("UTF-16 with byte-order mark")
        << QByteArray("\xFF\xFE<\0p\0>\0c\0a\0f\0\xE9\0<\0/\0p\0>\0", 24) << cafe
        << QByteArray("utf-16le") << QByteArray();
    QTest::newRow("UTF-16 body after a reply head, its head still shown")
        << HttpReply("Server: s16\r\n", QByteArray("\xFF\xFE<\0p\0>\0c\0a\0f\0\xE9\0", 16))
        << QStringLiteral("Server: s16 ") + cafe << QByteArray("utf-16le") << QByteArray();
    QTest::newRow("byte-order mark after the first chunk size")
        << HttpReply("Transfer-Encoding: chunked\r\n", "A\r\n\xEF\xBB\xBF<p>caf\xE9\r\n0\r\n\r\n")
        << QStringLiteral("A caf\ufffd") << QByteArray("utf-8") << QByteArray();
    QTest::newRow("unknown charset read as Latin-1")
        << HttpReply("Content-Type: text/html; charset=x-no-such-set\r\n", latin1Cafe) << cafe
        << QByteArray("iso-8859-1") << QByteArray();
    QTest::newRow("UTF-16 named in a meta is not believed")
        << QByteArray("<meta charset=utf-16>" + utf8Cafe) << cafe << QByteArray("utf-8")
        << QByteArray();
    QTest::newRow("GBK in meta")
        << QByteArray("<meta http-equiv=Content-Type content=\"text/html; charset=gbk\">" +
                      gbkNihao)
        << nihao << QByteArray("gbk") << QByteArray("GBK");
    QTest::newRow("GB2312 in the reply head")
        << HttpReply("Content-Type: text/html; charset=gb2312\r\n", gbkNihao) << nihao
        << QByteArray("gb2312") << QByteArray("GB2312");
}

void CaptureReaderTest::charsetOfPage() {
    QFETCH(QByteArray, capture);
    QFETCH(QString, shownText);
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, needs);
    if (!needs.isEmpty() && !QStringDecoder(needs.constData()).isValid()) {
        QSKIP("this Qt build cannot decode the encoding");
    }

    const korvanel::CapturePage page = korvanel::PageOfCapture(capture);

    QCOMPARE(page.charset, charset);
    const QString shown = ShownText(page.strHtml);
    QVERIFY2(shown.contains(shownText), qPrintable(shown));
}

void CaptureReaderTest::keepsPageSafe_data() {
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("absent");  // must not be in the HTML handed on

    QTest::newRow("script left out whole")
        << QByteArray("<p>a</p><script>document.write('<p>RAN</p>')</script><p>b</p>") << "a b"
        << "script";
    QTest::newRow("script end tag in other case")
        << QByteArray("<SCRIPT>x = '<p>RAN</p>'</ScRiPt ><p>after</p>") << "after"
        << "RAN";
    QTest::newRow("script never closed hides the rest, as in browsers")
        << QByteArray("<p>before</p><script>never closed <p>RAN</p>") << "before"
        << "RAN";
    QTest::newRow("link, meta and base tags")
        << QByteArray(
               "<p>before</p><link rel=stylesheet href=x.css><meta http-equiv=refresh "
               "content='0; url=x'><base href=http://127.0.0.1/><p>after</p>")
        << "before after"
        << "href=\"x.css\"";
    QTest::newRow("head start tag in the body")
        << QByteArray("<p>before the head</p><head><p>after the head</p>")
        << "before the head after the head"
        << "<head";
    QTest::newRow("quote in a value cannot end the tag")
        << QByteArray("<p title='a\"><script>x</script>'>text</p>") << "text"
        << "<script";
    QTest::newRow("comment with markup") << QByteArray("<p>a<!-- <p>hidden</p> -->b</p>") << "ab"
                                         << "hidden";
    QTest::newRow("zero bytes, in the text and in a title")
        << QByteArray("<title>t\0</title><p>a\0b</p>", 27) << QStringLiteral("a\ufffdb")
        << QStringLiteral("\u0000");
    QTest::newRow("tag never closed is left out")
        << QByteArray("<p>shown</p><img src=\"http://127.0.0.1/never") << "shown"
        << "<img";
    QTest::newRow("lone < and & are text")
        << QByteArray("<p>a < b && c &amp; d</p>") << "a < b && c & d"
        << "&&";
}

void CaptureReaderTest::keepsPageSafe() {
    QFETCH(QByteArray, capture);
    QFETCH(QString, shown);
    QFETCH(QString, absent);

    const korvanel::CapturePage page = korvanel::PageOfCapture(capture);

    QCOMPARE(ShownText(page.strHtml), shown);
    QVERIFY2(!page.strHtml.contains(absent, Qt::CaseInsensitive), qPrintable(page.strHtml));
}

// Every case of a page that once froze the window: what is left out (in the note), and that the
// HTML handed on is within its bounds whatever the page held.
void CaptureReaderTest::boundsHostilePage_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("noted");  // a part of the note; "" for no note at all
    QTest::addColumn<QString>("shownStart");

    const QString tail = QStringLiteral("个字符之后的内容");
    const QString tables = QStringLiteral("表格的排版");
    QTest::newRow("22 nested tables in 797 bytes")
        << NestedTables(22) + QByteArray(797 - NestedTables(22).size() - 45, ' ') << tables << "x";
    QTest::newRow("30 nested tables") << NestedTables(30) << tables << "x";
    QTest::newRow("32 MB of <p>x</p>")
        << QByteArray("<p>x</p>").repeated(4 * 1024 * 1024 - 8) << tail << "x x x";
    QTest::newRow("1 MB of x with no space") << QByteArray(1024 * 1024, 'x') << tail << "xxxx";
    QTest::newRow("3 million &amp;") << QByteArray("&amp;").repeated(3000000) << tail << "&&&&";
    QTest::newRow("1000 x 1000 table")
        << "<table>" + ("<tr>" + QByteArray("<td>x</td>").repeated(1000) + "</tr>").repeated(1000) +
               "</table>"
        << tables << "x x x";
    QTest::newRow("1000 rows with colspan=10000")
        << "<table>" + QByteArray("<tr><td colspan=10000>x</td></tr>").repeated(1000) + "</table>"
        << QStringLiteral("过大的字号和尺寸") << "x x x";
    QTest::newRow("2000 x font-size:20000px")
        << QByteArray("<p style=\"font-size:20000px\">x</p>").repeated(2000)
        << QStringLiteral("过大的字号和尺寸") << "x x x";
    QTest::newRow("100,000 nested div")
        << QByteArray("<div>").repeated(100000) + "x" + QByteArray("</div>").repeated(100000)
        << QStringLiteral("嵌套过深的标签") << "x";
    QTest::newRow("a million img")
        << QByteArray("<img>").repeated(1000000) + "<p>after the images</p>"
        << QStringLiteral("第 1000 张之后的图片") << "";
    QTest::newRow("span in percent")
        << "<table>" +
               QByteArray("<tr><td colspan=\"99%\" rowspan=\"1000%\">x</td></tr>").repeated(3) +
               "</table>"
        << QStringLiteral("过大的字号和尺寸") << "x x x";
    QTest::newRow("body with a huge font")
        << QByteArray("<body style=\"font-size: 20000px\" rowspan=99><p>x</p>")
        << QStringLiteral("过大的字号和尺寸") << "x";
    QTest::newRow("ten million tags") << QByteArray("<i>").repeated(10000000) << tail << "";
    QTest::newRow("rows without cells past the tables' budget")
        << "<table>" + QByteArray("<tr><td>x").repeated(3000) + QByteArray("<tr>").repeated(100000)
        << tail << "x x x";
}

void CaptureReaderTest::boundsHostilePage() {
    QFETCH(QByteArray, body);
    QFETCH(QString, noted);
    QFETCH(QString, shownStart);
    const korvanel::PageLimits limits;

    const korvanel::CapturePage page =
        korvanel::PageOfCapture(HttpReply("Content-Type: text/html\r\n", body));

    QVERIFY2(page.strNote.contains(noted), qPrintable(page.strNote));
    QVERIFY(!page.strNote.contains(u'\n'));  // one line
    const QString& html = page.strHtml;
    QVERIFY(html.startsWith(QLatin1String("HTTP/1.1 200 OK")));
    QVERIFY(MaxNesting(html, QStringLiteral("table")) <= limits.nMaxTableDepth);
    QVERIFY(MaxNesting(html, QStringLiteral("div")) <= limits.nMaxDepth);
    QVERIFY(StartTags(html) <= limits.nMaxElements + 1);  // + the body's
    QVERIFY(html.count(QLatin1String("<img")) <= limits.nMaxImages);
    QVERIFY(LargestNumber(html, QStringLiteral("(?:col|row)span=\"(\\d+)")) <= limits.nMaxSpan);
    QVERIFY(LargestNumber(html, QStringLiteral("font-size:\\s*([\\d.]+)px")) <= 200);
    // No run of more than the word length without a break opportunity, entities counted as one.
    QString text = html;
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QRegularExpression(QStringLiteral("&[a-z]+;")), QStringLiteral("e"));
    static const QRegularExpression longWord(
        QStringLiteral("[^\\s\u200b]{%1}").arg(limits.nMaxWordLength + 1));
    QVERIFY(!text.contains(longWord));
    QVERIFY(text.size() <= limits.nMaxText * 2);
    const QString shown = ShownText(html).remove(QChar(0x200b));
    QVERIFY2(
        shown.startsWith(
            (QLatin1String("HTTP/1.1 200 OK Content-Type: text/html ") + shownStart).trimmed()),
        qPrintable(shown.left(200)));
}

void CaptureReaderTest::leavesOrdinaryPageWhole() {
    // Three levels of layout tables, a table of 40 x 20 cells, pictures, sizes in reason.
    QByteArray body =
        "<table width=\"100%\" border=1><tr><td><table><tr><td><table><tr><td>"
        "<p style=\"font-size: 24px; margin-left: 2em\">deep cell</p>"
        "</td></tr></table></td></tr></table></td></tr></table>";
    body += "<table cellpadding=4>" +
            ("<tr>" + QByteArray("<td colspan=1>cell</td>").repeated(20) + "</tr>").repeated(40) +
            "</table>";
    body += QByteArray("<p><img src=\"a.png\" width=\"640\" height=\"480\"> word</p>").repeated(50);
    body += "<p>the end</p>";

    const korvanel::CapturePage page = korvanel::PageOfCapture(body);

    QVERIFY2(page.strNote.isEmpty(), qPrintable(page.strNote));
    QCOMPARE(MaxNesting(page.strHtml, QStringLiteral("table")), 3);
    QCOMPARE(page.strHtml.count(QLatin1String("<td")), 3 + 40 * 20);
    QCOMPARE(page.strHtml.count(QLatin1String("width=\"640\"")), 50);
    QVERIFY(page.strHtml.contains(QLatin1String("font-size: 24px; margin-left: 2em")));
    QVERIFY(ShownText(page.strHtml).endsWith(QLatin1String("the end")));
}

void CaptureReaderTest::clampsCss_data() {
    QTest::addColumn<QString>("css");
    QTest::addColumn<QString>("clamped");
    QTest::addColumn<bool>("bClamped");
    QTest::newRow("font size in px") << "font-size:20000px"
                                     << "font-size:200px" << true;
    QTest::newRow("font size in pt") << "FONT-SIZE: 9000pt"
                                     << "FONT-SIZE: 150pt" << true;
    QTest::newRow("font shorthand") << "font: bold 100em serif"
                                    << "font: bold 12.5em serif" << true;
    QTest::newRow("font size in percent") << "font-size:99999%"
                                          << "font-size:1250%" << true;
    QTest::newRow("margin past the length bound") << "margin-left:-50000px"
                                                  << "margin-left:-2000px" << true;
    QTest::newRow("number that is no number") << "width: 1.2.3px"
                                              << "width: 0px" << true;
    QTest::newRow("sizes in reason unchanged")
        << "p { font-size: 14px; margin: 0 1em; width: 50% }"
        << "p { font-size: 14px; margin: 0 1em; width: 50% }" << false;
    QTest::newRow("colours, names, strings and urls unchanged")
        << "color: #100000; font-family: 'f 99999'; background: url(99999px.png); h1 {}"
        << "color: #100000; font-family: 'f 99999'; background: url(99999px.png); h1 {}" << false;
    QTest::newRow("font weight is no length") << "font-weight: 900"
                                              << "font-weight: 900" << false;
}

void CaptureReaderTest::clampsCss() {
    QFETCH(QString, css);
    QFETCH(QString, clamped);
    QFETCH(bool, bClamped);
    bool bChanged = false;

    QCOMPARE(korvanel::ClampCss(css, bChanged), clamped);
    QCOMPARE(bChanged, bClamped);
}

QTEST_MAIN(CaptureReaderTest)

#include "capture_reader_test.moc"
