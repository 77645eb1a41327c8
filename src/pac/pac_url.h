// The request URL as a PAC script may see it.
#pragma once

#include "util/url.h"

namespace corvane {

// A copy of `url` without user name, password and fragment; an "https" or "wss" URL also
// loses its path (it becomes "/") and its query, which travel encrypted and are not the
// script's to see. Never fails: a part the URL refuses to change stays as it was.
Url sanitize_pac_url(const Url& url);

}  // namespace corvane
