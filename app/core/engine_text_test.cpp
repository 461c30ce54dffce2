/*
 * Runs one table of texts through isSafe and isSingleLine, with separate expected values because a
 * leading dash fails only the first.
 */
#include <gtest/gtest.h>

#include "app/core/engine_text.h"

namespace qf::app {
namespace {

TEST(EngineText, TypedTextsThatWouldBeReadAsOptionsOrSplitLinesAreRefused) {
  struct Case {
    QString text;
    bool safe;
    bool singleLine;
  };
  // The NUL is appended as a QChar because a plain C string would end there; 0x85 is a control
  // character outside ASCII.
  const Case cases[] = {
      {"Trips 2024", true, true},       {"Ünïcode — ok", true, true},  {"a-b", true, true},
      {"--delete", false, true},        {"-", false, true},            {"two\nlines", false, false},
      {"tab\there", false, false},      {"cr\r", false, false},        {QString("nul") + QChar(0), false, false},
      {QString(QChar(0x85)), false, false}, {QString(QChar(0x7f)), false, false}, {" -lead blank", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineText::isSafe(c.text), c.safe) << c.text.toStdString();
    EXPECT_EQ(EngineText::isSingleLine(c.text), c.singleLine) << c.text.toStdString();
  }
}

}  // namespace
}  // namespace qf::app
