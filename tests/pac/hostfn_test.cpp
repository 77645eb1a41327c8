#include "pac/hostfn.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pac_test_support.h"

// Counts what the calling thread allocates with operator new while a MemoryCount is alive
// on it (the standard library's containers and strings, the URL parser). Everything else
// passes through unchanged.
namespace {
thread_local bool counting = false;
thread_local std::size_t live_bytes = 0;
thread_local std::size_t peak_bytes = 0;

void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    live_bytes += malloc_usable_size(p);
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return p;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  if (counting) live_bytes -= std::min(live_bytes, malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace corvane::pac {
namespace {

// The most bytes the thread had allocated at once, beyond what it held before, while the
// count was alive.
class MemoryCount {
 public:
  MemoryCount() {
    live_bytes = 0;
    peak_bytes = 0;
    counting = true;
  }
  MemoryCount(const MemoryCount&) = delete;
  MemoryCount& operator=(const MemoryCount&) = delete;
  ~MemoryCount() { counting = false; }
  std::size_t peak() const { return peak_bytes; }
};

using Args = std::vector<std::string>;

struct Case {
  std::string_view function;
  Args args;
  HostValue expected;
};

void expect_cases(const std::vector<Case>& cases, const PacPolicy& policy = {}) {
  for (const Case& c : cases) {
    std::string shown_args;
    for (const std::string& a : c.args) shown_args += (shown_args.empty() ? "\"" : ", \"") + a + "\"";
    EXPECT_EQ(call_host(c.function, c.args, policy), c.expected) << c.function << "(" << shown_args << ")";
  }
}

TEST(HostFunctions, TableInInstallationOrder) {
  struct Expected {
    std::string_view name;
    int reads;
  };
  const std::vector<Expected> expected = {
      {"isPlainHostName", 1}, {"dnsDomainIs", 2},     {"localHostOrDomainIs", 2},
      {"isResolvable", 1},    {"isInNet", 3},         {"dnsResolve", 1},
      {"myIpAddress", 0},     {"dnsDomainLevels", 1}, {"shExpMatch", 2},
      {"weekdayRange", kAllArguments}, {"dateRange", kAllArguments}, {"timeRange", kAllArguments},
      {"alert", 1},           {"convert_addr", 1},
  };
  const std::span<const HostFunction> table = host_functions();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].reads, expected[i].reads) << expected[i].name;
    EXPECT_NE(table[i].call, nullptr);
    EXPECT_EQ(find_host_function(expected[i].name), &table[i]);
  }
  EXPECT_EQ(find_host_function("FindProxyForURLEx"), nullptr);
  EXPECT_EQ(find_host_function("isInNetEx"), nullptr);
}

TEST(HostFunctions, HowManyArgumentsAreConverted) {
  const HostFunction& in_net = *find_host_function("isInNet");
  EXPECT_EQ(arguments_to_convert(in_net, 0), 0u);
  EXPECT_EQ(arguments_to_convert(in_net, 2), 2u);
  EXPECT_EQ(arguments_to_convert(in_net, 5), 3u);
  EXPECT_FALSE(answer_before_conversion(in_net, 100));
  EXPECT_EQ(arguments_to_convert(*find_host_function("myIpAddress"), 4), 0u);

  for (const std::string_view name : {"weekdayRange", "dateRange", "timeRange"}) {
    const HostFunction& fn = *find_host_function(name);
    EXPECT_EQ(arguments_to_convert(fn, 7), 7u) << name;
    EXPECT_FALSE(answer_before_conversion(fn, 7)) << name;
    EXPECT_EQ(answer_before_conversion(fn, 8), HostValue{false}) << name;
  }
}

TEST(HostFunctions, IsPlainHostName) {
  expect_cases({
      {"isPlainHostName", {}, true},
      {"isPlainHostName", {"undefined"}, true},
      {"isPlainHostName", {"www"}, true},
      {"isPlainHostName", {""}, true},
      {"isPlainHostName", {"www.example"}, false},
      {"isPlainHostName", {"."}, false},
      {"isPlainHostName", {"::1"}, false},
      {"isPlainHostName", {"host:80"}, false},
      {"isPlainHostName", {"www", "a.b"}, true},  // extra arguments are ignored
  });
}

TEST(HostFunctions, DnsDomainIs) {
  expect_cases({
      {"dnsDomainIs", {"www.example.com", ".example.com"}, true},
      {"dnsDomainIs", {"WWW.Example.COM", ".EXAMPLE.com"}, true},
      {"dnsDomainIs", {"www.badexample.com", "example.com"}, true},  // no label boundary
      {"dnsDomainIs", {"www.example.com", ""}, true},
      {"dnsDomainIs", {"www.example.com"}, true},  // a missing domain is empty
      {"dnsDomainIs", {}, true},
      {"dnsDomainIs", {"a.com", "www.a.com"}, false},
      {"dnsDomainIs", {"www.example.org", ".example.com"}, false},
      {"dnsDomainIs", {"X\u00c4.de", "\u00e4.de"}, false},  // only ASCII letters are folded
      {"dnsDomainIs", {"x\u00e4.DE", "\u00e4.de"}, true},
  });
}

TEST(HostFunctions, LocalHostOrDomainIs) {
  expect_cases({
      {"localHostOrDomainIs", {"a", "a.b.c"}, true},
      {"localHostOrDomainIs", {"A", "a.B.c"}, true},
      {"localHostOrDomainIs", {"a.b.c", "a.b.c"}, true},
      {"localHostOrDomainIs", {"A.B.C", "a.b.c"}, true},
      {"localHostOrDomainIs", {"any text", "ANY TEXT"}, true},
      {"localHostOrDomainIs", {"", ".example"}, true},
      {"localHostOrDomainIs", {"", ""}, true},
      {"localHostOrDomainIs", {}, true},
      {"localHostOrDomainIs", {"a.x", "a.b.c"}, false},
      {"localHostOrDomainIs", {"ab", "a.b.c"}, false},
      {"localHostOrDomainIs", {"a", "ab.c"}, false},
      {"localHostOrDomainIs", {"a", "a"}, true},
      {"localHostOrDomainIs", {"a", ""}, false},
      {"localHostOrDomainIs", {"a"}, false},
  });
}

TEST(HostFunctions, DnsDomainLevels) {
  expect_cases({
      {"dnsDomainLevels", {"a.b.c"}, 2.0},
      {"dnsDomainLevels", {"www"}, 0.0},
      {"dnsDomainLevels", {""}, 0.0},
      {"dnsDomainLevels", {}, 0.0},
      {"dnsDomainLevels", {" .a. "}, 2.0},  // nothing is trimmed
      {"dnsDomainLevels", {"..."}, 3.0},
  });
}

TEST(HostFunctions, ShExpMatch) {
  expect_cases({
      {"shExpMatch", {"ab", "a?"}, true},
      {"shExpMatch", {"a", "a?"}, false},
      {"shExpMatch", {"a", "a?*"}, false},
      {"shExpMatch", {"abc", "?*"}, true},
      {"shExpMatch", {"\u00e9", "?"}, true},
      {"shExpMatch", {"\U0001F600", "?"}, true},
      {"shExpMatch", {"\U0001F600", "??"}, false},
      {"shExpMatch", {"ABC", "a?c"}, false},
      {"shExpMatch", {"", ""}, true},
      {"shExpMatch", {}, true},  // both missing: empty text, empty pattern
      {"shExpMatch", {"x"}, false},
      {"shExpMatch", {"x.a.b", "*.a.b"}, true},
      {"shExpMatch", {"a.b", "*.a.b"}, false},
      {"shExpMatch", {"http://www.example.com/x", "*://*.example.com/*"}, true},
      {"shExpMatch", {"http://www.example.com/x", "http://???.example.com/?"}, true},
      {"shExpMatch", {"abc", "ABC"}, false},
      {"shExpMatch", {"a*c", "a?c"}, true},
      {"shExpMatch", {"abc", "a*"}, true},
  });
}

TEST(HostFunctions, MyIpAddress) {
  expect_cases({{"myIpAddress", {}, std::string("127.0.0.1")}, {"myIpAddress", {"ignored"}, std::string("127.0.0.1")}});

  PacPolicy v4;
  v4.my_ip_address = parse_ip("192.168.1.20");
  expect_cases({{"myIpAddress", {}, std::string("192.168.1.20")}}, v4);

  PacPolicy v6;
  v6.my_ip_address = parse_ip("2001:db8:0:0:0:0:0:1");
  expect_cases({{"myIpAddress", {}, std::string("2001:db8::1")}}, v6);

  PacPolicy mapped;
  mapped.my_ip_address = parse_ip("::FFFF:10.1.2.3");
  expect_cases({{"myIpAddress", {}, std::string("::ffff:10.1.2.3")}}, mapped);
}

TEST(HostFunctions, Alert) {
  expect_cases({
      {"alert", {"hello"}, JsUndefined{}},
      {"alert", {}, JsUndefined{}},
  });
}

TEST(HostFunctions, ConvertAddr) {
  expect_cases({
      {"convert_addr", {"10.0.0.1"}, 10.0 * 16777216 + 1},
      {"convert_addr", {"1.2"}, 16777216.0 + 2 * 65536},
      {"convert_addr", {" 1 . 2 .3\t. 4 "}, 16909060.0},
      {"convert_addr", {"1.2.3.4.5"}, 16909060.0},
      {"convert_addr", {"+1.+2.3.4"}, 16909060.0},
      {"convert_addr", {"256.0.0.1"}, 1.0},
      {"convert_addr", {"257.0.0.0"}, 16777216.0},
      {"convert_addr", {"4294967295.0.0.0"}, -16777216.0},  // 0xffffffff keeps 0xff
      {"convert_addr", {"4294967296.1.1.1"}, 65793.0},      // 2^32 does not fit: 0
      {"convert_addr", {"-1.0.0.1"}, 1.0},
      {"convert_addr", {"+.0.0.1"}, 1.0},
      {"convert_addr", {"-.0.0.1"}, 1.0},
      {"convert_addr", {"0x10.0.0.1"}, 1.0},
      {"convert_addr", {"1 2.0.0.1"}, 1.0},
      {"convert_addr", {""}, 0.0},
      {"convert_addr", {}, 0.0},
      {"convert_addr", {"..."}, 0.0},
      {"convert_addr", {"128.0.0.0"}, -2147483648.0},
      {"convert_addr", {"255.255.255.255"}, -1.0},
      {"convert_addr", {"127.0.0.1"}, 2130706433.0},
      {"convert_addr", {"\u00a01.0.0.0\u3000"}, 16777216.0},  // Unicode white space is trimmed
      {"convert_addr", {"\u0661.0.0.0"}, 0.0},                // only ASCII digits
  });
}

TEST(HostFunctions, AddressFunctionsWithoutLookups) {
  // resolve_dns is off: only literals have addresses.
  expect_cases({
      {"dnsResolve", {"example.com"}, JsNull{}},
      {"dnsResolve", {"localhost"}, JsNull{}},
      {"dnsResolve", {"10.0.0.1"}, std::string("10.0.0.1")},
      {"dnsResolve", {" 127.1 "}, std::string("127.0.0.1")},
      {"dnsResolve", {"0x7f.1"}, std::string("127.0.0.1")},
      {"dnsResolve", {"2130706433"}, std::string("127.0.0.1")},
      {"dnsResolve", {"%31%30.0.0.1"}, std::string("10.0.0.1")},                       // percent-decoded
      {"dnsResolve", {"\uff11\uff10\uff0e\uff10.0.1"}, std::string("10.0.0.1")},  // full-width forms
      {"dnsResolve", {"10.0.0.256"}, JsNull{}},
      {"dnsResolve", {"::1"}, JsNull{}},
      {"dnsResolve", {"[::1]"}, JsNull{}},
      {"dnsResolve", {"::ffff:8.8.8.8"}, JsNull{}},  // a mapped literal is not unwrapped
      {"dnsResolve", {""}, JsNull{}},
      {"dnsResolve", {}, JsNull{}},
      {"isResolvable", {"example.com"}, false},
      {"isResolvable", {"10.0.0.1"}, true},
      {"isResolvable", {"::1"}, true},
      {"isResolvable", {"[::1]"}, true},
      {"isResolvable", {" [::1]\t"}, true},
      {"isResolvable", {"[::1"}, false},
      {"isResolvable", {}, false},
      {"isInNet", {"10.1.2.3", "10.0.0.0", "255.0.0.0"}, true},
      {"isInNet", {"11.1.2.3", "10.0.0.0", "255.0.0.0"}, false},
      {"isInNet", {"10.1.2.3", "10.0.0", "255.0.0.0"}, false},
      {"isInNet", {"10.1.2.3", "10.0.0.0", "255.0.0.0 "}, false},
      {"isInNet", {"10.1.2.3", "10.0.0.0"}, false},
      {"isInNet", {"127.1", "127.0.0.0", "255.0.0.0"}, true},
      {"isInNet", {"010.1.2.3", "10.0.0.0", "255.0.0.0"}, true},  // strict quad first: 010 is ten
      {"isInNet", {"010.1.2.3", "8.0.0.0", "255.0.0.0"}, false},
      {"isInNet", {"10.1.2.3", "010.000.000.000", "255.000.000.000"}, true},
      {"isInNet", {"10.200.2.3", "10.0.0.3", "255.0.0.255"}, true},  // the mask need not be contiguous
      {"isInNet", {"10.200.2.4", "10.0.0.3", "255.0.0.255"}, false},
      {"isInNet", {"1.2.3.4", "0.0.0.0", "0.0.0.0"}, true},
      {"isInNet", {"::1", "0.0.0.0", "0.0.0.0"}, false},
      {"isInNet", {"example.com", "0.0.0.0", "0.0.0.0"}, false},
  });
}

}  // namespace
}  // namespace corvane::pac

namespace corvane::pac {
namespace {

// A host function called with a text of many megabytes allocates no copy of it, widened or
// lower-cased: it walks the text where it is, and a host text longer than any host name
// has no address at once.
TEST(HostFunctions, LongTextsAreNotCopied) {
  const std::string text(std::size_t{1} << 24, 'a');
  const std::string dotted = std::string(std::size_t{1} << 23, 'a') + "." + std::string(std::size_t{1} << 23, 'b');
  PacPolicy resolving;
  resolving.resolve_dns = true;
  resolving.allow_internal_addresses = true;
  struct LongCase {
    std::string_view function;
    Args args;
    HostValue expected;
    PacPolicy policy;
  };
  const std::vector<LongCase> cases = {
      {"shExpMatch", {text, "?*b"}, false, {}},
      {"shExpMatch", {std::string(std::size_t{1} << 22, 'a'), "?*a"}, true, {}},
      {"shExpMatch", {text, "*b"}, false, {}},
      {"shExpMatch", {"xab", text}, false, {}},
      {"dnsDomainIs", {text, ".example.com"}, false, {}},
      {"dnsDomainIs", {text, text}, true, {}},
      {"dnsDomainIs", {"www.example.com", text}, false, {}},
      {"localHostOrDomainIs", {text, text}, true, {}},
      {"localHostOrDomainIs", {text, dotted}, false, {}},
      {"localHostOrDomainIs", {std::string(std::size_t{1} << 23, 'a'), dotted}, true, {}},
      {"isResolvable", {text}, false, resolving},
      {"dnsResolve", {text}, JsNull{}, resolving},
      {"isInNet", {text, "10.0.0.0", "255.0.0.0"}, false, resolving},
      {"isPlainHostName", {text}, true, {}},
      {"dnsDomainLevels", {dotted}, 1.0, {}},
      {"convert_addr", {dotted}, 0.0, {}},
      {"alert", {text}, JsUndefined{}, {}},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.function);
    const HostFunction* fn = find_host_function(c.function);
    ASSERT_NE(fn, nullptr);
    std::size_t arg_bytes = 0;
    for (const std::string& a : c.args) arg_bytes += a.size();
    HostValue got;
    std::size_t peak = 0;
    {
      const MemoryCount count;
      got = fn->call(c.args, c.policy);
      peak = count.peak();
    }
    EXPECT_EQ(got, c.expected);
    // Well below one copy of the arguments (their UTF-8 text is all the engine hands over).
    EXPECT_LT(peak, arg_bytes / 8) << "allocated " << peak << " bytes for " << arg_bytes << " bytes of arguments";
  }
}

}  // namespace
}  // namespace corvane::pac
