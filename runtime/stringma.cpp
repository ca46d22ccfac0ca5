// The text table.
#include "runtime/stringma.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "runtime/quilm.h"

int max_str_array = 0;

namespace {

// One slot per text number; an absent optional is a number with no text.
std::vector<std::optional<std::string>> str_array;

const char* const fault = "(...)";

// Reads "#define NAME N" at the start of line. Returns true and sets n when the
// line is a definition; numbers that do not fit an int are reported as -1.
bool parse_definition(const char* line, long* n) {
  static const char keyword[] = "#define";
  if (std::strncmp(line, keyword, sizeof keyword - 1) != 0) return false;
  const char* p = line + sizeof keyword - 1;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  const char* name = p;
  while (*p && !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
    ++p;
  if (p == name) return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(p, &end, 10);
  if (end == p) return false;
  if (errno == ERANGE) value = -1;
  *n = value;
  return true;
}

// The character that a backslash followed by `code` stands for: sets *c and
// returns true for 0 (NUL), a second backslash, f, n, r, t, and b (backspace)
// where `backspace` allows it; false for any other code, which then stays as
// written.
bool escape_code(char code, bool backspace, char* c) {
  switch (code) {
    case '0':
      *c = 0;
      return true;
    case '\\':
      *c = '\\';
      return true;
    case 'b':
      if (!backspace) return false;
      *c = '\b';
      return true;
    case 'f':
      *c = '\f';
      return true;
    case 'n':
      *c = '\n';
      return true;
    case 'r':
      *c = '\r';
      return true;
    case 't':
      *c = '\t';
      return true;
    default:
      return false;
  }
}

// The text of a definition line: the characters inside its comments.
std::string comment_text(const char* line) {
  std::string text;
  const char* p = line;
  bool inside = false;
  while (*p) {
    if (!inside) {
      if (p[0] == '/' && p[1] == '*') {
        inside = true;
        p += 2;
      } else {
        ++p;
      }
      continue;
    }
    if (p[0] == '*' && p[1] == '/') {
      inside = false;
      p += 2;
      continue;
    }
    char c;
    if (p[0] == '\\' && escape_code(p[1], true, &c)) {
      if (c == 0) return text;  // a NUL ends the text
      text += c;
      p += 2;
      continue;
    }
    text += *p++;
  }
  return text;
}

}  // namespace

int init_string_manager(int n) {
  kill_string_manager();
  if (n < 0) return 0;
  try {
    str_array.assign(static_cast<size_t>(n), std::nullopt);
  } catch (const std::bad_alloc&) {
    str_array.clear();
    return 0;
  }
  max_str_array = n;
  return 1;
}

int init_string_file(const char* path) {
  if (max_str_array <= 0 || !path) return 0;
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char line[max_table_line + 1];
  while (std::fgets(line, sizeof line, f)) {
    long n = -1;
    if (!parse_definition(line, &n)) continue;
    if (n < 0 || n >= max_str_array) continue;
    set_string(static_cast<int>(n), comment_text(line).c_str());
  }
  std::fclose(f);
  return 1;
}

const char* quilm_string(int n) {
  if (n < 0 || n >= max_str_array) return fault;
  const auto& entry = str_array[static_cast<size_t>(n)];
  return entry ? entry->c_str() : fault;
}

int set_string(int n, const char* text) {
  if (!text || n < 0 || n >= max_str_array) return 0;
  try {
    str_array[static_cast<size_t>(n)] = std::string(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void kill_string_manager() {
  str_array.clear();
  str_array.shrink_to_fit();
  max_str_array = 0;
}

void drop_string_manager() { kill_string_manager(); }

void copy_bounded(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  const size_t n = strnlen(src, size - 1);
  std::memmove(dst, src, n);
  dst[n] = 0;
}

void remove_codes(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* p = text; *p;) {
    char c;
    if (p[0] == '\\' && escape_code(p[1], false, &c)) {
      *out++ = c;
      if (c == 0) return;
      p += 2;
      continue;
    }
    *out++ = *p++;
  }
  *out = 0;
}

void add_codes(char* text, size_t capacity) {
  if (!text || capacity == 0) return;
  std::string out;
  size_t limit = capacity - 1;
  for (const char* p = text; *p; ++p) {
    char code = 0;
    switch (*p) {
      case '\t':
        code = 't';
        break;
      case '\n':
        code = 'n';
        break;
      case '\f':
        code = 'f';
        break;
      case '\r':
        code = 'r';
        break;
      default:
        break;
    }
    size_t need = code ? 2 : 1;
    if (out.size() + need > limit) break;
    if (code) {
      out += '\\';
      out += code;
    } else {
      out += *p;
    }
  }
  std::memcpy(text, out.c_str(), out.size() + 1);
}
