// The daemon's own file-system identity for the family's system files.
#include <sys/fsuid.h>
#include <unistd.h>

#include "health_internal.h"

namespace zlk::health {

DaemonFileIdentity::DaemonFileIdentity()
    : uid_(static_cast<unsigned>(setfsuid(geteuid()))),
      gid_(static_cast<unsigned>(setfsgid(getegid()))) {}

DaemonFileIdentity::~DaemonFileIdentity() {
    setfsgid(static_cast<gid_t>(gid_));
    setfsuid(static_cast<uid_t>(uid_));
}

}  // namespace zlk::health
