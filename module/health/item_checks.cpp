// One check of a monitored item, and the credentials check of command types:
// the administrator's command templates run with the item's values only in
// the environment, bounded by the polling time-out.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "health_engine.h"
#include "health_internal.h"

namespace zlk::health {
namespace {

bool StartsWith(const std::string &text, const char *prefix) {
    return text.rfind(prefix, 0) == 0;
}

RunOptions CheckOptions() {
    RunOptions options;
    options.who = RunAs::Daemon;
    options.timeoutMs = static_cast<int>(HealthPollTimeoutSeconds() * 1000);
    return options;
}

}  // namespace

std::string ResolveItemAddress(std::string_view address) {
    std::string host, path;
    if (!SplitItemAddress(address, host, path)) return {};
    in_addr parsed{};
    char text[INET_ADDRSTRLEN] = "";
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    return ok ? std::string(text) : std::string();
}

CheckOutcome CheckOneItem(const MonitoredItem &item, const std::vector<TypeDefinition> &types) {
    CheckOutcome out;
    out.state = item.state;
    out.icon = item.icon;
    if (StartsWith(item.type, "LABEL") || StartsWith(item.type, "GROUP")) return out;
    std::string ip = item.ipAddress;
    if (ip.empty()) {
        ip = ResolveItemAddress(item.address);
        if (ip.empty()) {
            out.state = kStateCantConnect;
            out.icon.clear();
            return out;
        }
        out.ipAddress = ip;
    }
    if (StartsWith(item.type, "ZLK")) {
        out.state = checkZLKItemHealth(ip.c_str(), item.port.c_str());
        out.icon.clear();
        return out;
    }
    for (const TypeDefinition &type : types) {
        if (!StartsWith(item.type, type.typeName.c_str())) continue;
        std::string port = item.port.empty() ? type.defaultPort : item.port;
        if (type.dontUsePort) port.clear();
        const ExpandedCommand command = HECommandInterpreter(
            type.commandLine, ip, port, item.type == "TCP_Open" ? std::string() : item.path);
        RunOptions options = CheckOptions();
        const RunResult run = RunItemCommand(command, options, nullptr);
        if (run.timedOut) {
            out.state = kStateCantConnect;
            out.icon.clear();
            continue;
        }
        if (run.error) {
            std::printf("ZLK Health Engine Error: the item command \"%s\" could not start: %s\n",
                        type.commandLine.c_str(), std::strerror(run.error));
            continue;
        }
        if (run.status != 0)
            std::printf(
                "ZLK Health Engine Error: Get item health with popen(\"%s\") returned : %d;\n",
                type.commandLine.c_str(), run.status);
        // The last applicable result decides.
        for (const TypeResult &result : type.results) {
            if ((run.status == result.value) == result.negated) continue;
            out.state = result.state;
            out.icon = result.resultIcon;
        }
    }
    return out;
}

}  // namespace zlk::health

extern "C" int checkItemCredentials(const char *type, const char *name, const char *address,
                                    const char *port, const char *user, const char *password) {
    using namespace zlk::health;
    using zlk::RunOptions;
    using zlk::RunResult;
    (void)name;
    const std::string kind = type ? type : "";
    const std::string itemAddress = address ? address : "";
    const std::string itemPort = port ? port : "";
    const std::string itemUser = user ? user : "";
    const std::string itemPassword = password ? password : "";
    try {
        if (StartsWith(kind, "LABEL") || StartsWith(kind, "GROUP")) return 0;
        if (kind == "ZLK") {
            const std::string ip = ResolveItemAddress(itemAddress);
            if (ip.empty() || !ValidItemPort(itemPort)) return 1;
            return CheckZLKCredentials(ip, itemPort, itemUser, itemPassword);
        }
        for (const TypeDefinition &def : LoadZLKTypes()) {
            if (def.typeName != kind) continue;
            if (!def.useCredentials) return 0;
            const std::string ip = ResolveItemAddress(itemAddress);
            if (ip.empty()) return 1;
            std::string usedPort = itemPort.empty() ? def.defaultPort : itemPort;
            if (def.dontUsePort) usedPort.clear();
            ExpandedCommand command = HECommandInterpreter(def.commandLine, ip, usedPort, "");
            command.environment.emplace_back("ZLK_ITEM_USER", itemUser);
            RunOptions options = CheckOptions();
            options.input = itemPassword + "\n";
            const RunResult run = RunItemCommand(command, options, nullptr);
            explicit_bzero(options.input.data(), options.input.size());
            if (run.Succeeded()) return 0;
            std::printf(
                "ZLK Health Engine Error: Attempt to validate credentials with popen(\"%s\") "
                "returned : %d;\n",
                def.commandLine.c_str(), run.status);
            return run.status > 0 ? run.status : 1;
        }
    } catch (...) {
        return 1;
    }
    return 0;
}
