/*
 * Tests the Linux sandbox and desktop detection. Pure scanners read .flatpak-info and snap.yaml
 * text. detect_sandbox_under runs against a temporary root and snap directory held by the
 * SandboxFiles fixture. detect_desktop is given environment lists, and sandbox names are checked
 * for display and debug output.
 */
#include "sys/linux/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "env_block.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using sandbox_detail::detect_sandbox_under;
using sandbox_detail::flatpak_info_grants_dconf;
using sandbox_detail::snap_yaml_confines;
using sandbox_detail::snap_yaml_path;
using testing::env_of;
using testing::TempDir;

// The smallest text that grants talk access to dconf, reused as a prefix or suffix in the cases.
constexpr const char* kGrant = "[Session Bus Policy]\nca.desrt.dconf=talk\n";

// Only a value of exactly "talk" under "[Session Bus Policy]" grants access. Blanks are trimmed
// around the key and before the value, but not after it, and a CR is dropped only when a newline
// follows. Within the group the last assignment wins. Any malformed line anywhere in the file
// makes the result false: text after a header, a header without ']', a line without '=', or a bad
// key or group name.
TEST(FlatpakInfoScan, GrantOnlyForExactTalkInTheSessionBusPolicyGroup) {
  struct Case {
    const char* name;
    std::string text;
    bool grant;
  };
  const Case cases[] = {
      {"plain grant", kGrant, true},
      {"blanks around key and before value", "[Session Bus Policy]\n\t ca.desrt.dconf \t= \ttalk\n", true},
      {"CRLF line ends", "[Session Bus Policy]\r\nca.desrt.dconf=talk\r\n", true},
      {"last line without newline", "[Session Bus Policy]\nca.desrt.dconf=talk", true},
      {"last line keeps its CR", "[Session Bus Policy]\nca.desrt.dconf=talk\r", false},
      {"trailing blank after talk", "[Session Bus Policy]\nca.desrt.dconf=talk \n", false},
      {"upper case value", "[Session Bus Policy]\nca.desrt.dconf=TALK\n", false},
      {"other policy", "[Session Bus Policy]\nca.desrt.dconf=own\n", false},
      {"empty file", "", false},
      {"other bus name", "[Session Bus Policy]\nca.desrt.dconf.Writer=talk\n", false},
      {"other group", "[Context]\nca.desrt.dconf=talk\n", false},
      {"group name case", "[session bus policy]\nca.desrt.dconf=talk\n", false},
      {"later line overrides to false", "[Session Bus Policy]\nca.desrt.dconf=talk\nca.desrt.dconf=see\n", false},
      {"later line overrides to true", "[Session Bus Policy]\nca.desrt.dconf=none\nca.desrt.dconf=talk\n", true},
      {"later group does not touch it", std::string(kGrant) + "[Context]\nca.desrt.dconf=none\n", true},
      {"comments and blank lines anywhere",
       "# head\n\n[Session Bus Policy]\n  # indented comment\n \t\f\r\nca.desrt.dconf=talk\n\n# tail\n", true},
      {"header with trailing spaces and tabs", "[Session Bus Policy] \t \nca.desrt.dconf=talk\n", true},
      {"indented header", "  [Session Bus Policy]\nca.desrt.dconf=talk\n", true},
      {"text after header ends the scan", "[Session Bus Policy] x\nca.desrt.dconf=talk\n", false},
      {"line without '=' after the grant", std::string(kGrant) + "garbage\n", false},
      {"grant before any header", "ca.desrt.dconf=talk\n[Session Bus Policy]\n", false},
      {"key line before any header, grant after", "a=b\n" + std::string(kGrant), false},
      {"header without ']'", std::string(kGrant) + "[Context\n", false},
      {"empty group name", std::string(kGrant) + "[]\n", false},
      {"'[' in group name", std::string(kGrant) + "[a[b]\n", false},
      {"control character in group name", std::string(kGrant) + "[a\tb]\n", false},
      {"DEL in group name", std::string(kGrant) + "[a\x7f" "b]\n", false},
      {"empty key", std::string(kGrant) + "=talk\n", false},
      {"blank key", std::string(kGrant) + "  \t=talk\n", false},
      {"']' in key", std::string(kGrant) + "a]=b\n", false},
      {"'[' in key", std::string(kGrant) + "a[x=b\n", false},
      {"unicode in group name is fine", "[Grüße]\nk=v\n" + std::string(kGrant), true},
  };
  for (const auto& c : cases) EXPECT_EQ(flatpak_info_grants_dconf(c.text), c.grant) << c.name;
}

// The first line that starts exactly with "confinement:" decides. Only the value "classic", with
// surrounding blanks such as tab, CR or form feed removed, means unconfined. No such line, an
// empty file, or any other value such as "classical" counts as confined.
TEST(SnapYamlScan, FirstConfinementLineAtLineStartDecides) {
  struct Case {
    std::string text;
    bool confines;
  };
  const Case cases[] = {
      {"name: app\nversion: 1\nconfinement:  classic \n", false},
      {"confinement:classic", false},
      {"confinement: classic\r\n", false},
      {"confinement: classic\r", false},
      {"confinement:\tclassic\f", false},
      {"confinement: strict\n", true},
      {"confinement: devmode\n", true},
      {"confinement:\n", true},
      {"confinement: classical\n", true},
      {"name: app\n", true},
      {"", true},
      {"  confinement: classic\n", true},
      {"Confinement: classic\n", true},
      {"confinement: strict\nconfinement: classic\n", true},
      {"confinement: classic\nconfinement: strict\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(snap_yaml_confines(c.text), c.confines) << c.text;
}

// Exactly one '/' separates the base from "meta/snap.yaml", and an empty base gives the relative
// path.
TEST(SnapYamlPath, JoinsWithOneSeparator) {
  EXPECT_EQ(snap_yaml_path(""), "meta/snap.yaml");
  EXPECT_EQ(snap_yaml_path("/snap/app/12"), "/snap/app/12/meta/snap.yaml");
  EXPECT_EQ(snap_yaml_path("/snap/app/12/"), "/snap/app/12/meta/snap.yaml");
  EXPECT_EQ(snap_yaml_path("rel"), "rel/meta/snap.yaml");
}

TEST(SandboxNames, DisplayAndDebug) {
  EXPECT_EQ(display_name(Sandbox::unsandboxed()), "unsandboxed");
  EXPECT_EQ(display_name(Sandbox::flatpak(true)), "Flatpak");
  EXPECT_EQ(display_name(Sandbox::flatpak(false)), "Flatpak");
  EXPECT_EQ(display_name(Sandbox::snap()), "Snap");
  EXPECT_EQ(debug_string(Sandbox::flatpak(true)), "Flatpak { dconf_talk: true }");
  EXPECT_EQ(debug_string(Sandbox::unsandboxed()), "Unsandboxed");
  EXPECT_EQ(debug_string(Sandbox::snap()), "Snap");
  EXPECT_EQ(debug_name(Desktop::Kde), "Kde");
}

// The files of a sandbox laid out in real directories: a root that may hold
// ".flatpak-info" and a snap directory that may hold "meta/snap.yaml".
class SandboxFiles : public ::testing::Test {
 protected:
  // root_ stands in for "/" and the environment comes from a plain list of "NAME=value" strings.
  Sandbox detect(const std::vector<std::string>& env) const { return detect_sandbox_under(root_.path(), env_of(env)); }
  std::string snap_env() const { return "SNAP=" + snap_.path(); }

  TempDir root_;
  TempDir snap_;
};

TEST_F(SandboxFiles, NoFilesNoSnapIsUnsandboxed) {
  EXPECT_EQ(detect({}), Sandbox::unsandboxed());
  // Environment variables other than SNAP do not mark a sandbox.
  EXPECT_EQ(detect({"SNAP_NAME=x", "FLATPAK_ID=y"}), Sandbox::unsandboxed());
}

TEST_F(SandboxFiles, FlatpakInfoDecidesTheGrant) {
  // Any .flatpak-info file means Flatpak; only the grant line decides whether dconf talk is
  // allowed, and an empty file gives false.
  root_.write(".flatpak-info", "[Application]\nname=org.example.App\n\n" + std::string(kGrant));
  EXPECT_EQ(detect({}), Sandbox::flatpak(true));
  root_.write(".flatpak-info", "[Application]\nname=org.example.App\n");
  EXPECT_EQ(detect({}), Sandbox::flatpak(false));
  root_.write(".flatpak-info", "");
  EXPECT_EQ(detect({}), Sandbox::flatpak(false));
}

// .flatpak-info is checked before SNAP, so a strict snap is ignored here.
TEST_F(SandboxFiles, FlatpakInfoWinsOverSnap) {
  snap_.write("meta/snap.yaml", "confinement: strict\n");
  root_.write(".flatpak-info", kGrant);
  EXPECT_EQ(detect({snap_env()}), Sandbox::flatpak(true));
}

// A .flatpak-info that exists but cannot be read still means Flatpak, only without dconf. The FIFO
// case also shows that detection does not block waiting for a writer.
TEST_F(SandboxFiles, UnreadableFlatpakInfoIsAFlatpakWithoutDconf) {
  snap_.write("meta/snap.yaml", "confinement: strict\n");
  {
    SCOPED_TRACE("not UTF-8");
    root_.write(".flatpak-info", std::string(kGrant) + "# caf\xe9\n");
    EXPECT_EQ(detect({snap_env()}), Sandbox::flatpak(false));
    std::filesystem::remove(root_ / ".flatpak-info");
  }
  {
    SCOPED_TRACE("a directory");
    root_.mkdir(".flatpak-info");
    EXPECT_EQ(detect({snap_env()}), Sandbox::flatpak(false));
    std::filesystem::remove(root_ / ".flatpak-info");
  }
  {
    SCOPED_TRACE("a FIFO without writer: answered at once");
    root_.mkfifo(".flatpak-info");
    EXPECT_EQ(detect({snap_env()}), Sandbox::flatpak(false));
  }
}

TEST_F(SandboxFiles, SnapConfinementFromTheYamlUnderSnap) {
  snap_.write("meta/snap.yaml", "name: app\nconfinement: strict\n");
  EXPECT_EQ(detect({snap_env()}), Sandbox::snap());
  // A trailing '/' in SNAP gives the same yaml path.
  EXPECT_EQ(detect({snap_env() + "/"}), Sandbox::snap());
  snap_.write("meta/snap.yaml", "name: app\nconfinement:  classic \n");
  EXPECT_EQ(detect({snap_env()}), Sandbox::unsandboxed());
  snap_.write("meta/snap.yaml", "name: app\n");
  EXPECT_EQ(detect({snap_env()}), Sandbox::snap());
}

// A snap.yaml that cannot be read means unsandboxed, unlike a readable one with no confinement
// line, which is confined.
TEST_F(SandboxFiles, UnreadableSnapYamlIsUnsandboxed) {
  {
    SCOPED_TRACE("no meta directory");
    EXPECT_EQ(detect({snap_env()}), Sandbox::unsandboxed());
    EXPECT_EQ(detect({"SNAP=" + snap_.path() + "/missing"}), Sandbox::unsandboxed());
  }
  {
    SCOPED_TRACE("not UTF-8");
    snap_.write("meta/snap.yaml", "confinement: strict\n# \xff\n");
    EXPECT_EQ(detect({snap_env()}), Sandbox::unsandboxed());
    std::filesystem::remove(snap_ / "meta/snap.yaml");
  }
  {
    SCOPED_TRACE("a FIFO");
    snap_.mkfifo("meta/snap.yaml");
    EXPECT_EQ(detect({snap_env()}), Sandbox::unsandboxed());
  }
}

// The result depends on the machine running the test, so only the link between "/.flatpak-info"
// and a Flatpak result is checked.
TEST(DetectSandbox, LooksAtTheRealRoot) {
  // No SNAP: the answer depends only on the system's own "/.flatpak-info".
  std::error_code ec;
  const bool in_flatpak = std::filesystem::exists("/.flatpak-info", ec);
  const Sandbox s = detect_sandbox(env_of({}));
  EXPECT_EQ(std::holds_alternative<Sandbox::Flatpak>(s.value), in_flatpak);
  if (!in_flatpak) {
    EXPECT_EQ(s, Sandbox::unsandboxed());
  }
}

// XDG_CURRENT_DESKTOP is a ':' list whose entries are trimmed, including Unicode blanks, and
// matched ignoring case. A list naming both GNOME and KDE gives Kde. A non-blank value with no
// known entry gives Other without looking further, while an empty or blank value falls through to
// DESKTOP_SESSION. An unknown DESKTOP_SESSION such as "plasma" falls through to the next
// variables. GNOME_DESKTOP_SESSION_ID, even empty, gives Gnome before KDE_FULL_SESSION is checked.
// Variable names are case-sensitive.
TEST(DetectDesktop, VariablesInOrder) {
  struct Case {
    std::vector<std::string> env;
    Desktop desktop;
  };
  const Case cases[] = {
      {{"XDG_CURRENT_DESKTOP=ubuntu:GNOME"}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=GNOME:KDE"}, Desktop::Kde},
      {{"XDG_CURRENT_DESKTOP=KDE"}, Desktop::Kde},
      {{"XDG_CURRENT_DESKTOP= Plasma "}, Desktop::Kde},
      {{"XDG_CURRENT_DESKTOP= X-Cinnamon "}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=\u00a0Unity\u2003"}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=Pantheon"}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=MATE"}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=GNOME-Flashback:GNOME"}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=gnome-classic"}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=cinnamon"}, Desktop::Gnome},
      {{"XDG_CURRENT_DESKTOP=XFCE", "DESKTOP_SESSION=gnome"}, Desktop::Other},
      {{"XDG_CURRENT_DESKTOP=LXQt", "KDE_FULL_SESSION=true"}, Desktop::Other},
      {{"XDG_CURRENT_DESKTOP=:", "DESKTOP_SESSION=gnome"}, Desktop::Other},
      {{"XDG_CURRENT_DESKTOP=kde-ish"}, Desktop::Other},
      {{"XDG_CURRENT_DESKTOP= ", "DESKTOP_SESSION=kde"}, Desktop::Kde},
      {{"XDG_CURRENT_DESKTOP=", "DESKTOP_SESSION=gnome"}, Desktop::Gnome},
      {{"DESKTOP_SESSION=KDE-Plasma"}, Desktop::Kde},
      {{"DESKTOP_SESSION= kde4 "}, Desktop::Kde},
      {{"DESKTOP_SESSION=mate"}, Desktop::Gnome},
      {{"DESKTOP_SESSION=plasma", "KDE_FULL_SESSION=true"}, Desktop::Kde},
      {{"DESKTOP_SESSION=plasma"}, Desktop::Other},
      {{"DESKTOP_SESSION=kde", "GNOME_DESKTOP_SESSION_ID=this-is-deprecated"}, Desktop::Kde},
      {{"GNOME_DESKTOP_SESSION_ID="}, Desktop::Gnome},
      {{"GNOME_DESKTOP_SESSION_ID=x", "KDE_FULL_SESSION=true"}, Desktop::Gnome},
      {{"KDE_FULL_SESSION="}, Desktop::Kde},
      {{"xdg_current_desktop=KDE"}, Desktop::Other},
      {{}, Desktop::Other},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& e : c.env) shown += e + "; ";
    EXPECT_EQ(detect_desktop(env_of(c.env)), c.desktop) << shown;
  }
}

}  // namespace
}  // namespace corvane
