// Stand-in for the directory product's schema tool:
//
//     kvssch <administrator> <schema file>
//
// reads the administrator's password from the first line of standard input
// (never from the command line), binds as the administrator to the LDAP
// server named in kor_misc.conf, and adds the file's attribute types and
// object classes to the server's configuration as the entry
// cn=<file name without extension>,cn=schema,cn=config. The administrator is
// a DN, or an account name that is looked up as kor_misc does. The file is
// in slapd's schema syntax: "attributetype" and "objectclass" statements,
// continued on lines that start with a blank, and "#" comments.
#include <ldap.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kor_misc.h"

namespace {

constexpr size_t kMostPasswordBytes = 4096;

struct Schema {
    std::vector<std::string> attributeTypes, objectClasses;
};

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// One definition a statement; false (with the reason in problem) on a
// statement this tool does not know or a file that cannot be read.
bool ReadSchema(const char *path, Schema &schema, std::string &problem) {
    std::ifstream in(path);
    if (!in) {
        problem = std::string("cannot read ") + path + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> *target = nullptr;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t text = line.find_first_not_of(" \t");
        if (text == std::string::npos || line[text] == '#') continue;
        if (text > 0) {
            // A continuation of the statement above.
            if (!target) {
                problem = std::string(path) + ":" + std::to_string(number) +
                          ": a continued line without a statement";
                return false;
            }
            target->back() += " " + line.substr(text);
            continue;
        }
        const size_t end = line.find_first_of(" \t");
        const std::string keyword = Lower(line.substr(0, end));
        if (keyword == "attributetype" || keyword == "attributetypes")
            target = &schema.attributeTypes;
        else if (keyword == "objectclass" || keyword == "objectclasses")
            target = &schema.objectClasses;
        else {
            problem = std::string(path) + ":" + std::to_string(number) + ": unknown statement \"" +
                      keyword + "\"";
            return false;
        }
        target->push_back(end == std::string::npos ? "" : line.substr(end + 1));
        std::string &value = target->back();
        value.erase(0, value.find_first_not_of(" \t"));
    }
    for (const auto *list : {&schema.attributeTypes, &schema.objectClasses})
        for (const std::string &value : *list)
            if (value.empty() || value[0] != '(' || value.find(')') == std::string::npos) {
                problem = std::string(path) + ": a definition is not in parentheses";
                return false;
            }
    if (schema.attributeTypes.empty() && schema.objectClasses.empty()) {
        problem = std::string(path) + " holds no definitions";
        return false;
    }
    return true;
}

// The schema entry's name: the file's name without its extension, when that
// is a plain word.
std::string EntryName(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty() || name.size() > 64) return "";
    for (const unsigned char c : name)
        if (!isalnum(c) && c != '_' && c != '-') return "";
    return name;
}

// The first line of standard input.
bool ReadPassword(std::string &password) {
    char c;
    while (password.size() <= kMostPasswordBytes) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        password.push_back(c);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return !password.empty() && password.size() <= kMostPasswordBytes;
}

void Wipe(std::string &secret) {
    volatile char *p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

struct Values {
    std::vector<std::string> store;
    std::vector<char *> pointers;
    explicit Values(std::vector<std::string> values) : store(std::move(values)) {
        for (std::string &v : store) pointers.push_back(v.data());
        pointers.push_back(nullptr);
    }
};

int Fail(const std::string &message) {
    fprintf(stderr, "kvssch: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        fprintf(stderr,
                "usage: kvssch <administrator DN or name> <schema file>\n"
                "The password is read from the first line of standard input.\n");
        return 2;
    }
    Schema schema;
    std::string problem;
    if (!ReadSchema(argv[2], schema, problem)) return Fail(problem);
    const std::string name = EntryName(argv[2]);
    if (name.empty()) return Fail(std::string("no schema name in the file name ") + argv[2]);
    std::string password;
    if (!ReadPassword(password)) {
        Wipe(password);
        return Fail("no password on standard input");
    }

    std::string administrator = argv[1];
    if (administrator.find('=') == std::string::npos) {
        char fdn[KOR_FDN_SIZE];
        if (const int rc = korGetUserFDN(administrator.c_str(), fdn, nullptr); rc != 0) {
            Wipe(password);
            return Fail("the directory has no single account named " + administrator + " (" +
                        std::to_string(rc) + ")");
        }
        administrator = fdn;
    }

    LDAP *ld = nullptr;
    if (const int rc = korGetLDAPHandle(&ld, 0); rc != 0) {
        Wipe(password);
        return Fail("cannot reach the directory named in kor_misc.conf (" + std::to_string(rc) +
                    ")");
    }
    berval credentials{static_cast<ber_len_t>(password.size()), password.data()};
    int rc = ldap_sasl_bind_s(ld, administrator.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                              nullptr, nullptr);
    Wipe(password);
    if (rc != LDAP_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return Fail("bind as " + administrator + " failed: " + ldap_err2string(rc));
    }

    const std::string dn = "cn=" + name + ",cn=schema,cn=config";
    Values classes({"olcSchemaConfig"}), cn({name}), types(schema.attributeTypes),
        objectClasses(schema.objectClasses);
    char objectClassName[] = "objectClass", cnName[] = "cn", typesName[] = "olcAttributeTypes",
         classesName[] = "olcObjectClasses";
    LDAPMod modObjectClass{LDAP_MOD_ADD, objectClassName, {classes.pointers.data()}};
    LDAPMod modCn{LDAP_MOD_ADD, cnName, {cn.pointers.data()}};
    LDAPMod modTypes{LDAP_MOD_ADD, typesName, {types.pointers.data()}};
    LDAPMod modClasses{LDAP_MOD_ADD, classesName, {objectClasses.pointers.data()}};
    std::vector<LDAPMod *> mods{&modObjectClass, &modCn};
    if (!schema.attributeTypes.empty()) mods.push_back(&modTypes);
    if (!schema.objectClasses.empty()) mods.push_back(&modClasses);
    mods.push_back(nullptr);
    rc = ldap_add_ext_s(ld, dn.c_str(), mods.data(), nullptr, nullptr);
    char *detail = nullptr;
    if (rc != LDAP_SUCCESS) ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &detail);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        std::string message = "adding " + dn + " failed: " + ldap_err2string(rc);
        if (detail && *detail) message += std::string(" (") + detail + ")";
        ldap_memfree(detail);
        return Fail(message);
    }
    printf("Schema %s added to the directory: %zu attribute types, %zu object classes.\n",
           name.c_str(), schema.attributeTypes.size(), schema.objectClasses.size());
    return 0;
}
