// The model's side of the application's own set-up: the problems the window
// tells, trying again, and the imports the application makes itself while
// the mount agent does not work.
#include "app/core/model.h"

namespace qf::app {

void Model::setMountAgent(std::function<SetupCheck()> ensure) {
  const bool first = !ensureAgent_;
  ensureAgent_ = std::move(ensure);
  if (first) connect(this, &Model::statusChanged, this, &Model::importNewlyMountedCards);
  const SetupCheck before = agent_;
  agent_ = ensureAgent_();
  if (agent_ != before) emit setupProblemsChanged();
  // A status already here shows the cards mounted now.
  if (status_) importNewlyMountedCards();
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
  if (ensureAgent_ && !agent_.working) {
    const SetupCheck before = agent_;
    agent_ = ensureAgent_();
    if (agent_ != before) emit setupProblemsChanged();
  }
  if (loginItemFailure_) setStartAtLogin(true);
}

void Model::mountsChanged() { refresh(); }

void Model::importNewlyMountedCards() {
  if (!status_) return;
  QSet<QString> mounted;
  for (const MountedCard& card : status_->mounted) {
    if (card.trusted) mounted.insert(card.path + '\n' + card.uuid.value_or(QString()));
  }
  // A card unmounted since the last status leaves the set, so that its next
  // mount counts as new.
  const bool fresh = !mountedCards_ || !(mounted - *mountedCards_).isEmpty();
  mountedCards_ = mounted;
  if (!fresh || mounted.isEmpty() || agent_.working) return;
  // The engine's run lock keeps this run and any other apart.
  runAction(ModelAction::import, {"run", "--auto"});
}

}  // namespace qf::app
