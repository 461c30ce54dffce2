// The Overview and the tray panel beside the real engine, after a card was
// pulled from its reader while the engine imported it: a real exFAT card on
// a loop device, taken away (a lazy unmount) once the engine has begun to
// copy it.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "app/pages/menu_panel.h"
#include "app/pages/overview_page.h"
#include "app/pages/page_fixture.h"
#include "app/tests/loop_card.h"

namespace qf::app::testing {
namespace {

class PulledCardTest : public PageTest {
 protected:
  QString root(const QString& name) const { return fake_.path("real/" + name); }
};

// The number in `text` that `pattern` captures; -1 when it does not match.
qint64 countIn(const QString& text, const QString& pattern) {
  const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
  return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The headline's count of errors is the one the result line beside it
// tells, the tray panel says the same, and the log it sends the user to,
// named by its path, holds an ERROR line for each photo the run could not
// read.
TEST_F(PulledCardTest, TheHeadlineCountsTheErrorsTheLineTellsAndTheLogNamesEach) {
  const QString card = root("volumes/EOS_DIGITAL");
  LoopCard reader;
  if (const QString why = reader.mount(fake_.path("card.img"), "EOS_DIGITAL", card); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
  QStringList photos;
  for (int n = 0; n < 40; ++n) {
    photos << card + QString("/DCIM/100CANON/IMG_%1.JPG").arg(1000 + n);
    writeFile(photos.last(), QByteArray(4000 + n, char('a' + n % 26)));
  }
  for (const QString& folder : {root("archive"), root("home")}) QDir().mkpath(folder);
  writeFile(state() + "/config.json",
            QJsonDocument(QJsonObject{{"archive", root("archive")}, {"required_copies", 1}}).toJson());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root("home"));
  env.insert("QUIETFRAME_STATE", state());
  env.insert("QUIETFRAME_VOLUMES", root("volumes"));
  const EngineOutcome trusted = runToEnd({{kRealEngine}, env}, {"trust", "--no-import", card});
  ASSERT_TRUE(trusted.started() && trusted.run->status == 0)
      << (trusted.started() ? trusted.run->output : trusted.error).toStdString();

  // The run waits after its first copy until the card is gone.
  env.insert("QUIETFRAME_TEST_HOLD", "card-import-copied");
  env.insert("QUIETFRAME_TEST_RELEASE", fake_.path("release"));
  ModelOptions o = options();
  o.engine = {{kRealEngine}, env};
  o.home = root("home");
  // The progress record is judged by the model's clock: the real one here.
  auto tick = [this] { now_ = QDateTime::currentMSecsSinceEpoch() / 1000.0; };
  tick();
  start(o);
  model_->runAction(ModelAction::import, {"run", card});
  ASSERT_TRUE(waitFor([&] {
    tick();
    model_->pollProgress();
    return model_->progress() && model_->progress()->done.value_or(0) >= 1;
  }));
  ASSERT_EQ(reader.pull(), "");
  writeFile(fake_.path("release"), "");
  ASSERT_TRUE(idle());
  bool answered = false;
  model_->refreshThen(model_.get(), [&] { answered = true; });
  ASSERT_TRUE(waitFor([&] { return answered; }));

  OverviewPage page(ctx());
  MenuPanel panel(ctx(), {});
  QString headline;
  for (const QString& issue : texts(&page, "issue")) {
    if (issue.startsWith("Last import had ")) headline = issue;
  }
  const QString line = text(&panel, "resultLine");
  const qint64 errors = countIn(line, R"(, (\d+) errors? in )");
  const qint64 unread = countIn(line, R"((\d+) photos? could not be read)");
  ASSERT_GE(unread, 1) << line.toStdString();
  EXPECT_EQ(countIn(headline, R"(^Last import had (\d+) error)"), errors)
      << headline.toStdString() << "\n" << line.toStdString();
  EXPECT_EQ(countIn(text(&page, "lastRunLine"), R"(^LAST IMPORT HAD (\d+) ERROR)"), errors);
  // The panel says the same, and that more is told (the card taken out,
  // named on the Overview above its issues).
  const QString attention = text(&panel, "attentionLine");
  EXPECT_EQ(attention, headline + " (and 1 more item)") << attention.toStdString();
  const QString log = state() + "/quietframe.log";
  EXPECT_TRUE(headline.endsWith("check the log, " + log)) << headline.toStdString();

  QSet<QString> named;
  for (const QString& logged : QString::fromUtf8(readFile(log)).split('\n')) {
    if (!logged.contains("ERROR")) continue;
    for (const QString& photo : photos) {
      if (logged.contains(photo)) named.insert(photo);
    }
  }
  EXPECT_EQ(named.size(), unread) << "the log names " << named.size() << " photos of the card on its ERROR lines";
}

}  // namespace
}  // namespace qf::app::testing
