// Checks on a request that every state-changing page makes: its method, and
// whether another site's page sent it.
#pragma once

#include <string>
#include <string_view>

#include "lantern/lantern.h"

namespace zlk {

// The host name or address of a Host (or Origin authority) value, without its
// port, when it holds only the characters a host name or address may; else
// empty.
std::string HostNameOf(std::string_view hostHeader);

// True when a request head (its header lines) shows another site: a
// Sec-Fetch-Site of "cross-site", or an Origin whose host is not the Host's.
// State-changing actions refuse such requests whatever authenticated them.
bool IsCrossSiteHead(std::string_view rawHeaders);

bool IsPost(HWORK work);
// IsCrossSiteHead of the request; true when its head cannot be read.
bool IsCrossSite(HWORK work);

}  // namespace zlk
