// A corporate proxy auto-config script of the usual shape: local and intranet hosts go
// direct, a few partner domains through their own proxy, the rest through the main proxy.
function FindProxyForURL(url, host) {
  host = host.toLowerCase();

  if (isPlainHostName(host) ||
      dnsDomainIs(host, ".corp.example.com") ||
      localHostOrDomainIs(host, "intranet.example.com") ||
      shExpMatch(host, "*.internal.example.com"))
    return "DIRECT";

  if (shExpMatch(host, "10.*") ||
      shExpMatch(host, "192.168.*") ||
      shExpMatch(host, "127.*") ||
      shExpMatch(host, "172.16.*"))
    return "DIRECT";

  // Addresses only: a name here would be looked up.
  if (/^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/.test(host) &&
      (isInNet(host, "10.0.0.0", "255.0.0.0") ||
       isInNet(host, "172.16.0.0", "255.240.0.0")))
    return "DIRECT";

  if (dnsDomainIs(host, ".partner-one.example") ||
      dnsDomainIs(host, ".partner-two.example"))
    return "PROXY partner-proxy.example.com:8080; DIRECT";

  if (dnsDomainLevels(host) > 6)
    return "PROXY proxy.example.com:3128";

  if (url.substring(0, 4) == "ftp:")
    return "PROXY ftp-proxy.example.com:2121";

  if (shExpMatch(url, "*.windowsupdate.com/*") ||
      shExpMatch(url, "*.update.example.org/*"))
    return "PROXY update-proxy.example.com:3128";

  if (weekdayRange("SAT", "SUN") || timeRange(20, 6))
    return "PROXY night-proxy.example.com:3128; PROXY proxy.example.com:3128";

  return "PROXY proxy.example.com:3128; PROXY proxy2.example.com:3128; DIRECT";
}
