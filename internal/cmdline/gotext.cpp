/*
 * Wraps core's Go-style parsers and quoting so that results and error texts match Go's strconv and
 * encoding/csv. ParseInt and ParseBool turn parse outcomes into core::Result values, and NumError
 * builds their "strconv.<func>: parsing ..." messages. ReadCSVRecord pulls lines through a local
 * reader that folds "\r\n" into "\n". It skips blank lines, then splits the first remaining line
 * into plain or quoted fields, and a quoted field may continue onto later lines. WriteCSVRecord
 * builds one record the other way, quoting a field only when it holds a comma, quote or line
 * break, starts with Unicode space, or is exactly "\.".
 */
#include "internal/cmdline/gotext.h"

#include "core/numeric.h"
#include "core/quote.h"
#include "core/text.h"

namespace cmdline::gotext {
namespace {

// Builds the message with `num` quoted by core::Quote. For func "ParseInt", num 12a and reason
// "invalid syntax" it reads: strconv.ParseInt: parsing "12a": invalid syntax.
core::Error NumError(std::string_view func, std::string_view num, std::string_view reason) {
  return core::Error("strconv." + std::string(func) + ": parsing " + core::Quote(num) + ": " +
                     std::string(reason));
}

}  // namespace

std::string QuoteByte(unsigned char c) { return core::QuoteByte(c); }

core::Result<int64_t> ParseInt(std::string_view text, int bits) {
  const core::IntParse<int64_t> parsed = core::ParseGoInt(text, bits);
  // kSyntax breaks out of the switch, so it shares the syntax error after the switch with any
  // status not listed here.
  switch (parsed.status) {
    case core::IntParseStatus::kOk:
      return parsed.value;
    case core::IntParseStatus::kRange:
      return core::Fail(NumError("ParseInt", text, "value out of range"));
    case core::IntParseStatus::kSyntax:
      break;
  }
  return core::Fail(NumError("ParseInt", text, "invalid syntax"));
}

core::Result<bool> ParseBool(std::string_view text) {
  // Only these exact spellings are accepted, so "tRuE" or " true" fails with invalid syntax.
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return core::Fail(NumError("ParseBool", text, "invalid syntax"));
}

core::Result<std::vector<std::string>> ReadCSVRecord(std::string_view text) {
  if (text.empty()) return std::vector<std::string>{};

  // Lines as encoding/csv reads them: "\r\n" counts as "\n", a final line
  // may lack its line break, empty lines before the record are skipped.
  size_t pos = 0;
  int lineNo = 0;
  // The line keeps its trailing "\n", but "\r\n" becomes "\n", and a bare "\r" is dropped only on
  // a last line that has no "\n". Each call counts one more line, and the lambda returns false
  // once pos reaches the end of the text.
  auto readLine = [&](std::string& line) -> bool {
    if (pos >= text.size()) return false;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    line.assign(text.substr(pos, end - pos));
    pos = end;
    ++lineNo;
    // Example: "a\r\n" has its "\r" at index 1 erased, which leaves "a\n".
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
      line.erase(line.size() - 2, 1);
    } else if (nl == std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return true;
  };
  // Returns 1 when the line ends in "\n". It lets a lone "\n" count as empty and keeps the line
  // end out of the last field.
  auto lengthNL = [](std::string_view l) -> size_t { return !l.empty() && l.back() == '\n' ? 1 : 0; };

  std::string lineBuf;
  for (;;) {
    // A text made only of blank lines, such as "\n\n", fails with EOF, whereas the empty text
    // returned no fields above.
    if (!readLine(lineBuf)) return core::Fail("EOF");
    if (lineBuf.size() != lengthNL(lineBuf)) break;
  }
  // Kept because a quoted field can run onto later lines. Errors found there name both the line
  // where the record started and the line of the error.
  const int recLine = lineNo;
  auto parseError = [&](int line, size_t column, std::string_view reason) {
    std::string msg;
    if (line != recLine) msg = "record on line " + std::to_string(recLine) + "; ";
    msg += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": " + std::string(reason);
    return core::Error(std::move(msg));
  };
  constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
  constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

  std::vector<std::string> fields;
  std::string_view line = lineBuf;
  size_t col = 1;
  for (;;) {
    // An unquoted field runs to the next comma. The last field stops before the line end. Columns
    // count bytes from 1.
    if (line.empty() || line[0] != '"') {
      size_t i = line.find(',');
      std::string_view field = i == std::string_view::npos ? line.substr(0, line.size() - lengthNL(line))
                                                          : line.substr(0, i);
      if (size_t j = field.find('"'); j != std::string_view::npos) {
        // col + j points at the stray quote: a"b starting at column 1 reports column 2.
        return core::Fail(parseError(lineNo, col + j, kBareQuote));
      }
      fields.emplace_back(field);
      if (i == std::string_view::npos) break;
      line.remove_prefix(i + 1);
      col += i + 1;
      continue;
    }
    // A quoted field, which may run over several lines.
    std::string field;
    line.remove_prefix(1);
    col += 1;
    bool endOfRecord = false;
    for (;;) {
      size_t i = line.find('"');
      if (i != std::string_view::npos) {
        field.append(line.substr(0, i));
        line.remove_prefix(i + 1);
        col += i + 1;
        // Inside a quoted field a doubled quote stands for one quote, and the field goes on.
        if (!line.empty() && line[0] == '"') {
          field += '"';
          line.remove_prefix(1);
          col += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          col += 1;
          break;
        } else if (lengthNL(line) == line.size()) {
          endOfRecord = true;
          break;
        } else {
          // col - 1 is the closing quote itself. For "a"x, col is 4 after "a" and its closing
          // quote are consumed, so column 3 is reported.
          return core::Fail(parseError(lineNo, col - 1, kQuote));
        }
      } else if (!line.empty()) {
        // The appended text keeps its "\n", so a line break inside a quoted field stays in the
        // value.
        field.append(line);
        col += line.size();
        // At the end of the text the buffer is emptied, so the next pass reaches the
        // unclosed-quote error below. Otherwise the column restarts at 1 on the new line.
        if (!readLine(lineBuf)) {
          lineBuf.clear();
        } else {
          col = 1;
        }
        line = lineBuf;
      } else {
        return core::Fail(parseError(lineNo, col, kQuote));
      }
    }
    fields.push_back(std::move(field));
    if (endOfRecord) break;
  }
  return fields;
}

std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    bool quote = false;
    // An empty field is never quoted, so {"", ""} is written as ",".
    if (!f.empty()) {
      quote = f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos;
      // A field that begins with Unicode space, such as " x", is quoted as well.
      if (!quote) quote = core::UnicodeSpacePrefix(f) > 0;
    }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // Quotes are doubled inside a quoted field: a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace cmdline::gotext
