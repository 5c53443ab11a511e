/*
 * Tests the update check from the HTTPS request up to the label in the main window, against a
 * local Python server and certificates made with openssl at the start of the run. A test first
 * tells the server over its standard input how to answer, waits for the confirmation, and only
 * then sends a request, so the order of these two steps matters. The client is directed to
 * loopback while its URLs keep the site's name, so that host name and certificate checks work as
 * they would for the real site. Other tests use sockets that refuse or stay silent, and the last
 * ones build the window itself and look at its label and link.
 */
#include "app/serial_terminal.h"
#include "net/https_client.h"
#include "net/update_check.h"
#include "link_peers.h"
#include "test_support.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Lets the enum be stored in a test table and fetched again. It has to stand at global scope,
// before the first use of the type as a column.
Q_DECLARE_METATYPE(UpdateCheckOutcome)

namespace {

// Used where a test calls the client directly. check_for_update gets only the host name and builds
// its own request.
const QString version_url = QStringLiteral("https://orvandel.example/version.php?fn=OrvandelSerialTerminal");
const QString current_version = QStringLiteral("0.2.240115");

// Receives what the window hands to the desktop, so no browser starts.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open_url(const QUrl &url) { urls.append(url); }
};

// Sets proxy variables for one scope, restoring the previous state after it.
class ProxyEnvironment
{
public:
    explicit ProxyEnvironment(const QByteArray &proxy)
    {
        // saved and was_set run parallel to names. Each old value must be read before it is
        // overwritten in the same pass.
        for (const char *name : names) {
            saved.append(qgetenv(name));
            // qgetenv gives an empty result both for an unset variable and for an empty one, so
            // whether it was set is kept separately and the destructor can restore either state.
            was_set.append(qEnvironmentVariableIsSet(name));
            qputenv(name, proxy);
        }
    }
    ~ProxyEnvironment()
    {
        for (int i = 0; i < int(std::size(names)); ++i) {
            if (was_set[i])
                qputenv(names[i], saved[i]);
            else
                qunsetenv(names[i]);
        }
    }

private:
    // Lower and upper case are both covered, since programs differ in which spelling they read.
    static constexpr const char *names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    QList<QByteArray> saved;
    QList<bool> was_set;
};

// A TCP socket bound to a free loopback port; listening on request, but it
// never accepts: connections wait in the backlog and nobody answers them.
class LoopbackSocket
{
public:
    explicit LoopbackSocket(bool listening)
    {
        // The close-on-exec flag keeps the socket out of child processes, which could otherwise
        // hold the port open.
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which asks the system to choose a free one;
        // getsockname then tells which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The steps run in order and stop at the first failure. The constructor then returns with
        // port still 0, and the destructor closes whatever descriptor was opened.
        if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || (listening && ::listen(descriptor, 4) != 0)
            || ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~LoopbackSocket()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    // Stays 0 when any step of the setup failed, so tests check it before use.
    quint16 port = 0;

private:
    int descriptor = -1;
};

} // namespace

// The update check against a real HTTPS server on loopback, with a throwaway
// certificate authority made for this run.
class UpdateCheckTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the server process, so it is destroyed after it and the files outlast the
    // process object that uses them.
    QTemporaryDir folder;
    QProcess server;
    // Both ports are 0 until initTestCase has read them from the server's first line of output.
    quint16 tls_port = 0;
    quint16 plain_port = 0;

    QString path(const QString &name) const { return folder.filePath(name); }

    // Runs in the temporary folder, so the bare file names in the arguments refer to files there.
    // Failing to start, running past a minute, crashing and a non-zero exit code all count as
    // failure, and openssl's own message is logged.
    bool run_openssl(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(folder.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            qWarning() << "openssl" << arguments << openssl.readAllStandardError();
            return false;
        }
        return true;
    }

    // Makes a self-signed certificate that may sign others, with its key left unencrypted so that
    // openssl asks for no passphrase. Two of these are made, and only one is given to the client
    // as an authority.
    bool make_authority(const QString &name)
    {
        return run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", name + ".key", "-out", name + ".crt", "-days", "2",
                            "-subj", "/CN=Throwaway " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                            "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }

    bool make_server_certificate(const QString &name, const QString &host, const QString &authority)
    {
        // The extensions go through a file because the signing step reads them with -extfile. The
        // alternative name set here is the one a client matches against the host in its URL.
        QFile extensions(path(name + ".ext"));
        if (!extensions.open(QIODevice::WriteOnly))
            return false;
        extensions.write("subjectAltName=DNS:" + host.toLatin1()
                         + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // Closing writes the buffered text to disk, which must happen before openssl opens the
        // file.
        extensions.close();
        // First a key and a signing request, then the authority's signature on that request. The
        // second command needs the files of the first and is not run if it failed.
        return run_openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + host})
            && run_openssl({"x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey",
                            authority + ".key", "-CAcreateserial", "-days", "2", "-out", name + ".crt",
                            "-extfile", name + ".ext"});
    }

    HttpsClientOptions options(quint16 port) const
    {
        HttpsClientOptions options;
        // Only this authority goes into the bundle. A certificate signed by the other one,
        // stranger, has the right host name and must still be refused.
        options.ca_bundle_path = path(QStringLiteral("authority.crt"));
        // Changes only where the connection goes. The URL, the Host header and the certificate
        // check keep the site's own name.
        options.connect_to_host = QStringLiteral("127.0.0.1");
        options.connect_to_port = port;
        return options;
    }

    HttpsClient client() const { return HttpsClient(options(tls_port)); }

    // Sets how the server answers from now on.
    bool serve(const QJsonObject &answer)
    {
        // Compact JSON has no line breaks of its own, and those inside strings are escaped, so the
        // line feed added here marks the end of the message.
        server.write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        // Output may arrive in pieces, so this waits for a whole line. Returning before the
        // confirmation would let the next request meet the previous answer.
        while (!server.canReadLine()) {
            if (!server.waitForReadyRead(10000))
                return false;
        }
        return server.readLine().trimmed() == "OK";
    }

private slots:
    // Runs before the other tests, and a failure here keeps them from running. Certificates come
    // first, because the server is started with their paths.
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(make_authority(QStringLiteral("authority")));
        QVERIFY(make_authority(QStringLiteral("stranger")));
        QVERIFY(make_server_certificate("site", "orvandel.example", "authority"));
        QVERIFY(make_server_certificate("other_host", "other.example", "authority"));
        QVERIFY(make_server_certificate("untrusted", "orvandel.example", "stranger"));

        const QString script = QFINDTESTDATA("https_test_server.py");
        QVERIFY(!script.isEmpty());
        QStringList arguments{script};
        // Each argument has the form name=certificate:key. The name is what an answer's
        // certificate field uses to choose which one to present.
        for (const char *name : {"site", "other_host", "untrusted"})
            arguments << QStringLiteral("%1=%2:%3").arg(name, path(name + QStringLiteral(".crt")),
                                                         path(name + QStringLiteral(".key")));
        // The server's errors go straight to the test's own error output, while standard output
        // stays reserved for the replies that are read here.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral("python3"), arguments);
        QVERIFY(server.waitForStarted());
        while (!server.canReadLine())
            QVERIFY(server.waitForReadyRead(10000));
        // The first line has three words: PORTS, the TLS port and the plain port. A word that is
        // not a number converts to 0 and is caught by the check below.
        const QList<QByteArray> ports = server.readLine().trimmed().split(' ');
        QCOMPARE(ports.size(), 3);
        QCOMPARE(ports[0], QByteArray("PORTS"));
        tls_port = quint16(ports[1].toUInt());
        plain_port = quint16(ports[2].toUInt());
        QVERIFY(tls_port != 0 && plain_port != 0);
    }

    void cleanupTestCase()
    {
        // The end of its input tells the server to finish. It gets ten seconds before it is
        // killed, and the last wait collects the process in that case.
        server.closeWriteChannel();
        if (!server.waitForFinished(10000))
            server.kill();
        server.waitForFinished();
    }

    void outcome_of_answer_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<UpdateCheckOutcome>("expected");

        const auto available = UpdateCheckOutcome::update_available;
        const auto latest = UpdateCheckOutcome::latest_version;
        const auto failed = UpdateCheckOutcome::failed;
        const auto body = [](const QString &text) { return QJsonObject{{"body", text}}; };

        QTest::newRow("same version") << body("0.2.240115") << latest;
        QTest::newRow("newer build") << body("0.2.240116") << available;
        QTest::newRow("newer minor") << body("0.3.0") << available;
        QTest::newRow("newer major") << body("1.0.0") << available;
        // Parts are compared from the left, so the lower minor number decides and the large last
        // part does not matter.
        QTest::newRow("older") << body("0.1.999999") << latest;
        // As text 10 would sort before 2, so this row fails if the parts are compared as strings.
        QTest::newRow("minor compared as a number") << body("0.10.0") << available;
        QTest::newRow("trailing line feed") << body("0.2.240116\n") << available;
        QTest::newRow("white space around") << body(" \t0.3.0\r\n ") << available;
        // The last part fits no 64-bit integer, yet it is a valid larger number and must neither
        // wrap round nor be refused.
        QTest::newRow("part beyond 64 bits") << body("0.2.99999999999999999999999") << available;
        QTest::newRow("two parts") << body("0.3") << failed;
        QTest::newRow("four parts") << body("0.3.0.1") << failed;
        QTest::newRow("suffix") << body("0.3.0-beta") << failed;
        QTest::newRow("letter before") << body("v0.3.0") << failed;
        // The page contains a valid version several times. The body has to be a version as a
        // whole, so searching for one inside it would be wrong.
        QTest::newRow("HTML page")
            << body("<!DOCTYPE html>\n<html><head><title>0.3.0</title></head><body>0.3.0</body></html>\n")
            << failed;
        QTest::newRow("empty body") << body("") << failed;

        // Every byte of the body is part of the answer: nothing after a NUL
        // or outside UTF-8 may be cut off or passed over.
        const auto bytes = [](const char *hex) { return QJsonObject{{"body_hex", hex}}; };
        QTest::newRow("NUL then junk after a newer version") << bytes("312e302e30006a756e6b") << failed;
        QTest::newRow("NUL after a newer version") << bytes("312e302e3000") << failed;
        QTest::newRow("NUL before a newer version") << bytes("00312e302e30") << failed;
        QTest::newRow("NUL inside a part") << bytes("312e30002e30") << failed;
        QTest::newRow("NUL after the same version") << bytes("302e322e32343031313500") << failed;
        QTest::newRow("byte FF after a newer version") << bytes("312e302e30ff") << failed;
        QTest::newRow("cut-off UTF-8 sequence after a newer version") << bytes("312e302e30c3") << failed;
        QTest::newRow("byte order mark before a newer version") << bytes("efbbbf312e302e30") << failed;
        QTest::newRow("control character after a newer version") << bytes("312e302e301b") << failed;
        QTest::newRow("DEL after a newer version") << bytes("312e302e307f") << failed;
        QTest::newRow("fullwidth digit") << bytes("312e302eefbc90") << failed;
        // Sent the same way but accepted, which shows that the failures above come from the odd
        // bytes and not from this way of sending them.
        QTest::newRow("plain bytes of a newer version") << bytes("312e302e300d0a") << available;

        QTest::newRow("status 404") << QJsonObject{{"status", 404}, {"body", "0.3.0"}} << failed;
        QTest::newRow("status 500") << QJsonObject{{"status", 500}, {"body", "0.3.0"}} << failed;
        // A success status is not enough: the body would be a newer version, but 201 and 204 are
        // refused like an error.
        QTest::newRow("status 201 with a version") << QJsonObject{{"status", 201}, {"body", "0.3.0"}} << failed;
        QTest::newRow("status 204") << QJsonObject{{"status", 204}} << failed;
        QTest::newRow("redirect to a version")
            << QJsonObject{{"redirect_to", "/latest.txt"}, {"body", "0.3.0"}} << failed;

        // 65531 spaces and the five characters of the version make exactly 65536 bytes.
        // Surrounding white space is ignored, so the line feed added for the next text can change
        // the outcome only through the size.
        const QString padded_to_limit = QString(64 * 1024 - 5, QLatin1Char(' ')) + "0.3.0";
        const QString padded_over_limit = padded_to_limit + QLatin1Char('\n');
        QTest::newRow("body of exactly 64 KiB") << body(padded_to_limit) << available;
        // Here the server announces no length, so the limit has to be applied to the bytes as they
        // arrive.
        QTest::newRow("body of 64 KiB without length")
            << QJsonObject{{"body", padded_to_limit}, {"length", false}} << available;
        QTest::newRow("body over 64 KiB") << body(padded_over_limit) << failed;
        QTest::newRow("body over 64 KiB without length")
            << QJsonObject{{"body", padded_over_limit}, {"length", false}} << failed;

        // The body offers a newer version in both certificate rows, so a failed outcome can come
        // only from the certificate.
        QTest::newRow("certificate for another host")
            << QJsonObject{{"certificate", "other_host"}, {"body", "0.3.0"}} << failed;
        QTest::newRow("certificate from an untrusted authority")
            << QJsonObject{{"certificate", "untrusted"}, {"body", "0.3.0"}} << failed;
    }

    void outcome_of_answer()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(UpdateCheckOutcome, expected);

        QVERIFY(serve(answer));
        QCOMPARE(check_for_update(client(), QStringLiteral("orvandel.example"), current_version), expected);
    }

    void fails_without_answer_data()
    {
        QTest::addColumn<QString>("server_kind");

        QTest::newRow("refused port") << "refused";
        QTest::newRow("accepts and never answers") << "silent";
        QTest::newRow("reads the request and never answers") << "hangs";
    }

    void fails_without_answer()
    {
        QFETCH(QString, server_kind);

        // Bound but not listening refuses; listening but never accepting
        // leaves the TLS handshake unanswered.
        const LoopbackSocket refusing(false);
        const LoopbackSocket silent(true);
        quint16 port = tls_port;
        // Both sockets stay open until the slot ends, which keeps their ports from being given to
        // another program during the check.
        QVERIFY(refusing.port != 0 && silent.port != 0);
        if (server_kind == "refused") {
            port = refusing.port;
        } else if (server_kind == "silent") {
            port = silent.port;
        } else {
            // The port stays the real server's, so the TLS handshake succeeds and the wait comes
            // only after the request was sent.
            QVERIFY(serve(QJsonObject{{"hang", true}, {"body", "0.3.0"}}));
        }

        // The time limits end the wait; the suite's own time-out catches a hang.
        QCOMPARE(check_for_update(HttpsClient(options(port)), QStringLiteral("orvandel.example"), current_version),
                 UpdateCheckOutcome::failed);
    }

    void request_carries_no_header_of_its_own()
    {
        // The server sends back the request it received, so the response body below is the
        // client's own request text.
        QVERIFY(serve(QJsonObject{{"echo", true}}));
        const HttpsResponse response = client().get(version_url);
        QVERIFY2(response.ok, qPrintable(response.error));
        // The status is a long, and QCOMPARE needs both sides to have the same type.
        QCOMPARE(response.status, 200L);
        // Host is the site's own name even though the connection goes to loopback.
        QCOMPARE(response.body, QByteArray("GET /version.php?fn=OrvandelSerialTerminal HTTP/1.1\r\n"
                                           "Host: orvandel.example\r\n"
                                           "Accept: */*\r\n"));
    }

    void redirect_is_reported_not_followed()
    {
        QVERIFY(serve(QJsonObject{{"redirect_to", "/latest.txt"}, {"body", "0.3.0"}}));
        const HttpsResponse redirect = client().get(version_url);
        // ok tells that an answer arrived, not that its status was good: it is true here with
        // status 302. Callers have to look at the status as well.
        QVERIFY2(redirect.ok, qPrintable(redirect.error));
        QCOMPARE(redirect.status, 302L);

        // The target itself would have answered with a version.
        const HttpsResponse target = client().get(QStringLiteral("https://orvandel.example/latest.txt"));
        QCOMPARE(target.status, 200L);
        QCOMPARE(target.body, QByteArray("0.3.0"));
    }

    void plain_http_is_refused()
    {
        // The server is ready with a valid version, so the missing answer below is the client's
        // refusal of the scheme.
        QVERIFY(serve(QJsonObject{{"body", "0.3.0"}}));
        const HttpsResponse response =
            HttpsClient(options(plain_port)).get(QStringLiteral("http://orvandel.example/version.php?fn=OrvandelSerialTerminal"));
        QVERIFY(!response.ok);
        QCOMPARE(response.status, 0L);
        QVERIFY(response.body.isEmpty());
    }

    void proxy_variables_are_ignored()
    {
        QVERIFY(serve(QJsonObject{{"body", "0.3.0"}}));
        // Nothing listens on this port. If the client used it as its proxy, the request would fail
        // instead of returning the version.
        const LoopbackSocket refusing(false);
        QVERIFY(refusing.port != 0);
        // The variables are changed only until the end of this slot. The server process was
        // started earlier with its own copy of the environment and is not affected.
        const ProxyEnvironment proxy("http://127.0.0.1:" + QByteArray::number(refusing.port));
        const HttpsResponse response = client().get(version_url);
        QVERIFY2(response.ok, qPrintable(response.error));
        QCOMPARE(response.body, QByteArray("0.3.0"));
    }

    void window_label_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("label");

        // The window is given no version to compare with and uses its own, so this row and the
        // next hold only while the program's version is 0.2.240115. They must be changed along
        // with it.
        QTest::newRow("newer version")
            << QJsonObject{{"body", "0.2.240116\n"}}
            << "<a href=\"https://orvandel.example/downloads.html\">Update available</a>";
        QTest::newRow("same version") << QJsonObject{{"body", "0.2.240115"}} << "You have the latest version";
        QTest::newRow("status 404") << QJsonObject{{"status", 404}, {"body", "0.3.0"}} << "Update check failed";
        QTest::newRow("untrusted certificate")
            << QJsonObject{{"certificate", "untrusted"}, {"body", "0.3.0"}} << "Update check failed";
    }

    void window_label()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, label);

        QVERIFY(serve(answer));
        SerialTerminal window(options(tls_port));
        // The label is read straight after construction with no event loop in between, so the
        // check must be finished when the constructor returns. The second look shows that opening
        // the window does not change the result.
        QCOMPARE(window.update_label->text(), label);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.update_label->text(), label);
    }

    // --no-update-check: nothing is asked, not even the name resolver.
    void skipped_check_sends_nothing()
    {
        LoopbackServer listener;
        HttpsClientOptions options;
        options.connect_to_host = QStringLiteral("127.0.0.1");
        options.connect_to_port = listener.port;
        SerialTerminal window(options, SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(window.update_label->text(), QString());
        // The check would have run inside the constructor, so any connection would already be
        // waiting at the listener by now.
        QVERIFY(!listener.accept_client(100));
        // The same listener is reached when the check runs (and never answers).
        SerialTerminal checking(options);
        QCOMPARE(checking.update_label->text(), QStringLiteral("Update check failed"));
        QVERIFY(listener.accept_client(100));
    }

    void window_comes_up_when_nothing_answers()
    {
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.update_label->text(), QStringLiteral("Update check failed"));
    }

    void update_link_opens_download_page()
    {
        QVERIFY(serve(QJsonObject{{"body", "0.3.0"}}));
        UrlCatcher catcher;
        // The handler is called by the slot's name, so this string has to match UrlCatcher. The
        // handler is removed again before the catcher goes out of scope, so no registration is
        // left pointing to a destroyed object.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open_url");
        {
            SerialTerminal window(options(tls_port));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));

            // The label holds nothing but the link, so a point a little inside
            // the start of its text lies on the link.
            QLabel *label = window.update_label;
            const QPoint on_link(label->contentsRect().left() + 10, label->contentsRect().center().y());
            QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, on_link);
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Comparing the whole list also shows that one click opens the page exactly once.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://orvandel.example/downloads.html"))});
    }
};

// The window tests need a full application object with an event loop, which this main function
// creates.
QTEST_MAIN(UpdateCheckTest)
#include "test_update_check.moc"
