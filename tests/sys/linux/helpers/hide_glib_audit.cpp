// A dynamic-loader audit module (LD_AUDIT) for the tests: it makes chosen libraries
// impossible to find for the process it is loaded into, or sends a library name to
// another file, and logs every search for a library by its original name.
//
//   CORVANE_AUDIT_HIDE      names separated by ':' whose search fails
//   CORVANE_AUDIT_REDIRECT  "name=replacement": the search for name looks for replacement
//   CORVANE_AUDIT_LOG       a file that gets one line "search NAME" per search
//
// Only the test programs are ever run with it.
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool listed(const char* list, const char* name) {
  if (list == nullptr) return false;
  std::size_t n = std::strlen(name);
  for (const char* p = list; *p != '\0';) {
    const char* end = std::strchr(p, ':');
    std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, name, n) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

void log_search(const char* name) {
  const char* path = std::getenv("CORVANE_AUDIT_LOG");
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[512];
  std::size_t n = std::strlen(name);
  if (n > sizeof line - 9) n = sizeof line - 9;
  std::memcpy(line, "search ", 7);
  std::memcpy(line + 7, name, n);
  line[7 + n] = '\n';
  ssize_t ignored = write(fd, line, 8 + n);
  (void)ignored;
  close(fd);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned int la_version(unsigned int) { return LAV_CURRENT; }

__attribute__((visibility("default"))) char* la_objsearch(const char* name, std::uintptr_t*, unsigned int flag) {
  if (flag != LA_SER_ORIG) return const_cast<char*>(name);
  log_search(name);
  if (listed(std::getenv("CORVANE_AUDIT_HIDE"), name)) return nullptr;
  if (const char* r = std::getenv("CORVANE_AUDIT_REDIRECT")) {
    const char* eq = std::strchr(r, '=');
    if (eq != nullptr && static_cast<std::size_t>(eq - r) == std::strlen(name) &&
        std::strncmp(r, name, std::strlen(name)) == 0)
      return const_cast<char*>(eq + 1);
  }
  return const_cast<char*>(name);
}

}  // extern "C"
