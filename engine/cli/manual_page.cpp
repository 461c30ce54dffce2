/*
 * Builds the manual page as roff source from the same command table and option notes that the help
 * uses, so commands and options are written down once. Table text goes through roffText, which
 * escapes it, and usage lines also through brokenLines and synopsisLine. The fixed sections are
 * roff already and are added as they are; escaping them again would print their markup.
 */
#include "engine/cli/manual_page.h"

#include "engine/cli/command_table.h"
#include "engine/cli/help.h"

namespace qf::cli {
namespace {

constexpr std::string_view kProgram = "quietframe-native";

// One line of a usage text in no-fill mode: the program and the command
// word in bold, the rest as written; a continuation line as written.
std::string synopsisLine(std::string_view line) {
  // The blanks in front are measured and removed first, so that the program's name is recognized
  // at any indent.
  const size_t text = line.find_first_not_of(' ');
  if (text == std::string_view::npos) return "";
  line.remove_prefix(text);
  // The blank after the name is part of the comparison, so a longer name with the same beginning
  // is not taken for the program. A continuation line loses two blanks of its indent, the two that
  // usage lines start with: six become four. The \& in front keeps the line from beginning with a
  // blank, which roff treats specially.
  if (line.substr(0, kProgram.size() + 1) != std::string(kProgram) + " ")
    return "\\&" + std::string(text > 2 ? text - 2 : 0, ' ') + roffText(line);
  // The name has 17 characters, so the search starts at 18, the first letter of the command word.
  // In "quietframe-native run <source>" it finds the blank at 21, and the first 21 characters
  // become bold. With nothing after the word, min makes the whole line bold.
  const size_t wordEnd = std::min(line.find(' ', kProgram.size() + 1), line.size());
  return "\\fB" + roffText(line.substr(0, wordEnd)) + "\\fR" + roffText(line.substr(wordEnd));
}

// Between .nf and .fi roff keeps the line ends as written; otherwise it would fill the usage lines
// into one paragraph. The closing .fi is needed for the text that follows to be filled again.
void addLines(std::string& out, const std::vector<std::string_view>& lines) {
  out += ".nf\n";
  for (std::string_view line : lines)
    for (const std::string& part : brokenLines(line)) out += synopsisLine(part) + "\n";
  out += ".fi\n";
}

constexpr std::string_view kDescription =
    "quietframe\\-native does the work of Quietframe: it imports photos and videos from memory "
    "cards, cameras and folders into one archive, proves every copy by reading it back against its "
    "SHA\\-256, keeps further copies on backup drives, in Google Photos and in S3\\-compatible "
    "storage, and says when a card is safe to format.\n"
    ".PP\n"
    "Each run does one command and ends. The desktop application, \\fBquietframe\\fR(1), runs it "
    "for every action, and the mount agent that the application sets up runs "
    "\\fBquietframe\\-native run \\-\\-auto\\fR whenever a volume is mounted. Results for programs "
    "are one JSON document on standard output; the others are lines for people.\n"
    ".PP\n"
    "The settings are the file \\fIconfig.json\\fR in the state folder; the user guide describes "
    "its members.\n";

// After .TP the next line is the tag and the one after it the indented text, so each entry keeps
// to that order. It opens with its own .SH and therefore has to start at the beginning of a line.
constexpr std::string_view kRest =
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".B QUIETFRAME_STATE\n"
    "The state folder when \\fB\\-\\-state\\fR names none. Set but empty, it is the same as not set.\n"
    ".TP\n"
    ".B HOME\n"
    "The home folder, which holds the default state folder \\fI.quietframe\\fR.\n"
    ".TP\n"
    ".B QUIETFRAME_VOLUMES\n"
    "Folders, separated by colons, whose sub\\-folders count as mounted volumes besides those under "
    "\\fI/media/USER\\fR, \\fI/run/media/USER\\fR and \\fI/media\\fR.\n"
    ".TP\n"
    ".B QUIETFRAME_DEBUG\n"
    "When set, camera listings write extra lines to standard error.\n"
    ".SH FILES\n"
    ".TP\n"
    ".I ~/.quietframe/config.json\n"
    "The settings.\n"
    ".TP\n"
    ".I ~/.quietframe/manifest.db\n"
    "The records of every copy, an SQLite database.\n"
    ".TP\n"
    ".I ~/.quietframe/quietframe.log\n"
    "The log.\n"
    ".TP\n"
    ".I ~/.quietframe/launchd.log\n"
    "What the runs print that the mount agent (the systemd user unit \\fIquietframe\\-mount.service\\fR) "
    "starts with \\fBrun \\-\\-auto\\fR when a volume is mounted.\n"
    ".TP\n"
    ".I ~/Pictures/Quietframe\n"
    "The archive, unless the settings name another folder.\n"
    ".SH EXIT STATUS\n"
    ".TP\n"
    ".B 0\n"
    "The command did what it was asked.\n"
    ".TP\n"
    ".B 1\n"
    "It found or met a problem, which it reported.\n"
    ".TP\n"
    ".B 2\n"
    "The arguments were refused: one line on standard error names the argument and why (with no "
    "command word at all, the usage text is printed).\n"
    ".TP\n"
    ".B 130\n"
    "It was interrupted (SIGINT or SIGTERM).\n"
    ".SH SEE ALSO\n"
    "\\fBquietframe\\fR(1), and the user guide, \\fIUserGuide.html\\fR in the folder "
    "\\fIshare/quietframe\\fR where Quietframe is installed (also in the application's Help menu).\n";

}  // namespace

// Makes plain text print as written: "a-b" becomes "a\-b", and a backslash becomes \e, because
// roff would read it as the start of an escape.
std::string roffText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A line that begins with a period or an apostrophe is a request to roff and would vanish from
  // the page; \& has no width and makes it ordinary text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string manualPage(std::string_view version) {
  // The empty third field is the date, so the page depends only on the version and the tables.
  std::string out = ".TH QUIETFRAME\\-NATIVE 1 \"\" \"quietframe " + std::string(version) +
                    "\" \"User Commands\"\n";
  out += ".SH NAME\nquietframe\\-native \\- the engine of Quietframe, which imports photos and proves every copy\n";
  // .RB and .IR switch fonts between their arguments and join them without a blank, so the bracket
  // stands right against "--state" and "DIR".
  out += ".SH SYNOPSIS\n.B quietframe\\-native\n.RB [ \\-\\-state\n.IR DIR ]\n.I command\n.RI [ options ]\n";
  out += ".SH DESCRIPTION\n";
  out += kDescription;
  out += ".SH COMMANDS\n";
  for (const CommandRow& row : commandTable()) {
    out += ".PP\n";
    addLines(out, row.lines);
    // .RS and .RE must stay paired, or each command's description would be indented four columns
    // further than the last.
    out += ".RS 4\n" + roffText(row.help) + "\n.RE\n";
  }
  out += ".SH OPTIONS\n";
  for (const OptionNote& note : optionNotes()) {
    // The heading is text from the table of notes, so it is escaped like the help texts, while .PP
    // before it keeps the notes apart.
    out += ".PP\n" + roffText(note.heading) + "\n";
    addLines(out, note.lines);
  }
  out += kRest;
  return out;
}

}  // namespace qf::cli
