// The xinetd service file, read by line and by attribute name.
#include "vnc/xinetd_vnc.h"

#include <charconv>

namespace zlk::vnc {
namespace {

std::string_view Trim(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

bool Number(std::string_view text, int &value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "-geometry 1024x768" or "-geometry=1024x768", the value maybe quoted.
bool Geometry(std::string_view args, int &width, int &height) {
    const size_t at = args.find("-geometry");
    if (at == std::string_view::npos) return false;
    std::string_view rest = args.substr(at + 9);
    const size_t start = rest.find_first_not_of(" \t=\"'");
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    rest = rest.substr(0, rest.find_first_of(" \t\"'"));
    const size_t x = rest.find('x');
    if (x == std::string_view::npos) return false;
    return Number(rest.substr(0, x), width) && Number(rest.substr(x + 1), height) && width > 0 &&
           height > 0 && width <= 32768 && height <= 32768;
}

struct Block {
    std::string service;
    bool isVnc = false, disabled = false;
    int width = 0, height = 0, port = 0;
};

}  // namespace

std::vector<VncDesktop> ParseXinetdVnc(std::string_view text) {
    std::vector<VncDesktop> desktops;
    Block block;
    bool inBlock = false;
    bool afterService = false;  // "service name" seen, waiting for "{"
    std::string pendingName;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (!inBlock) {
            if (line.substr(0, 7) == "service" &&
                (line.size() == 7 || line[7] == ' ' || line[7] == '\t')) {
                std::string_view name = Trim(line.substr(7));
                const bool braceHere = !name.empty() && name.back() == '{';
                if (braceHere) name = Trim(name.substr(0, name.size() - 1));
                pendingName = std::string(name);
                afterService = !braceHere;
                if (braceHere) {
                    block = Block{pendingName};
                    inBlock = true;
                }
            } else if (afterService && line[0] == '{') {
                block = Block{pendingName};
                inBlock = true;
                afterService = false;
            } else {
                afterService = false;
            }
            continue;
        }
        if (line[0] == '}') {
            if (block.isVnc && !block.disabled && block.width > 0 && block.port > 0) {
                VncDesktop d{block.service, block.width, block.height, block.port, -1};
                if (block.port >= 5900 && block.port < 6000) d.display = block.port - 5900;
                desktops.push_back(std::move(d));
            }
            inBlock = false;
            continue;
        }
        // attribute [+-]= value
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = line.substr(0, equals);
        if (!name.empty() && (name.back() == '+' || name.back() == '-')) name.remove_suffix(1);
        name = Trim(name);
        const std::string_view value = Trim(line.substr(equals + 1));
        if (name == "server") {
            block.isVnc = value.find("/Xvnc") != std::string_view::npos;
        } else if (name == "server_args") {
            int w = 0, h = 0;
            if (Geometry(value, w, h)) block.width = w, block.height = h;
        } else if (name == "disable") {
            block.disabled = value == "yes";
        } else if (name == "port") {
            int port = 0;
            if (Number(value, port) && port > 0 && port < 65536) block.port = port;
        }
    }
    return desktops;
}

}  // namespace zlk::vnc
