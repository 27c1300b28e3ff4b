/*
 * Turns a label and a text of any shape into exactly one output line and writes it straight to the
 * descriptor, with no stdio buffer in between.
 */
#include "cli/console_lines.h"

#include <unistd.h>

#include <cerrno>

namespace halyard {

std::string OneLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // "\r\n" is one break
    // A lone break becomes a space: "a\r\nb\n" first loses its final break and then gives "a b".
    line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return line;
}

namespace {

void WriteLine(int fd, std::string_view label, std::string_view text) {
  std::string line(label);
  line += OneLine(text);
  line += '\n';
  std::string_view rest = line;
  // A second round happens only after an interrupted or partial write; any other failure drops the
  // rest of the line.
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void PrintLine(std::string_view label, std::string_view text) {
  WriteLine(STDOUT_FILENO, label, text);
}

void PrintErrorLine(std::string_view label, std::string_view text) {
  WriteLine(STDERR_FILENO, label, text);
}

}  // namespace halyard
