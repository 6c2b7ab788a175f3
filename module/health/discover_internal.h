// What network discovery's pages share: their routes' handlers and the way
// back to the discovery service.
#pragma once

#include <string>
#include <string_view>

#include "pagekit/word_table.h"

namespace zlk::health {

// "/NetDiscover" followed by "/" and word when word is given.
std::string DiscoverURL(std::string_view word = {});

// The scan form with the NewItemWindow script.
int DiscoverFormPage(const PageCall &call);
int MainDiscoverHelpPage(const PageCall &call);
int HostScanHelpPage(const PageCall &call);
int ServiceScanHelpPage(const PageCall &call);
int HostPortScanHelpPage(const PageCall &call);

// The scans: the two posted ones, and the port scan of host.
int SubnetScanAction(const PageCall &call);
int ServiceScanAction(const PageCall &call);
int HostPortScanPage(const PageCall &call, const std::string &host);

// Writes the NewItemWindow script into a page's head: it opens a window named
// after the item and posts the item's fields to the group pages' ITEM_NEW.
void AddNewItemWindowScript(HWORK work);

}  // namespace zlk::health
