/*
 * turnstile - authenticates one login for lanternd and reports the user's
 * identity and directory privileges as lines on standard output.
 *
 * Contract with the daemon (the normal form):
 *
 *   turnstile --stdin
 *     Standard input: two lines, the user-name token and the password token
 *     (credential tokens made by uuencode on this machine), each ended by
 *     "\n" (the second may also end at end of input; a trailing "\r" is
 *     dropped; at most 4095 characters each). Both must arrive within 10
 *     seconds, or turnstile exits with status 5 after a diagnostic.
 *     Credentials never appear on a command line.
 *
 * Manual forms:
 *   turnstile USER-TOKEN PASSWORD-TOKEN   the same with the tokens as arguments
 *   turnstile USER PASSWORD ANY           debug: plain user and password (at
 *                                         most 4095 characters each);
 *                                         diagnostics also on standard output
 *
 * Output lines, each flushed: one line per PAM conversation message
 * ("PAM_PROMPT_ECHO_OFF: <prompt>", "PAM_PROMPT_ECHO_ON: ", "PAM_ERROR_MSG: ",
 * "PAM_TEXT_INFO: ", "PAM_BINARY_PROMPT: "), then on success
 * "PAM_UID: <n>", "PAM_GID: <n>", "PAM_FLG: <0|1 password expired>",
 * "PAM_PRIVS: <0|1 supervisor>". Another argument count prints
 * "ERROR: invalid input parameters".
 *
 * Exit status: 0 after the success lines; 5 for bad arguments or input, a
 * missing key (tree name) or a token that does not decode; otherwise the PAM
 * result of the step that failed. Diagnostics go to the system log
 * (identity "turnstile"). The password is wiped after use and never printed
 * or logged.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "credential_input.h"
#include "credential_token.h"
#include "diagnostics.h"
#include "pam_login.h"
#include "privileges.h"

namespace {

constexpr int kExitBadInput = 5;
constexpr int kFieldSize = 4096;  // a name or password of up to 4095 characters
constexpr int kInputTimeoutSeconds = 10;
constexpr char kStdinSwitch[] = "--stdin";

// Credentials live only here and are wiped on every way out.
struct Credentials {
    char user[kFieldSize] = {};
    char password[kFieldSize] = {};
    char userToken[kFieldSize] = {};
    char passwordToken[kFieldSize] = {};
    ~Credentials() {
        WipeCredentials(user, sizeof user);
        WipeCredentials(password, sizeof password);
        WipeCredentials(userToken, sizeof userToken);
        WipeCredentials(passwordToken, sizeof passwordToken);
    }
};

// Copies an argument and blanks it in place, so that it no longer shows in
// the process's command line.
void TakeArgument(char *argument, char *out) {
    snprintf(out, kFieldSize, "%s", argument);
    WipeCredentials(argument, strlen(argument));
}

void InvalidParameters() {
    // The daemon reads this line too, so it goes to standard output always.
    turnstile::Diagnostic("ERROR: invalid input parameters");
    if (!turnstile::DebugMode()) {
        puts("ERROR: invalid input parameters");
        fflush(stdout);
    }
}

// The two tokens to their texts; false (logged) when the key or a token fails.
bool DecodeTokens(Credentials &c) {
    if (PrepForAuthentication() != 0) {
        turnstile::Diagnostic("Failed to get tree name\n");
        return false;
    }
    // uudecode needs token length + 1 bytes of room; a token of up to 4095
    // characters fits the 4096-byte fields.
    if (uudecode(c.userToken, static_cast<int>(strlen(c.userToken)), c.user) == 0) {
        turnstile::Diagnostic("Failed to authenticate, invalid credentials\n");
        return false;
    }
    if (uudecode(c.passwordToken, static_cast<int>(strlen(c.passwordToken)), c.password) == 0) {
        turnstile::Diagnostic("Authentication failed, Invalid credentials\n");
        return false;
    }
    return true;
}

int Run(int argc, char **argv, Credentials &c) {
    if (argc == 2 && strcmp(argv[1], kStdinSwitch) == 0) {
        switch (turnstile::ReadCredentialLines(STDIN_FILENO, kInputTimeoutSeconds, c.userToken,
                                               c.passwordToken, sizeof c.userToken)) {
            case turnstile::InputResult::Ok:
                break;
            case turnstile::InputResult::TimedOut:
                turnstile::Diagnostic("Timed out waiting for credentials on standard input");
                return kExitBadInput;
            case turnstile::InputResult::Incomplete:
                InvalidParameters();
                return kExitBadInput;
        }
        if (!DecodeTokens(c)) return kExitBadInput;
    } else if (argc == 3) {
        TakeArgument(argv[1], c.userToken);
        TakeArgument(argv[2], c.passwordToken);
        if (!DecodeTokens(c)) return kExitBadInput;
    } else if (argc == 4) {
        turnstile::SetDebugMode(true);
        TakeArgument(argv[1], c.user);
        TakeArgument(argv[2], c.password);
        turnstile::Diagnostic("PAM_INFO: %s/******\n", c.user);
    } else {
        InvalidParameters();
        return kExitBadInput;
    }

    int uid = -1, gid = -1, expired = 0;
    const int rc = turnstile::GetInfoFromPAM(c.user, c.password, &uid, &gid, &expired);
    if (rc != 0) {
        turnstile::Diagnostic("PAM_ERROR: %d", rc);
        return rc;
    }
    const int privileges = uid == 0 ? 1 : turnstile::DoPrivilegesChecks(c.user, c.password);
    WipeCredentials(c.password, sizeof c.password);

    const struct {
        const char *format;
        int value;
    } lines[] = {{"PAM_UID: %d\n", uid},
                 {"PAM_GID: %d\n", gid},
                 {"PAM_FLG: %d\n", expired},
                 {"PAM_PRIVS: %d\n", privileges}};
    for (const auto &line : lines) {
        printf(line.format, line.value);
        fflush(stdout);
    }
    turnstile::Diagnostic("PAM INFO: uid=%d gid=%d privs=%d expired=%d\n", uid, gid, privileges,
                          expired);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    turnstile::OpenDiagnostics();
    try {
        Credentials credentials;
        return Run(argc, argv, credentials);
    } catch (...) {
        turnstile::Diagnostic("out of memory");
        return kExitBadInput;
    }
}
