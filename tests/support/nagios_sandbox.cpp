#include "nagios_sandbox.h"

#include <sys/stat.h>

#include <fstream>

#include "sandbox.h"

namespace lantern::test {
namespace {

std::string Objects(const std::string &dir) {
    std::string always = "define timeperiod {\n timeperiod_name always\n alias always\n";
    for (const char *day :
         {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
        always += std::string(" ") + day + " 00:00-24:00\n";
    always += "}\n";
    return "define command {\n command_name check_state\n command_line " + dir + "/check.sh " +
           dir +
           "/state\n}\n"
           "define command {\n command_name check_up\n command_line /bin/true\n}\n" +
           always +
           "define contact {\n contact_name nobody\n host_notifications_enabled 0\n"
           " service_notifications_enabled 0\n host_notification_period always\n"
           " service_notification_period always\n host_notification_options n\n"
           " service_notification_options n\n host_notification_commands check_up\n"
           " service_notification_commands check_up\n}\n"
           "define host {\n host_name box\n address 127.0.0.1\n check_command check_up\n"
           " max_check_attempts 1\n check_interval 1\n check_period always\n contacts nobody\n"
           " notification_period always\n}\n"
           "define service {\n host_name box\n service_description state\n"
           " check_command check_state\n max_check_attempts 1\n check_interval 1\n"
           " retry_interval 1\n check_period always\n contacts nobody\n"
           " notification_period always\n}\n";
}

// Its own status, lock, socket and result paths; checks every second.
std::string MainConfig(const std::string &dir) {
    std::string cfg;
    auto line = [&](const std::string &key, const std::string &value) {
        cfg += key + "=" + value + "\n";
    };
    line("log_file", dir + "/nagios.log");
    line("cfg_file", dir + "/objects.cfg");
    line("object_cache_file", dir + "/objects.cache");
    line("precached_object_file", dir + "/objects.precache");
    line("status_file", dir + "/status.dat");
    line("status_update_interval", "1");
    line("nagios_user", "root");
    line("nagios_group", "root");
    line("check_external_commands", "0");
    line("query_socket", dir + "/nagios.qh");
    line("lock_file", dir + "/nagios.pid");
    line("temp_file", dir + "/nagios.tmp");
    line("temp_path", dir);
    line("check_result_path", dir + "/spool");
    line("check_result_reaper_frequency", "1");
    line("interval_length", "1");
    line("max_service_check_spread", "1");
    line("max_host_check_spread", "1");
    line("retain_state_information", "0");
    line("state_retention_file", dir + "/retention.dat");
    line("use_syslog", "0");
    line("enable_notifications", "0");
    line("check_for_updates", "0");
    return cfg;
}

}  // namespace

std::string LayOutNagios(const Sandbox &box, int exitCode) {
    const std::string dir = box.path("/nagios");
    box.writeFile("/nagios/objects.cfg", Objects(dir));
    box.writeFile("/nagios/nagios.cfg", MainConfig(dir));
    box.writeFile("/nagios/spool/.keep", "");
    SetNagiosState(box, exitCode);
    box.writeFile("/nagios/check.sh", "#!/bin/sh\nexit \"$(cat \"$1\")\"\n");
    chmod((dir + "/check.sh").c_str(), 0755);
    return dir + "/nagios.cfg";
}

void SetNagiosState(const Sandbox &box, int exitCode) {
    box.writeFile("/nagios/state", std::to_string(exitCode) + "\n");
}

}  // namespace lantern::test
