// Client address filters: "filteraddr" and "filtersubnet" lines.
#pragma once

#include <cstdint>

#include "core/work_object.h"

namespace lantern {

inline constexpr int kMaxFilterLines = 8;
inline constexpr int kFilterTableEntries = 16;

struct FilterEntry {
    uint32_t kind;     // 1 single address, 2 subnet, 0 end of table
    uint32_t address;  // network order; a subnet's address is already masked
    uint32_t mask;     // network order; subnets only
};

// Fills table (room for kFilterTableEntries + terminator) from the
// configuration; returns the number of entries.
int BuildFilterControlTable(FilterEntry *table);
// Builds and publishes the table. 0, or 105 when out of memory.
int HttpBuildAddressControlFilterList();
// 1 when the client address (network order) may connect, else 0.
int AddressAllowedByFilters(uint32_t clientAddress);
int ValidateAddressFromFilters(const WorkObject *work);
// Answers a refused client with 403 and the refusal page.
void BuildFilterResponse(WorkObject *work);
void ReleaseFilterTable();

}  // namespace lantern
