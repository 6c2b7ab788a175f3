// The common page header and the refresh control, written through a real
// work object into a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/work_object.h"
#include "pagekit/page_helpers.h"

namespace {

class PageHeader : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        work_ = lantern::AllocateObjectForWorker(0);
        ASSERT_NE(work_, nullptr);
        work_->socket = fds_[0];
        work_->versionMajor = 1;
        work_->versionMinor = 0;  // no chunking: the page arrives as written
        ASSERT_EQ(HttpSendSuccessfulResponse(work_, HttpReturnString(5)), 0);
    }
    void TearDown() override {
        lantern::FreeObjectForWorker(work_);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string Page() {
        HttpEndDataResponse(work_);
        std::string out;
        char buffer[65536];
        for (ssize_t n; (n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        return out.substr(out.find("\r\n\r\n") + 4);
    }
    int fds_[2] = {-1, -1};
    lantern::WorkObject *work_ = nullptr;
};

TEST_F(PageHeader, OutsideTextInTitleHeadingAndHelpLinkIsEscaped) {
    ASSERT_EQ(BuildAndSendHeader(work_, "/tmp/<b>", "/tmp/<script>x</script>", 0, 0, 0, nullptr,
                                 nullptr, "/FSHelp');alert('1"),
              0);
    BuildAndSendFooter(work_);
    const std::string page = Page();
    EXPECT_NE(page.find(" - /tmp/&lt;b&gt;</TITLE>"), std::string::npos) << page;
    EXPECT_NE(page.find("&nbsp;/tmp/&lt;script&gt;x&lt;/script&gt;</DIV>"), std::string::npos);
    EXPECT_NE(page.find("PortalHelpPage('/FSHelp\\x27);alert(\\x271', 'HELP')"), std::string::npos);
    EXPECT_EQ(page.find("<script>x"), std::string::npos);
    EXPECT_NE(page.find("<BODY BGCOLOR=WHITE>"), std::string::npos);
    EXPECT_NE(page.find("<DIV CLASS=NORMAL>"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 20), "</DIV></BODY></HTML>");
    // Screen readers: the page's language, and the skip link first in the body
    // with its target, the start of the page's own content.
    EXPECT_NE(page.find("<HTML LANG=\"en\"><HEAD>"), std::string::npos);
    const size_t skip = page.find("<A HREF=\"#content\" CLASS=skiplink>Skip to content</A>");
    EXPECT_EQ(skip, page.find("<BODY BGCOLOR=WHITE>\n") + 21);
    EXPECT_NE(page.find("<SPAN ID=content TABINDEX=-1></SPAN><DIV CLASS=NORMAL>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<DIV CLASS=head3b><A HREF="), std::string::npos);
}

TEST_F(PageHeader, RefreshControlFollowsTheQuery) {
    const struct {
        std::string query;
        bool refreshing;
        const char *meta;
    } cases[] = {
        {"?update=30", true, "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"30\">"},
        {"?noupdate=Stop+Refresh", false, nullptr},
        {"", true, "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"10\">"},  // the caller's default
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        TearDown();
        SetUp();
        ASSERT_EQ(BuildAndSendUpdateHeader(work_, c.query.c_str(), static_cast<int>(c.query.size()),
                                           "Processes", "Processes", 1, 10, 0, nullptr, nullptr,
                                           "ProcessInfo", nullptr),
                  0);
        const std::string page = Page();
        EXPECT_NE(page.find("<FORM METHOD=GET ACTION=\"/ProcessInfo\""), std::string::npos);
        if (c.refreshing) {
            EXPECT_NE(page.find(c.meta), std::string::npos) << page;
            EXPECT_NE(page.find("NAME=noupdate VALUE=\"Stop Refresh\""), std::string::npos);
        } else {
            EXPECT_EQ(page.find("Refresh\" CONTENT"), std::string::npos);
            EXPECT_NE(page.find("VALUE=\"Begin Refresh\""), std::string::npos);
            EXPECT_NE(page.find("<OPTION VALUE=300>"), std::string::npos);
        }
    }
}

TEST_F(PageHeader, OverLongRefreshQueryIsRefused) {
    const std::string query = "?update=" + std::string(250, '9');
    EXPECT_EQ(BuildAndSendUpdateHeader(work_, query.c_str(), static_cast<int>(query.size()),
                                       nullptr, nullptr, 0, 0, 0, nullptr, nullptr, "x", nullptr),
              400);
}

}  // namespace
