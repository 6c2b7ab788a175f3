// Reads the super-server's VNC service file: which desktops it offers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zlk::vnc {

struct VncDesktop {
    std::string service;  // the name after "service"
    int width = 0, height = 0;
    int port = 0;
    int display = -1;  // port - 5900 for the usual ports, else -1
};

// The enabled services whose server is Xvnc and that name a geometry and a
// port, in file order. Whole lines are read, whatever their length;
// comment lines ("#", ";") are skipped.
std::vector<VncDesktop> ParseXinetdVnc(std::string_view text);

}  // namespace zlk::vnc
