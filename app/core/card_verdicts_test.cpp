// What the cards' kept verdicts hold after status documents and run lines.
#include "app/core/card_verdicts.h"

#include <gtest/gtest.h>

namespace qf::app {
namespace {

Status mounted(const char* safety) {
  QByteArray text = R"({"manifest": {"files": 0, "bytes": 0}, "archive": "/a", "auto_import": "known",
                        "trusted_cards": [], "importing": false, "mounted": [)";
  if (*safety) text += QByteArray(R"({"path": "/m/A", "name": "A", "trusted": true, "safety": )") + safety + "}";
  text += "]}";
  QString error;
  auto status = decodeStatus(text, &error);
  if (!status) ADD_FAILURE() << error.toStdString();
  return status.value_or(Status{});
}

// A not-safe verdict is kept until a later verdict of the card is safe or
// tells it emptied; a card the engine holds no verdict for as it is now keeps
// its last; taken out, it is kept as it was.
TEST(CardVerdicts, ANotSafeVerdictStaysUntilALaterOneJudgesTheCard) {
  const OutstandingVerdict notSafe{"/m/A", "A", "NOT safe to format — 3 photos could not be read"};
  const struct {
    const char* name;
    const char* later;  // the card's next verdict; "" for the card taken out
    QList<OutstandingVerdict> kept;
  } cases[] = {
      {"taken out", "", {notSafe}},
      {"not checked", R"({"safe": false, "checked": false, "reason": "its last import did not finish"})", {notSafe}},
      {"safe", R"({"safe": true, "copies": 2})", {}},
      {"emptied", R"({"safe": false, "files": 0, "emptied": true})", {}},
      {"not safe again", R"({"safe": false, "files": 9, "unread_again": 2})",
       {{"/m/A", "A", "NOT safe to format — 2 photos could not be read again — they were imported, nothing was deleted"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CardVerdicts verdicts;
    verdicts.noteStatus(mounted(R"({"safe": false, "files": 9, "unread": 3})"));
    ASSERT_EQ(verdicts.all(), QList<OutstandingVerdict>{notSafe});
    const Status later = mounted(c.later);
    verdicts.noteStatus(later);
    EXPECT_EQ(verdicts.all(), c.kept);
    EXPECT_EQ(verdicts.away(&later).isEmpty(), !*c.later ? c.kept.isEmpty() : true);
  }
}

TEST(CardVerdicts, ARunLineKeepsItsDoNotFormatAndASafeLineEndsIt) {
  CardVerdicts verdicts;
  verdicts.noteRunLine("/m/A", "A", "imported 0 new (0 B) · DO NOT FORMAT — 2615 photos could not be read");
  verdicts.noteRunLine("", "?", "imported 0 new (0 B) · DO NOT FORMAT — 1 photo could not be read");
  const OutstandingVerdict kept{"/m/A", "A", "DO NOT FORMAT — 2615 photos could not be read"};
  EXPECT_EQ(verdicts.all(), QList<OutstandingVerdict>{kept});
  verdicts.noteRunLine("/m/A", "A", "imported 2 new (1 KiB)");
  EXPECT_EQ(verdicts.all().size(), 1) << "a line without a verdict judges nothing";
  verdicts.noteRunLine("/m/A", "A", "imported 2615 new (9.1 GiB) · Safe to format this card");
  EXPECT_TRUE(verdicts.all().isEmpty());
}

// The engine keeps the verdicts of the cards that are away ("away_cards"):
// a window started afresh names them, what the window kept of such a card
// gives way to the engine's words, and a card no longer listed is let go.
TEST(CardVerdicts, TheCardsTheEngineListsAsAwayAreNamedInItsWords) {
  const auto withAway = [](const char* away) {
    QByteArray text = R"({"manifest": {"files": 0, "bytes": 0}, "archive": "/a", "auto_import": "known",
                          "trusted_cards": [], "importing": false, "mounted": [], "away_cards": [)";
    text += away;
    text += "]}";
    QString error;
    auto status = decodeStatus(text, &error);
    if (!status) ADD_FAILURE() << error.toStdString();
    return status.value_or(Status{});
  };
  const Status pulled =
      withAway(R"({"name": "H9CCARD", "uuid": "U-1", "safety": {"safe": false, "files": 9, "unread": 2615,
                   "card_gone": true}})");
  const OutstandingVerdict words{"away:H9CCARD", "H9CCARD",
                                 "NOT safe to format — 2,615 photos could not be read (was the card removed?)"};

  CardVerdicts fresh;
  fresh.noteStatus(pulled);
  EXPECT_EQ(fresh.away(&pulled), QList<OutstandingVerdict>{words});

  CardVerdicts kept;
  kept.noteRunLine("/m/H9CCARD", "H9CCARD", "imported 0 new (0 B) · DO NOT FORMAT — 2615 photos could not be read");
  kept.noteStatus(pulled);
  EXPECT_EQ(kept.all(), QList<OutstandingVerdict>{words});

  const Status judged = withAway("");
  kept.noteStatus(judged);
  EXPECT_TRUE(kept.all().isEmpty());
}

}  // namespace
}  // namespace qf::app
