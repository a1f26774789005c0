/*
 * Writes a run's report, one JSON object a line, and reads such a report back to tell whether an
 * output has changed since. Add hashes the file and builds its line outside the lock, then writes
 * the line whole under the mutex, so lines from several threads do not mix. Open sets the file
 * without the lock, so it belongs before the threads start adding. RecordedDigests and
 * ChangedSinceReport both key outputs by AbsoluteName, which is what makes their names meet.
 */
#include "frontend/RunReport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "frontend/Sha256.h"

namespace scancolor::frontend {

namespace {

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are (names are the file system's bytes).
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // Reached for quotes and backslashes, after the escaping backslash has been added.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The cast in the test above matters where char is signed: a UTF-8 byte such as 0xc3 would
      // be negative and pass for a control character. The escape takes six characters and the
      // terminator, which fit in 8.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The result goes into the line unquoted, as a number or the bare word null, which is also what a
// name such as "-" gives when no such file exists.
std::string SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
             ? std::to_string(uint64_t(st.st_size))
             : "null";
}

// The JSON string that starts at text[at] (a quote), decoded; false when
// the line ends first. \\uXXXX gives UTF-8, and a lone \\udc80-\\udcff (how
// Python writes a name's byte that is not UTF-8) gives that byte.
bool JsonString(const std::string& text, size_t at, std::string& out) {
  out.clear();
  if (at >= text.size() || text[at] != '"') return false;
  // True only when four hex digits, of either case, stand at i.
  auto hex4 = [&](size_t i, unsigned& v) {
    if (i + 4 > text.size()) return false;
    v = 0;
    for (size_t k = i; k < i + 4; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    return true;
  };
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return false;
    const char e = text[i];
    // Parallel tables: the place of the letter in the first is the place of its byte in the
    // second. "n" is at 5 in both, which gives a newline.
    static const char kNames[] = "\"\\/bfnrt", kBytes[] = "\"\\/\b\f\n\r\t";
    if (e != 'u') {
      // strchr also finds the terminator, so a zero byte must be kept from it or it would index
      // past the last pair.
      const char* simple = e ? std::strchr(kNames, e) : nullptr;
      if (!simple) return false;
      out += kBytes[simple - kNames];
      continue;
    }
    unsigned v;
    if (!hex4(i + 1, v)) return false;
    // Leaves i on the last digit; the loop's own step moves past it.
    i += 4;
    if (v >= 0xd800 && v < 0xdc00 && i + 6 < text.size() && text[i + 1] == '\\' &&
        text[i + 2] == 'u') {
      unsigned low;
      if (hex4(i + 3, low) && low >= 0xdc00 && low < 0xe000) {
        v = 0x10000 + ((v - 0xd800) << 10) + (low - 0xdc00);
        i += 6;
      }
    }
    if (v >= 0xdc80 && v < 0xdd00) {
      out += char(v - 0xdc00);
    } else if (v < 0x80) {
      out += char(v);
    } else if (v < 0x800) {
      // For example 0xe9 becomes the two bytes 0xc3 0xa9.
      out += char(0xc0 | (v >> 6));
      out += char(0x80 | (v & 0x3f));
    } else if (v < 0x10000) {
      out += char(0xe0 | (v >> 12));
      out += char(0x80 | ((v >> 6) & 0x3f));
      out += char(0x80 | (v & 0x3f));
    } else {
      out += char(0xf0 | (v >> 18));
      out += char(0x80 | ((v >> 12) & 0x3f));
      out += char(0x80 | ((v >> 6) & 0x3f));
      out += char(0x80 | (v & 0x3f));
    }
  }
  return false;
}

// A field's string value in one report line (both writers put ": " after
// a key); false when the field is missing or not a string.
bool Field(const std::string& line, const char* key, std::string& value) {
  // The quotes around the key keep "output" from matching "output_bytes". Text inside a value
  // cannot match either, because its quotes are escaped there.
  const std::string wanted = std::string("\"") + key + "\": ";
  const size_t at = line.find(wanted);
  return at != std::string::npos && JsonString(line, at + wanted.size(), value);
}

}  // namespace

// Works on the text of the path and the current folder: "a/../b.tif" loses its first two parts,
// links are not resolved, and the file need not exist.
std::string AbsoluteName(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// A later line for the same output replaces the earlier one, so the last recorded digest wins. A
// report that cannot be opened gives an empty map.
std::map<std::string, std::string> RecordedDigests(const std::string& report) {
  std::map<std::string, std::string> found;
  std::ifstream in(report);
  std::string line, output, status, digest;
  while (std::getline(in, line)) {
    if (line.empty() || line.back() != '}') continue;  // cut short when that run stopped
    if (!Field(line, "output", output) || !Field(line, "status", status)) continue;
    if ((status == "converted" || status == "skipped") && Field(line, "sha256", digest))
      found[AbsoluteName(output)] = digest;
  }
  return found;
}

bool ChangedSinceReport(const std::map<std::string, std::string>& recorded,
                        const std::string& output) {
  // An output without a record counts as unchanged, and so does one that cannot be hashed now,
  // such as a deleted file.
  const auto r = recorded.find(AbsoluteName(output));
  if (r == recorded.end()) return false;
  std::string digest, error;
  return FileSha256(output, digest, error) && digest != r->second;
}

bool RunReport::Open(const std::string& path, std::string& error) {
  Close();
  if (path.empty()) return true;
  // Append mode keeps the lines of earlier runs.
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) error = path + ": " + std::strerror(errno);
  return file_ != nullptr;
}

void RunReport::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void RunReport::Add(const std::string& input, const std::string& output, FileOutcome outcome,
                    const std::string& reason, double seconds) {
  // Without a report, this returns before the cost of hashing.
  if (!file_) return;
  const bool made = outcome == FileOutcome::kConverted || outcome == FileOutcome::kSkipped;
  const bool stream = output.empty() || output == "-";
  std::string digest = "null", error;
  if (made && !stream && FileSha256(output, digest, error)) digest = Json(digest);
  char figures[32] = "null";
  // A negative time means none was measured and stays null; 1.5 is written as 1.500.
  if (seconds >= 0) std::snprintf(figures, sizeof figures, "%.3f", seconds);
  const auto name = [](const std::string& path) {
    return path.empty() || path == "-" ? path : AbsoluteName(path);
  };
  const std::string text =
      "{\"input\": " + Json(name(input)) + ", \"output\": " + Json(name(output)) +
      ", \"status\": \"" + OutcomeName(outcome) + "\", \"reason\": " + Json(made ? "" : reason) +
      ", \"seconds\": " + figures + ", \"input_bytes\": " + SizeOf(input) +
      ", \"output_bytes\": " + (made && digest != "null" ? SizeOf(output) : "null") +
      ", \"sha256\": " + digest + "}\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested again under the lock, since Close may have run while the file was being hashed.
  if (!file_) return;
  std::fputs(text.c_str(), file_);
  // Flushed line by line, so that a run that stops early keeps the lines already added.
  std::fflush(file_);
}

}  // namespace scancolor::frontend
