// The xinetd VNC service file: which blocks give a desktop.
#include <gtest/gtest.h>

#include <string>

#include "vnc/xinetd_vnc.h"

namespace zlk::vnc {
namespace {

TEST(XinetdVnc, EnabledXvncBlocksWithGeometryAndPort) {
    const std::string longArgs(300, 'a');  // longer than any fixed read buffer
    const auto desktops = ParseXinetdVnc(
        "# default: off\n"
        "service vnc1\n"
        "{\n"
        "\tsocket_type = stream\n"
        "\tport        = 5901\n"
        "\tserver      = /usr/bin/Xvnc\n"
        "\tserver_args = -inetd -once -comment " +
        longArgs +
        " -geometry 1024x768 -depth 16\n"
        "}\n"
        "service vnc2\n"
        "{\n"
        "\tport = 5902\n"
        "\tserver = /usr/bin/Xvnc\n"
        "\tserver_args = -inetd -geometry 1280x1024\n"
        "\tdisable = yes\n"
        "}\n"
        "service vnc3 {\n"
        "\tport = 5903\n"
        "\tserver = /usr/bin/Xvnc\n"
        "\tserver_args = -inetd -depth 16\n"  // no geometry
        "}\n"
        "service other\n"
        "{\n"
        "\tport = 5904\n"
        "\tserver = /usr/sbin/in.telnetd\n"
        "\tserver_args = -geometry 800x600\n"
        "}\n"
        "service vnchttp\n"
        "{\n"
        ";\tdisable = yes\n"
        "\tport = 7000\n"
        "\tserver = /opt/Xvnc\n"
        "\tserver_args += \"-geometry\" 800x600\n"
        "}\n");
    ASSERT_EQ(desktops.size(), 2u);
    EXPECT_EQ(desktops[0].service, "vnc1");
    EXPECT_EQ(desktops[0].width, 1024);
    EXPECT_EQ(desktops[0].height, 768);
    EXPECT_EQ(desktops[0].port, 5901);
    EXPECT_EQ(desktops[0].display, 1);
    EXPECT_EQ(desktops[1].service, "vnchttp");
    EXPECT_EQ(desktops[1].width, 800);
    EXPECT_EQ(desktops[1].display, -1);
}

TEST(XinetdVnc, BadValuesGiveNoDesktop) {
    for (const char *body : {"port = 99999\nserver = /Xvnc\nserver_args = -geometry 1x1\n",
                             "port = 5901\nserver = /Xvnc\nserver_args = -geometry 0x768\n",
                             "port = 5901\nserver = /Xvnc\nserver_args = -geometry 1024\n",
                             "port = x\nserver = /Xvnc\nserver_args = -geometry 10x10\n"}) {
        EXPECT_TRUE(ParseXinetdVnc(std::string("service v\n{\n") + body + "}\n").empty()) << body;
    }
    EXPECT_TRUE(ParseXinetdVnc("").empty());
    EXPECT_TRUE(ParseXinetdVnc("{\nport = 5901\nserver = /Xvnc\n}\n").empty());
}

}  // namespace
}  // namespace zlk::vnc
