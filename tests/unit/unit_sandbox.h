// A private LANTERN_ROOT for the unit tests. It is set up before any test runs,
// so every fixed path the daemon's core names lands below it, never in /etc.
#pragma once

#include <sys/types.h>

#include <string>

namespace lantern::unit {

// The sandbox directory (absolute, no trailing slash).
const std::string &SandboxDir();
// Where the absolute system path abs lives inside the sandbox.
std::string SandboxPath(const std::string &abs);

// Write (replacing, parents created), read ("" when missing) and remove files
// named by their system path.
void WriteSandboxFile(const std::string &abs, const std::string &text, mode_t mode = 0644);
std::string ReadSandboxFile(const std::string &abs);
bool SandboxFileExists(const std::string &abs);
void RemoveSandboxFile(const std::string &abs);
// Permission bits of the file (not following a symbolic link), or -1.
int SandboxFileMode(const std::string &abs);

// Replaces lanternd.conf.
void WriteConfig(const std::string &text);

}  // namespace lantern::unit
