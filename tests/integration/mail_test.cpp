// Mail from a test-module page inside a real daemon to a real SMTP server
// (aiosmtpd), checked byte for byte as the server received it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "http_client.h"
#include "peers.h"
#include "sandbox.h"

namespace lantern::test {
namespace {

class Mail : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        smtp_ = new SmtpSink;
        ASSERT_TRUE(smtp_->start());
        box_ = new Sandbox;
        port_ = FreePort();
        StartDaemon(*box_, port_, FreePort(),
                    "mailserver 127.0.0.1:" + std::to_string(smtp_->port()) +
                        "\nmailto first@example.org\nmailto second@example.org\n");
    }
    static void TearDownTestSuite() {
        box_->signal(SIGTERM);
        EXPECT_EQ(box_->waitExit(), 1);
        delete box_;
        delete smtp_;
    }
    // Sends through the page; returns its "rc=N" answer.
    static std::string Send(const std::string &query) {
        std::string body = Page(port_, "/mail?" + query);
        return body.substr(0, body.find('\n'));
    }
    // Sends one mail that must arrive; returns its number.
    static int SendAndWait(const std::string &query) {
        const int before = smtp_->messageCount();
        EXPECT_EQ(Send(query), "rc=0");
        EXPECT_TRUE(smtp_->waitForMessages(before + 1));
        return before + 1;
    }
    static SmtpSink *smtp_;
    static Sandbox *box_;
    static int port_;
};
SmtpSink *Mail::smtp_ = nullptr;
Sandbox *Mail::box_ = nullptr;
int Mail::port_ = 0;

// The header lines every message starts with; Message-Id and Date vary.
std::string Head(const std::string &from, const std::string &to, const std::string &more) {
    return "X-Mailer: Zelkova By Tarvek\r\n"
           "Message-Id: <TIME-NODE@127.0.0.1>\r\n"
           "Date: DATE\r\n"
           "From: <" +
           from + ">\r\nTo: " + to + "\r\n" + more + "Mime-Version: 1.0\r\n";
}

std::string Normalise(const std::string &message) {
    std::string out = std::regex_replace(message, std::regex("Message-Id: <[0-9]+-[^@>]*@"),
                                         "Message-Id: <TIME-NODE@");
    return std::regex_replace(
        out,
        std::regex(
            "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT"),
        "Date: DATE");
}

TEST_F(Mail, SynchronousAndQueuedMailArriveWithTheirExactLines) {
    // A line that is a lone "." and one that starts with "." pass through whole.
    const std::string text = "line one\r\n.\r\n.hidden\r\nend";
    int n = SendAndWait("sync=1&to=" + UrlEncode("a@example.org,b@example.org") +
                        "&from=" + UrlEncode("ops@example.org") +
                        "&sender=Operator&subject=Weekly&msg=" + UrlEncode(text));
    EXPECT_EQ(
        Normalise(smtp_->message(n)),
        Head("ops@example.org", "<a@example.org>, <b@example.org>",
             "Sender: Operator\r\nSubject: Weekly\r\n") +
            "Content-Type: text/plain;  charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
            text + "\r\n");
    EXPECT_EQ(smtp_->envelope(n), "from ops@example.org\nto a@example.org\nto b@example.org\n");

    // Queued, to the configured recipients, from a bare name, no sender or subject.
    n = SendAndWait("from=robot&msg=queued");
    EXPECT_EQ(Normalise(smtp_->message(n)),
              Head("robot", "<first@example.org>, <second@example.org>", "") +
                  "Content-Type: text/plain;  charset=UTF-8\r\nContent-Transfer-Encoding: "
                  "8bit\r\n\r\nqueued\r\n");
    EXPECT_EQ(smtp_->envelope(n),
              "from robot@[127.0.0.1]\nto first@example.org\nto second@example.org\n");
}

TEST_F(Mail, AnAttachedHtmlFileArrivesAsANamedMultipartPart) {
    // Control bytes and bytes from 0x80 up become blanks; a lone "." line is stuffed.
    const std::string content = "<p>ok</p>\r\n.\r\ntab\there \xC3\xA9\x01!\r\n";
    box_->writeFile("/reports/weekly report.HTML", content);
    int n = SendAndWait("sync=1&to=a@example.org&subject=Report&msg=" +
                        UrlEncode("@" + box_->path("/reports/weekly report.HTML")));
    const std::string message = smtp_->message(n);
    const std::string head = "Subject: Report\r\nMime-Version: 1.0\r\n";
    ASSERT_NE(message.find(head), std::string::npos) << message;
    EXPECT_EQ(
        message.substr(message.find(head) + head.size()),
        "Content-Type: multipart/mixed; Boundary=\"=_Boundry_0\"\r\n\r\n"
        "--=_Boundry_0\r\nContent-Type: text/plain;  charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\nContent-Disposition: inline\r\n\r\n"
        "Report, See attachment for details\r\n\r\n"
        "--=_Boundry_0\r\nContent-Type: text/html;charset=UTF-8; name=\"weekly report.HTML\"\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "Content-Disposition: attachment;filename=\"weekly report.HTML\"\r\n\r\n"
        "<p>ok</p>\r\n.\r\ntab here    !\r\n"
        "--=_Boundry_0--\r\n\r\n");
}

// What quoted-printable lines decode to: soft breaks joined, codes read.
std::string DecodeQuotedPrintable(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

TEST_F(Mail, AFileWithLinesSmtpCannotCarryArrivesQuotedPrintable) {
    // A 3,000-byte line and bare line feeds: 8bit text would be refused or cut.
    const std::string wide = "<td title=\"a=b\">" + std::string(3000, 'x') + "</td>";
    box_->writeFile("/reports/wide.html", wide + "\n.hidden \nlast");
    int n = SendAndWait("sync=1&to=a@example.org&subject=Wide&msg=" +
                        UrlEncode("@" + box_->path("/reports/wide.html")));
    const std::string message = smtp_->message(n);
    const std::string head =
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "Content-Disposition: attachment;filename=\"wide.html\"\r\n\r\n";
    const size_t body = message.find(head);
    ASSERT_NE(body, std::string::npos) << message;
    const size_t end = message.find("--=_Boundry_0--", body);
    ASSERT_NE(end, std::string::npos);
    const std::string part = message.substr(body + head.size(), end - body - head.size());
    for (size_t at = 0, next; (next = part.find("\r\n", at)) != std::string::npos; at = next + 2)
        EXPECT_LE(next - at, 76u);
    EXPECT_EQ(DecodeQuotedPrintable(part), wide + "\r\n.hidden \r\nlast\r\n");
}

TEST_F(Mail, BadFieldsAreRefusedBeforeAnythingIsSent) {
    const std::string nine =
        "a@x.org,b@x.org,c@x.org,d@x.org,e@x.org,f@x.org,g@x.org,h@x.org,i@x.org";
    const std::string cases[] = {
        "to=" + nine + "&msg=m",
        "to=a@x.org&subject=" + std::string(128, 's') + "&msg=m",
        "to=a@x.org&sender=" + std::string(128, 's') + "&msg=m",
        "to=a@x.org&msg=" + std::string(1024, 'm'),
        "to=a@x.org&subject=" + UrlEncode("Hi\r\nBcc: evil@x.org") + "&msg=m",
        "to=" + UrlEncode("a@x.org\nb@x.org") + "&msg=m",
        "to=a@x.org&sender=" + UrlEncode("me\rx") + "&msg=m",
        "to=a@x.org&from=" + UrlEncode("me@x.org\r\n") + "&msg=m",
        "to=a@x.org&count=9&msg=m",
    };
    const int before = smtp_->messageCount();
    for (const std::string &query : cases) {
        for (const char *sync : {"0", "1"}) {
            SCOPED_TRACE(query.substr(0, 80) + " sync=" + sync);
            EXPECT_EQ(Send(query + "&sync=" + sync), "rc=22");
        }
    }
    // The limits themselves are fine (in lines short enough for SMTP).
    std::string text;
    while (text.size() < 1023) text += std::string(98, 'm') + "\r\n";
    text.resize(1023);
    SendAndWait("sync=1&to=a@x.org&subject=" + std::string(127, 's') + "&msg=" + UrlEncode(text));
    EXPECT_EQ(smtp_->messageCount(), before + 1);
}

TEST_F(Mail, ARefusedFirstRecipientFailsTheDeliveryARefusedSecondDoesNot) {
    const int before = smtp_->messageCount();
    EXPECT_EQ(Send("sync=1&to=refuse1@example.org,b@example.org&msg=m"), "rc=550");
    int n = SendAndWait("sync=1&to=a@example.org,refuse2@example.org&msg=m");
    EXPECT_EQ(n, before + 1);
    const std::string envelope = smtp_->envelope(n);
    EXPECT_EQ(envelope.substr(envelope.find('\n') + 1), "to a@example.org\n");
    // Both addresses still appear in the message's own To line.
    EXPECT_NE(smtp_->message(n).find("To: <a@example.org>, <refuse2@example.org>\r\n"),
              std::string::npos);
}

TEST(MailFailover, TheAlternateServerDeliversWhenThePrimaryIsDown) {
    SmtpSink smtp;
    ASSERT_TRUE(smtp.start());
    Sandbox box;
    const int port = FreePort();
    StartDaemon(box, port, FreePort(),
                "mailserver 127.0.0.1:" + std::to_string(FreePort()) +
                    "\nmailserver 127.0.0.1:" + std::to_string(smtp.port()) + "\n");
    EXPECT_EQ(Page(port, "/mail?sync=1&to=a@example.org&subject=failover&msg=m"), "rc=0\n");
    EXPECT_EQ(Page(port, "/mail?to=a@example.org&subject=queued&msg=m"), "rc=0\n");
    ASSERT_TRUE(smtp.waitForMessages(2));
    EXPECT_NE(smtp.message(1).find("Subject: failover\r\n"), std::string::npos);
    EXPECT_NE(smtp.message(2).find("Subject: queued\r\n"), std::string::npos);
    box.signal(SIGTERM);
    EXPECT_EQ(box.waitExit(), 1);
}

}  // namespace
}  // namespace lantern::test
