/*
 * Tests how PAC host texts become IPv4 or IPv6 addresses under a PacPolicy. The areas covered are
 * the byte limit on host text, the non-public IPv4 ranges, strict dotted-quad parsing, picking an
 * IPv4 from a resolver answer chain, and policy-driven lookups through the PAC host functions.
 * AnswerList builds addrinfo chains by hand, so first_usable_ipv4 runs without a resolver. The
 * PacNameResolution fixture confirms in SetUp that the test names resolve before any lookup test
 * runs. Results are compared as strings, with nullopt meaning no address.
 */
#include "pac/pac_host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pac_test_support.h"

namespace corvane::pac {
namespace {

// Turns an optional address into its text, so EXPECT_EQ compares readable values and failures
// print addresses; an empty optional stays empty.
std::optional<std::string> shown(const std::optional<Ipv4Addr>& a) {
  if (!a) return std::nullopt;
  return to_string(*a);
}

// Parses a fixture address; a text that does not parse records a failure and yields a default
// Ipv4Addr, so the surrounding loop still finishes.
Ipv4Addr v4(std::string_view text) {
  const std::optional<Ipv4Addr> a = parse_ipv4(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(Ipv4Addr{});
}

// A host text longer than any host name can be has no address, even where the host parser
// would read one (a hexadecimal IPv4 literal may have any number of leading zeros); white
// space around it does not count.
TEST(PacHostAddress, TextsLongerThanAnyHostNameHaveNoAddress) {
  // Builds a text of exactly size bytes: "0x" is 2, the zeros are size - 3 and the final "1" is 1.
  // For example, literal(12) is "0x" plus nine zeros plus "1", which reads as hex 1, i.e. 0.0.0.1.
  // size must be at least 3.
  const auto literal = [](std::size_t size) { return "0x" + std::string(size - 3, '0') + "1"; };
  const auto address = [](const std::string& host) -> std::optional<std::string> {
    const std::optional<IpAddr> a = pac_host_address(host, {});
    if (!a) return std::nullopt;
    return to_string(*a);
  };
  EXPECT_EQ(address(literal(12)), "0.0.0.1");
  EXPECT_EQ(address(literal(kMaxHostTextBytes)), "0.0.0.1");
  // The limit applies after trimming, so the three white space bytes do not push this text over
  // it.
  EXPECT_EQ(address(" \t" + literal(kMaxHostTextBytes) + "\n"), "0.0.0.1");
  // One byte over the limit gives no address, even though the literal itself would parse.
  EXPECT_EQ(address(literal(kMaxHostTextBytes + 1)), std::nullopt);
  EXPECT_EQ(address(literal(std::size_t{1} << 20)), std::nullopt);
  EXPECT_EQ(address("[::1]"), "::1");
  // The padding is trailing white space only, so the trimmed "[::1]" is well within the limit.
  EXPECT_EQ(address("[::1]" + std::string(kMaxHostTextBytes, ' ')), "::1");
}

TEST(PacHostAddress, NonPublicRanges) {
  // The first and last address of each range, and the neighbours just outside.
  const struct {
    std::string_view first, last, before, after;
  } ranges[] = {
      {"0.0.0.0", "0.255.255.255", "", "1.0.0.0"},
      {"10.0.0.0", "10.255.255.255", "9.255.255.255", "11.0.0.0"},
      {"100.64.0.0", "100.127.255.255", "100.63.255.255", "100.128.0.0"},
      {"127.0.0.0", "127.255.255.255", "126.255.255.255", "128.0.0.0"},
      {"169.254.0.0", "169.254.255.255", "169.253.255.255", "169.255.0.0"},
      {"172.16.0.0", "172.31.255.255", "172.15.255.255", "172.32.0.0"},
      {"192.0.0.0", "192.0.0.255", "191.255.255.255", "192.0.1.0"},
      {"192.0.2.0", "192.0.2.255", "192.0.1.255", "192.0.3.0"},
      {"192.88.99.0", "192.88.99.255", "192.88.98.255", "192.88.100.0"},
      {"192.168.0.0", "192.168.255.255", "192.167.255.255", "192.169.0.0"},
      {"198.18.0.0", "198.19.255.255", "198.17.255.255", "198.20.0.0"},
      {"198.51.100.0", "198.51.100.255", "198.51.99.255", "198.51.101.0"},
      {"203.0.113.0", "203.0.113.255", "203.0.112.255", "203.0.114.0"},
      {"224.0.0.0", "239.255.255.255", "223.255.255.255", ""},
      {"240.0.0.0", "255.255.255.255", "", ""},
  };
  for (const auto& r : ranges) {
    EXPECT_TRUE(is_non_public_address(v4(r.first))) << r.first;
    EXPECT_TRUE(is_non_public_address(v4(r.last))) << r.last;
    if (!r.before.empty()) {
      EXPECT_FALSE(is_non_public_address(v4(r.before))) << r.before;
    }
    if (!r.after.empty()) {
      EXPECT_FALSE(is_non_public_address(v4(r.after))) << r.after;
    }
  }
  // A public address well away from every range edge.
  EXPECT_FALSE(is_non_public_address(v4("8.8.8.8")));
}

TEST(PacHostAddress, StrictDottedQuad) {
  // The cases require four decimal parts of at most three digits, each at most 255. Leading zeros
  // are read as decimal ("010" is ten), and signs, white space, hex and empty parts are rejected.
  const struct {
    std::string_view text;
    std::optional<std::string_view> address;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"010.0.0.1", "10.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"001.002.003.004", "1.2.3.4"},
      {"10.0.0", std::nullopt},
      {"10.0.0.0.0", std::nullopt},
      {"10..0.1", std::nullopt},
      {"10.0.0.1.", std::nullopt},
      {".10.0.0.1", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"0010.0.0.1", std::nullopt},
      {"+1.0.0.1", std::nullopt},
      {"1.0.0.-1", std::nullopt},
      {" 1.0.0.1", std::nullopt},
      {"1.0.0.1 ", std::nullopt},
      {"1.0.0.0x1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Ipv4Addr> a = parse_dotted_quad(c.text);
    EXPECT_EQ(shown(a), c.address ? std::optional<std::string>(*c.address) : std::nullopt) << c.text;
  }
}

// A resolver answer list built by hand: IPv4, IPv6 and other entries in a chosen order.
class AnswerList {
 public:
  // Writes a sockaddr_in into a new storage slot and records a matching addrinfo; inet_pton
  // returns 1 only when the text is a valid address of that family.
  AnswerList& v4(std::string_view text) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, std::string(text).c_str(), &sin.sin_addr), 1) << text;
    // Each adder pushes exactly one storage slot and one addrinfo, so storage_[i] belongs to
    // entries_[i].
    storage_.emplace_back();
    std::memcpy(&storage_.back(), &sin, sizeof sin);
    return add(AF_INET, sizeof sin);
  }
  AnswerList& v6(std::string_view text) {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, std::string(text).c_str(), &sin6.sin6_addr), 1) << text;
    storage_.emplace_back();
    std::memcpy(&storage_.back(), &sin6, sizeof sin6);
    return add(AF_INET6, sizeof sin6);
  }
  // The storage is left zero-filled; only ai_family marks the entry as AF_UNIX, which is enough to
  // check that non-IP entries are skipped.
  AnswerList& other_family() {
    storage_.emplace_back();
    return add(AF_UNIX, sizeof(sockaddr_storage));
  }
  // Pointers are set here rather than in add() because push_back may move entries_ and the list
  // may be copied. Rebuilding them on each call ties the chain to this object's current storage.
  const addrinfo* head() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      entries_[i].ai_addr = reinterpret_cast<sockaddr*>(&storage_[i]);
      entries_[i].ai_next = i + 1 < entries_.size() ? &entries_[i + 1] : nullptr;
    }
    // An empty list gives a null head, the same as a chain with no answers.
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  AnswerList& add(int family, std::size_t len) {
    addrinfo ai{};
    ai.ai_family = family;
    ai.ai_socktype = SOCK_STREAM;
    ai.ai_addrlen = static_cast<socklen_t>(len);
    entries_.push_back(ai);
    return *this;
  }
  // sockaddr_storage is large enough for either address family, so one element type serves v4, v6
  // and other entries.
  std::deque<sockaddr_storage> storage_;
  std::vector<addrinfo> entries_;
};

// The cases show the expected rules. The strict policy skips non-public IPv4 and the lenient one
// takes the first IPv4. An IPv4-mapped IPv6 answer counts as its IPv4 address, while plain and
// IPv4-compatible IPv6 answers are skipped.
TEST(PacHostAddress, FirstUsableIpv4WalksTheAnswersInOrder) {
  const struct {
    std::string_view name;
    AnswerList list;
    std::optional<std::string_view> strict;   // allow_internal_addresses off
    std::optional<std::string_view> lenient;  // on
  } cases[] = {
      {"empty", AnswerList(), std::nullopt, std::nullopt},
      {"loopback only", AnswerList().v4("127.0.0.1").v6("::1"), std::nullopt, "127.0.0.1"},
      {"private then public", AnswerList().v4("10.0.0.5").v4("8.8.8.8"), "8.8.8.8", "10.0.0.5"},
      {"public then private", AnswerList().v4("8.8.4.4").v4("10.0.0.5"), "8.8.4.4", "8.8.4.4"},
      {"mapped", AnswerList().v6("::ffff:8.8.8.8"), "8.8.8.8", "8.8.8.8"},
      {"mapped private", AnswerList().v6("::ffff:192.168.1.1").v4("1.1.1.1"), "1.1.1.1", "192.168.1.1"},
      {"IPv6 skipped", AnswerList().v6("2001:4860::8888").v4("9.9.9.9"), "9.9.9.9", "9.9.9.9"},
      {"IPv6 only", AnswerList().v6("2001:4860::8888"), std::nullopt, std::nullopt},
      {"IPv4-compatible is not mapped", AnswerList().v6("::8.8.8.8"), std::nullopt, std::nullopt},
      {"other families skipped", AnswerList().other_family().v4("8.8.8.8"), "8.8.8.8", "8.8.8.8"},
  };
  // Copied by value because head() is non-const and the case array is const; the copy's pointers
  // are valid for this iteration.
  for (auto c : cases) {
    const addrinfo* head = c.list.head();
    const auto expect = [](std::optional<std::string_view> e) {
      return e ? std::optional<std::string>(*e) : std::nullopt;
    };
    EXPECT_EQ(shown(first_usable_ipv4(head, false)), expect(c.strict)) << c.name;
    EXPECT_EQ(shown(first_usable_ipv4(head, true)), expect(c.lenient)) << c.name;
  }
}

// A policy that allows DNS lookups, with internal addresses allowed or not.
PacPolicy resolving(bool allow_internal) {
  PacPolicy p;
  p.resolve_dns = true;
  p.allow_internal_addresses = allow_internal;
  return p;
}

// The names below come from tests/hosts, which tools/devroot puts in place of the build
// root's /etc/hosts, so every lookup here is answered from that file and none leaves the
// machine. The addresses are never contacted.
class PacNameResolution : public ::testing::Test {
 protected:
  // A failing ASSERT stops each test here with a hint, so a missing hosts file is not mistaken for
  // wrong resolution logic.
  void SetUp() override {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo("pac-mixed.corvane.test", nullptr, &hints, &list), 0)
        << "the test names of tests/hosts do not resolve here; run the tests through tools/devroot";
    // The lookup's only purpose is the check above; its answers are released at once.
    freeaddrinfo(list);
  }
};

// The default policy does no lookup, so both functions give nothing. The last line shows the name
// does resolve once lookups are allowed.
TEST_F(PacNameResolution, OffMeansNoLookup) {
  EXPECT_EQ(shown(resolve_for_pac("pac-public.corvane.test", PacPolicy{})), std::nullopt);
  EXPECT_EQ(pac_host_address("pac-public.corvane.test", PacPolicy{}), std::nullopt);
  EXPECT_EQ(shown(resolve_for_pac("pac-public.corvane.test", resolving(false))), "8.8.8.8");
}

TEST_F(PacNameResolution, ChoosesByPolicy) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> strict;
    std::optional<std::string_view> lenient;
  } cases[] = {
      {"pac-loopback.corvane.test", std::nullopt, "127.0.0.1"},
      {"pac-mixed.corvane.test", "8.8.8.8", "10.0.0.5"},
      {"pac-mapped.corvane.test", "8.8.8.8", "8.8.8.8"},
      {"pac-v6only.corvane.test", std::nullopt, std::nullopt},
      {"localhost", std::nullopt, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const auto expect = [](std::optional<std::string_view> e) {
      return e ? std::optional<std::string>(*e) : std::nullopt;
    };
    EXPECT_EQ(shown(resolve_for_pac(c.name, resolving(false))), expect(c.strict)) << c.name;
    EXPECT_EQ(shown(resolve_for_pac(c.name, resolving(true))), expect(c.lenient)) << c.name;
  }
}

TEST_F(PacNameResolution, NamesThatAreNotLookedUp) {
  // A NUL would cut the name short for the resolver, which would then find this name.
  EXPECT_EQ(shown(resolve_for_pac(std::string_view("pac-public.corvane.test\0x", 25), resolving(true))),
            std::nullopt);
  // An empty name gives no address even with lookups allowed.
  EXPECT_EQ(shown(resolve_for_pac("", resolving(true))), std::nullopt);
}

TEST_F(PacNameResolution, HostFunctionsLookNamesUp) {
  const PacPolicy strict = resolving(false);
  const PacPolicy lenient = resolving(true);
  const struct {
    std::string_view function;
    std::vector<std::string> args;
    const PacPolicy& policy;
    HostValue expected;
  } cases[] = {
      {"dnsResolve", {"pac-mixed.corvane.test"}, strict, std::string("8.8.8.8")},
      {"dnsResolve", {"pac-mixed.corvane.test"}, lenient, std::string("10.0.0.5")},
      {"dnsResolve", {" pac-mixed.corvane.test\n"}, strict, std::string("8.8.8.8")},
      {"dnsResolve", {"pac-loopback.corvane.test"}, strict, JsNull{}},
      {"dnsResolve", {"pac-v6only.corvane.test"}, lenient, JsNull{}},
      {"isResolvable", {"pac-public.corvane.test"}, strict, true},
      {"isResolvable", {"pac-loopback.corvane.test"}, strict, false},
      {"isResolvable", {"pac-loopback.corvane.test"}, lenient, true},
      {"isResolvable", {"pac-v6only.corvane.test"}, lenient, false},
      {"isInNet", {"pac-mixed.corvane.test", "8.8.8.0", "255.255.255.0"}, strict, true},
      {"isInNet", {"pac-mixed.corvane.test", "10.0.0.0", "255.0.0.0"}, strict, false},
      {"isInNet", {"pac-mixed.corvane.test", "10.0.0.0", "255.0.0.0"}, lenient, true},
      {"isInNet", {"pac-mixed.corvane.test", "10.0.0", "255.0.0.0"}, lenient, false},
      {"isInNet", {"pac-mixed.corvane.test", "8.8.8.0", "255.255.255.0"}, PacPolicy{}, false},
      // Literals never depend on the policy, also in non-public ranges.
      {"dnsResolve", {"127.0.0.1"}, strict, std::string("127.0.0.1")},
      {"isInNet", {"192.168.1.1", "192.168.0.0", "255.255.0.0"}, strict, true},
  };
  for (const auto& c : cases) {
    // The failure message shows only the first argument, which is enough to tell cases apart along
    // with the function name.
    EXPECT_EQ(call_host(c.function, c.args, c.policy), c.expected) << c.function << "(" << c.args.front() << ")";
  }
}

}  // namespace
}  // namespace corvane::pac
