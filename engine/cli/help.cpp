/*
 * Turns the command table and the shared option notes into help text, and answers the requests for
 * it. usageText walks the whole table, while helpFor takes only the rows that name one word and
 * adds their descriptions and the notes they need. Both pass usage lines through brokenLines, so a
 * form reads the same in either text. answerHelp finds the topic, prints and ends the process; the
 * other functions only build values.
 */
#include "engine/cli/help.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "engine/cli/command_table.h"
#include "engine/cli/dispatch.h"
#include "engine/cli/frame.h"

namespace qf::cli {
namespace {

constexpr std::string_view kJoin = "       ";         // seven blanks: two lines joined
constexpr std::string_view kContinuation = "      ";  // the indent of a continuation line
constexpr size_t kWidth = 80;

// One shared option is enough: a row that reads just "--api" gets the whole Google note.
bool readsAny(const CommandRow& row, const std::vector<std::string_view>& options) {
  return std::any_of(options.begin(), options.end(), [&row](std::string_view o) {
    return std::find(row.options.begin(), row.options.end(), o) != row.options.end();
  });
}

// Puts the line feed before each line and none after the last, so the caller decides what follows
// the note.
void appendNote(std::string& out, const OptionNote& note) {
  out += note.heading;
  for (std::string_view line : note.lines) (out += '\n') += line;
}

}  // namespace

const std::vector<OptionNote>& optionNotes() {
  static const std::vector<OptionNote> notes = {
      {"options every command takes:",
       {"--state"},
       {"  --state DIR   the state folder, before or after the command word",
        "      (without it: QUIETFRAME_STATE when set and not empty, else ~/.quietframe)"},
       true},
      {"options of the commands that reach Google Photos, for tests:",
       {"--api", "--token-url", "--auth-url"},
       {"  --api URL  --token-url URL  --auth-url URL   other addresses of the service"}},
  };
  return notes;
}

std::string usageText() {
  std::string out = "usage:";
  for (const CommandRow& row : commandTable())
    for (std::string_view line : row.lines)
      for (const std::string& part : brokenLines(line)) (out += '\n') += part;
  // The line feed added here ends the line before, since neither the usage lines nor a note end
  // with one.
  for (const OptionNote& note : optionNotes()) appendNote(out += '\n', note);
  return out;
}

std::vector<std::string> brokenLines(std::string_view line) {
  std::vector<std::string> out;
  size_t at = line.find(kJoin);
  // Without a join `at` is npos, substr then gives the whole line, and the loop below does not
  // run.
  out.emplace_back(line.substr(0, at));
  while (at != std::string_view::npos) {
    const size_t from = at + kJoin.size();
    // The search goes on behind the join just used, so a line with two joins gives three parts. A
    // run of three blanks, as before a remark in parentheses, is no join and stays as it is.
    at = line.find(kJoin, from);
    const std::string_view part = at == std::string_view::npos ? line.substr(from) : line.substr(from, at - from);
    out.push_back(std::string(kContinuation) + std::string(part));
  }
  return out;
}

std::string wrapped(std::string_view text, size_t indent, size_t width) {
  std::string out;
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    // After the last word find gives npos, which min turns into the text's size; pos then lies
    // past the end and the loop stops.
    const size_t end = std::min(text.find(' ', pos), text.size());
    const std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    // Two blanks in a row give an empty word; skipping it leaves one blank between words in the
    // output.
    if (word.empty()) continue;
    // The 1 is the blank that would join the word to the line. An empty line takes a word of any
    // length, so an overlong word cannot loop or leave an empty line before it.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + '\n';
      line.clear();
    }
    (line.empty() ? line : line += ' ') += word;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + '\n';
  return out;
}

std::optional<std::string> helpFor(std::string_view word) {
  const std::vector<const CommandRow*> rows = rowsNaming(word);
  if (rows.empty()) return std::nullopt;
  std::string out = "usage:\n";
  for (const CommandRow* row : rows) {
    for (std::string_view line : row->lines)
      for (const std::string& part : brokenLines(line)) out += part + '\n';
    out += wrapped(row->help, 4, kWidth);
  }
  for (const OptionNote& note : optionNotes()) {
    // A note is shown once, however many of the word's rows read its options.
    const bool read = note.everyCommand || std::any_of(rows.begin(), rows.end(), [&note](const CommandRow* r) {
                        return readsAny(*r, note.options);
                      });
    if (read) {
      appendNote(out, note);
      out += '\n';
    }
  }
  // The text is never empty here, as it begins with "usage:" and a line feed.
  out.pop_back();  // the last line feed: the print adds one, as for the usage text
  return out;
}

[[noreturn]] void answerHelp(const Args& args) {
  std::string topic;
  if (!args.empty()) topic = args[0];
  // For "run --help" the topic is already "run"; for "help run" it is the first positional
  // argument.
  if (topic == "help" || topic == "--help") {
    const auto words = positionals(args);
    topic = words.empty() ? "" : words.front();
  }
  if (topic.empty()) printUsage(0);
  const auto text = helpFor(topic);
  if (!text) refuseWith(unknownCommandLine(topic));
  std::cout << *text << '\n' << std::flush;
  std::exit(0);
}

// The int is there for the signature only: answerHelp ends the process, so no value is returned.
int commandHelp(const Args& args) { answerHelp(args); }

}  // namespace qf::cli
