// The model's side of the application's own set-up: the problems the window
// tells, trying again, the cards the application finds mounted, and the
// imports it makes itself while the mount agent does not work.
#include <algorithm>

#include "app/core/model.h"

namespace qf::app {

void Model::setMountAgent(std::function<SetupCheck()> ensure) {
  ensureAgent_ = std::move(ensure);
  checkMountAgent();
}

void Model::checkMountAgent() {
  if (agentChecking_) {
    retryAgain_ = true;
    return;
  }
  agentChecking_ = true;
  emit setupProblemsChanged();
  // systemctl may take its whole deadline: never on the window's thread.
  setupPool_.start([this, ensure = ensureAgent_] {
    const SetupCheck found = ensure();
    QMetaObject::invokeMethod(
        this,
        [this, found] {
          agentChecking_ = false;
          agentChecked_ = true;
          agent_ = found;
          if (std::exchange(retryAgain_, false) && !agent_.working) {
            checkMountAgent();
            return;
          }
          emit setupProblemsChanged();
          importNewlyMountedCards();
        },
        Qt::QueuedConnection);
  });
}

void Model::loginItemSetupFailed(const QString& reason) {
  if (loginItemFailure_ == reason) return;
  loginItemFailure_ = reason;
  emit setupProblemsChanged();
}

QList<SetupProblem> Model::setupProblems() const {
  QList<SetupProblem> problems;
  if (agent_.failure) {
    problems.append({"Cards are imported only while Quietframe is open",
                     "The mount agent could not be set up: " + *agent_.failure,
                     "Quietframe imports approved cards itself while it runs. To have them imported while it is "
                     "closed, make sure your session runs systemd's user manager (\"systemctl --user status\" "
                     "answers), then choose Try Again."});
  }
  if (loginItemFailure_) {
    problems.append({"Quietframe does not start when you log in",
                     "The login item could not be set up: " + *loginItemFailure_,
                     "Make sure that folder can be written, then choose Try Again, or turn off \"Start at login\" "
                     "in Settings."});
  }
  return problems;
}

void Model::retrySetup() {
  if (ensureAgent_ && !agent_.working) checkMountAgent();
  if (loginItemFailure_) setStartAtLogin(true);
}

void Model::mountsChanged() {
  emit mountTableChanged();
  refresh();
}

void Model::cardsFound(const QList<FoundCard>& cards) {
  QHash<QString, CardMount> mounts;
  bool added = false;
  for (const FoundCard& card : cards) {
    if (cardMounts_.contains(card.path)) {
      mounts.insert(card.path, cardMounts_.value(card.path));
      continue;
    }
    // The cards of the first reading were mounted before the application
    // looked: any status may show them.
    mounts.insert(card.path, {now(), cardsRead_ ? mountSeq_ + 1 : 0});
    added = true;
    // A card mounted again may hold other photos than the result line judged.
    if (resultVerdict_ && (resultVerdict_->source.isEmpty() || resultVerdict_->source == card.path))
      withdrawResultVerdict();
  }
  const bool removed = std::any_of(cardMounts_.keyBegin(), cardMounts_.keyEnd(),
                                  [&](const QString& path) { return !mounts.contains(path); });
  if (cardsRead_ && (added || removed)) ++mountSeq_;
  const bool first = !cardsRead_;
  cardsRead_ = true;
  cardMounts_ = mounts;
  if (cards == foundCards_ && !first) return;
  foundCards_ = cards;
  emit foundCardsChanged();
  if (added) {
    newlyMounted_ = true;
    importNewlyMountedCards();
  }
  refresh();
}

void Model::importNewlyMountedCards() {
  // Only once the agent is known not to work: a working agent imports the
  // card itself.
  if (!newlyMounted_ || !agentChecked_) return;
  newlyMounted_ = false;
  if (agent_.working) return;
  // The engine's run lock keeps this run and any other apart, and its
  // automatic mode imports only the cards the user approved.
  runAction(ModelAction::import, {"run", "--auto"});
}

}  // namespace qf::app
