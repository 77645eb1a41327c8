// Reading the KDE proxy settings from a stack of three kioslaverc files (system,
// XDG_CONFIG_DIRS and user directory), 40 keys in all, as a KDE desktop has them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sys/linux/kioslaverc.h"
#include "system_env.h"

namespace corvane {
namespace {

// 12 keys.
constexpr const char* kSystem = R"([General]
ConnectTimeout=20
ProxyConnectTimeout=10
ReadTimeout=15
ResponseTimeout=60

[Cache Settings]
CacheSize=51200
MaxCacheSize=5120
MaxCacheAge=1209600
UseCache=true

[Proxy Settings]
AuthMode=0
NoProxyFor=localhost,127.0.0.1,::1
ProxyType=0
ReversedException=false
)";

// 10 keys.
constexpr const char* kVendor = R"([$Version]
update_info=kioslave.upd:kioslave-5.0-proxy

[Proxy Settings]
NoProxyFor=localhost,127.0.0.1,::1,.corp.example,10.0.0.0/8
Proxy Config Script=
httpProxy=
httpsProxy=
ftpProxy=
socksProxy=

[UserAgent]
SendUserAgent=true
UserAgentKeys=o,m
DefaultUserAgent=
)";

// 18 keys.
constexpr const char* kUser = R"([Cookie Policy]
AcceptSessionCookies=true
CookieDomainAdvice=
CookieGlobalAdvice=Accept
Cookies=true
RejectCrossDomainCookies=true

[Proxy Settings]
ProxyType=1
httpProxy=http://proxy.corp.example 3128
httpsProxy=http://proxy.corp.example 3128
ftpProxy=http://proxy.corp.example 3128
socksProxy=
NoProxyFor=localhost,127.0.0.1,::1,.corp.example,10.0.0.0/8,192.168.0.0/16
ReversedException=false
Proxy Config Script=
AuthMode=0

[SMB]
Encoding=utf-8
Domain=
User=
Password[$e]=
)";

class Stack {
 public:
  Stack() {
    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    write("etc/xdg", kSystem);
    write("vendor/xdg", kVendor);
    write("home/.config", kUser);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static SystemEnv empty_env() {
    const char* block[] = {nullptr};
    return SystemEnv::from_block(block);
  }

  SystemEnv env() const {
    const std::vector<std::string> entries = {
        "HOME=" + root_ + "/home",
        "XDG_CONFIG_DIRS=" + root_ + "/vendor/xdg:" + root_ + "/etc/xdg",
        "XDG_CURRENT_DESKTOP=KDE",
        "PATH=/usr/bin",
    };
    std::vector<const char*> block;
    for (const auto& e : entries) block.push_back(e.c_str());
    block.push_back(nullptr);
    return SystemEnv::from_block(block.data());
  }

 private:
  void write(const std::string& dir, const char* text) const {
    std::filesystem::create_directories(root_ + "/" + dir);
    std::ofstream(root_ + "/" + dir + "/kioslaverc") << text;
  }
  std::string root_;
};

void BM_ReadKioslavercThreeFiles(benchmark::State& state) {
  const Stack stack;
  const SystemEnv env = stack.env();
  {
    const auto check = read_kioslaverc(env);
    if (!check || !std::holds_alternative<StoreResult::Found>(check->value)) {
      state.SkipWithError("the stack did not read as a configured store");
      return;
    }
  }
  for (auto _ : state) {
    auto result = read_kioslaverc(env);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ReadKioslavercThreeFiles)->Unit(benchmark::kMicrosecond);

// The same three texts held in memory: the scan and the interpretation without the files.
void BM_ScanAndInterpretThreeTexts(benchmark::State& state) {
  const KioslavercText files[] = {{"/etc/xdg/kioslaverc", kSystem},
                                  {"/vendor/xdg/kioslaverc", kVendor},
                                  {"/home/.config/kioslaverc", kUser}};
  const SystemEnv env = Stack::empty_env();
  for (auto _ : state) {
    auto scan = scan_kioslaverc_texts(files);
    if (!scan) {
      state.SkipWithError("the texts were refused");
      return;
    }
    auto result = kioslaverc_store_result(*scan, env);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ScanAndInterpretThreeTexts)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
