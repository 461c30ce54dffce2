// Test support: a Prompter that answers alerts and choosers from a script and
// records what it was asked, and a Desktop that records what it was asked to
// open or reveal.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <utility>
#include <variant>

#include "app/core/prompter.h"
#include "app/core/desktop.h"

namespace qf::app::testing {

class ScriptedPrompter : public Prompter {
 public:
  // The next alert is answered by clicking the button titled `button`
  // (after choosing pop-up entry `choice`).
  ScriptedPrompter& click(const QString& button, int choice = 0) {
    script_.push_back(Click{button, choice});
    return *this;
  }
  // The next alert is closed without a button.
  ScriptedPrompter& dismiss() { return click(QString()); }
  // The next chooser returns `path`, or is cancelled when `path` is empty.
  ScriptedPrompter& pick(const QString& path) {
    script_.push_back(Pick{path});
    return *this;
  }

  // The next alert or chooser stays open until `closes` holds (20 s at
  // most), running the application's events in a loop of its own as a modal
  // dialog does: what happens meanwhile (a refresh, a page built again, a
  // deferred delete) happens under the code that asked.
  ScriptedPrompter& openUntil(std::function<bool()> closes) {
    openUntil_ = std::move(closes);
    return *this;
  }

  AlertAnswer ask(const Alert& alert) override {
    alerts << alert;
    stayOpen();
    if (script_.empty() || !std::holds_alternative<Click>(script_.front())) {
      ADD_FAILURE() << "unexpected alert: " << alert.title.toStdString();
      return {};
    }
    const Click click = std::get<Click>(script_.front());
    script_.pop_front();
    AlertAnswer answer;
    answer.choice = click.choice;
    if (!click.button.isEmpty()) {
      answer.button = static_cast<int>(alert.buttons.indexOf(click.button));
      if (answer.button < 0) ADD_FAILURE() << "no button " << click.button.toStdString() << " in "
                                           << alert.title.toStdString();
    }
    return answer;
  }

  std::optional<QString> choose(const ChooserRequest& request) override {
    choosers << request;
    stayOpen();
    if (script_.empty() || !std::holds_alternative<Pick>(script_.front())) {
      ADD_FAILURE() << "unexpected chooser: " << request.prompt.toStdString();
      return std::nullopt;
    }
    const Pick pick = std::get<Pick>(script_.front());
    script_.pop_front();
    if (pick.path.isEmpty()) return std::nullopt;
    return pick.path;
  }

  // Whether every scripted answer was used.
  bool done() const { return script_.empty(); }

  QList<Alert> alerts;
  QList<ChooserRequest> choosers;

 private:
  void stayOpen() {
    const auto closes = std::exchange(openUntil_, nullptr);
    if (!closes) return;
    QEventLoop loop;
    QTimer poll;
    const QDeadlineTimer deadline(20000);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (closes() || deadline.hasExpired()) loop.quit();
    });
    poll.start(5);
    loop.exec();
    if (!closes()) ADD_FAILURE() << "the prompt was open for 20 s and what closes it never happened";
  }

  std::function<bool()> openUntil_;
  struct Click {
    QString button;
    int choice;
  };
  struct Pick {
    QString path;
  };
  std::deque<std::variant<Click, Pick>> script_;
};

struct RecordingDesktop : Desktop {
  QList<QUrl> opened;
  QStringList revealed;
  void openUrl(const QUrl& url) override { opened << url; }
  void reveal(const QString& path) override { revealed << path; }
};

}  // namespace qf::app::testing
