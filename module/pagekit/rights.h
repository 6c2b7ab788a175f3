// Rights words of the console's pages, named. A page's registration says what
// a caller needs; a request's word says what the caller has. The bits are the
// daemon's (lantern.h); these are the combinations the console uses.
#pragma once

#include <cstdint>

#include "lantern/lantern.h"

namespace zlk::rights {

inline constexpr uint32_t kLevel1 = LANTERN_RIGHT_HIGHEST;
inline constexpr uint32_t kLevel2 = LANTERN_RIGHT_SECOND;
inline constexpr uint32_t kLogin = LANTERN_RIGHT_LOGIN;
// The further right the inventory and shadow-volume pages test.
inline constexpr uint32_t kVolumes = 0x8u;
inline constexpr uint32_t kConsoleClass = LANTERN_RIGHT_GROUP1;
inline constexpr uint32_t kTitleAsIs = LANTERN_SERVICE_TITLE_AS_IS;
inline constexpr uint32_t kFileSystemSlot = LANTERN_SERVICE_LARGE_BODY;

// What a request carries.
inline constexpr uint32_t kAdministrator = kConsoleClass | kLevel1 | kLevel2;  // 0x10000003
inline constexpr uint32_t kLoggedIn = kConsoleClass | kLogin;                  // 0x10000004

// What a registration asks for.
inline constexpr uint32_t kPublic = 0;
inline constexpr uint32_t kPublicPage = kTitleAsIs;                             // 0x40000
inline constexpr uint32_t kFramePage = kTitleAsIs | kLogin;                     // 0x40004
inline constexpr uint32_t kConsolePage = kConsoleClass | kTitleAsIs;            // 0x10040000
inline constexpr uint32_t kUserPage = kConsoleClass | kTitleAsIs | kLogin;      // 0x10040004
inline constexpr uint32_t kAdminPage = kUserPage | kLevel1;                     // 0x10040005
inline constexpr uint32_t kConfigurationPage = kTitleAsIs | kLevel1 | kLevel2;  // 0x40003
inline constexpr uint32_t kVolumePage = kTitleAsIs | kVolumes | kLogin;         // 0x4000c
inline constexpr uint32_t kVolumeReportPage = kVolumePage | kLevel1;            // 0x4000d

// Bit 31 (registered) or 30 (deregistered): a notice, not a request.
inline bool IsNotice(uint32_t word) {
    return (word & (LANTERN_NOTICE_REGISTERED | LANTERN_NOTICE_DEREGISTERED)) != 0;
}

}  // namespace zlk::rights

namespace zlk {
using rights::IsNotice;
}  // namespace zlk
